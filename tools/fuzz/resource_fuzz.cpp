// Fuzz target of the string-block reader and the word, text and name rules
// that run over what it gives: the blocks come from program files the server
// names, so whatever their bytes, nothing may crash or read past the block,
// and every string found must lie inside it.
//
// Input: two bytes of block id (little-endian), then the block's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "desktop/program_texts.h"
#include "text/fold.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "resource_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t block = data[0] | (data[1] << 8);
  // A copy of exactly the block's size, so a read past it is caught.
  std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::map<std::int32_t, std::string> strings;
  orvik::desk::readStringBlock(bytes, block, strings);

  check(strings.size() <= 16, "more than 16 strings in a block");
  size_t units = 0;
  std::set<std::string> words;
  for (const auto& [id, s] : strings) {
    check(block >= 1 && id >= static_cast<std::int32_t>((block - 1) * 16) &&
              id < static_cast<std::int32_t>(block * 16),
          "a string id outside its block");
    check(!s.empty() && orvik::validUtf8(s), "an empty or broken string");
    for (size_t i = 0; i < s.size();) {
      char32_t c = 0;
      size_t n = orvik::decodeUtf8(s, i, c);
      units += c >= 0x10000 ? 2 : 1;
      i += n;
    }
    std::string caption;
    if (orvik::desk::menuCaptionOf(s, caption))
      check(!caption.empty() && caption.size() < 80 && caption.find('\n') == std::string::npos,
            "a caption outside its rule");
    orvik::desk::addProgramWords(s, words);
    std::string name = orvik::desk::menuName(s);
    check(name.find('&') == std::string::npos && name.find('\t') == std::string::npos, "a name with marks");
    (void)orvik::desk::hasLossyLetter(s);
  }
  // Each string costs its length unit and its units.
  check(units + strings.size() <= bytes.size() / 2, "strings longer than the block");
  for (const auto& w : words) check(!w.empty() && w.find('&') == std::string::npos, "a word with a mark");
  auto lossy = orvik::text::lossyWords(words);
  check(lossy.size() <= words.size(), "more lossy words than words");
  return 0;
}
