/*
 * utf16z and ansi both stop at the first zero. utf16z pairs the bytes into units for utf16ToUtf8,
 * and ansi passes the cut bytes to decodeCp1250.
 */
#include "text/byte_text.h"

#include "base/utf8.h"
#include "text/cp1250.h"

namespace orvik::text {

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    // Example: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are
    // consumed.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    appendUtf8(out, u);
  }
  return out;
}

std::string utf16z(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return utf16ToUtf8(units);
}

std::string ansi(std::string_view bytes) {
  return decodeCp1250(bytes.substr(0, bytes.find('\0')));
}

}  // namespace orvik::text
