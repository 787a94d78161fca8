/*
 * Checks that PictureSaver finds each base64 picture in a log line and saves its decoded bytes to
 * its folder. The picture can stand bare in a JSON array or inside an escaped string. Each one is
 * replaced by a marker that gives the saved path and the byte count, and the files are numbered
 * picture-1.png, picture-2.png in the order they appear. Lines without a picture come back
 * unchanged.
 */
#include "picture_saver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/base64.h"
#include "calls/png.h"

namespace standin {
namespace {

TEST(PictureSaver, SavesEachPictureAndPrintsItsPathAndSize) {
  // The folder name carries the process id, so test runs at the same time get different folders.
  // It is cleared before the saver starts and removed at the end.
  auto dir = std::filesystem::temp_directory_path() / ("pictures-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  PictureSaver saver(dir.string());
  std::string png = *orvik::encodePNG(orvik::Image::blank(3, 2));
  std::string b64 = orvik::base64Encode(png);
  // As it stands in a reply, and escaped inside a text.
  std::string line = R"(agent: {"t":"reply","reply":{"r":[")" + b64 + R"(",1]},"x":"\")" + b64 + R"(\""})";
  std::string shown = saver.apply(line);
  std::string first = (dir / "picture-1.png").string(), second = (dir / "picture-2.png").string();
  size_t n = png.size();
  EXPECT_EQ(shown, R"(agent: {"t":"reply","reply":{"r":["<picture )" + first + ", " + std::to_string(n) +
                       R"( bytes>",1]},"x":"\"<picture )" + second + ", " + std::to_string(n) + R"( bytes>\""})");
  std::ifstream f(first, std::ios::binary);
  std::stringstream saved;
  saved << f.rdbuf();
  EXPECT_EQ(saved.str(), png);
  EXPECT_EQ(saver.apply("agent: no pictures"), "agent: no pictures");
  // Text that cannot be saved becomes a "not saved" marker in place, and the trailing "!" stays.
  EXPECT_EQ(saver.apply("iVBORw0KGgo!"), "<picture not saved: not base64>!");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace standin
