/*
 * Rewrites a text line so that each base64 PNG in it is decoded, written as picture-N.png under
 * folder_, and replaced by a short marker giving the path and the size. A PNG is found by its
 * base64 start and runs to the first character that cannot be base64. The mutex serialises the
 * file numbering and writing across callers.
 */
#include "picture_saver.h"

#include <cstdio>
#include <filesystem>

#include "base/base64.h"

namespace standin {
namespace {

// The base64 form of the PNG signature's first bytes.
constexpr const char kPngStart[] = "iVBORw0KGgo";

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

std::string PictureSaver::apply(const std::string& line) {
  // Lines without a picture return at once, without taking the lock.
  if (line.find(kPngStart) == std::string::npos) return line;
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = line.find(kPngStart, at)) != std::string::npos;) {
    size_t end = hit;
    while (end < line.size() && base64Char(line[end])) ++end;
    out.append(line, at, hit - at);
    auto png = orvik::base64Decode(std::string_view(line).substr(hit, end - hit));
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::string path = (std::filesystem::path(folder_) / ("picture-" + std::to_string(next_) + ".png")).string();
    FILE* f = png ? std::fopen(path.c_str(), "wb") : nullptr;
    bool saved = f && std::fwrite(png->data(), 1, png->size(), f) == png->size();
    if (f) saved = std::fclose(f) == 0 && saved;
    if (saved) {
      // The number advances only after a successful write, so a failed attempt leaves its name for
      // the next picture.
      ++next_;
      out += "<picture " + path + ", " + std::to_string(png->size()) + " bytes>";
    } else {
      out += png ? "<picture not saved: cannot write " + path + ">" : "<picture not saved: not base64>";
    }
    at = end;
  }
  out.append(line, at, std::string::npos);
  return out;
}

}  // namespace standin
