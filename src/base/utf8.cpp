/*
 * Decodes and encodes UTF-8 one scalar value at a time. decodeUtf8 is the single check that
 * validUtf8 and utf16Units rely on, and appendUtf16 splits values above U+FFFF into surrogate
 * pairs.
 */
#include "base/utf8.h"

namespace orvik {

size_t decodeUtf8(std::string_view s, size_t i, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t min;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  // The lead byte picks the sequence length, its payload bits and the smallest value that length
  // may carry. Lead bytes 0x80 to 0xBF and 0xF8 upward return 0.
  if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut off by the end of the text returns 0 before any byte past the end is read.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    c = (c << 6) | (d & 0x3F);
  }
  // Example: C0 80 decodes to 0, below 0x80, so it is overlong; ED A0 80 decodes to 0xD800, a
  // surrogate; both give 0.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// The branch follows how many bits c needs: up to 7, 11, 16 or 21. For example, U+20AC becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decodeUtf8(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600, which gives the units D83D and DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

std::u16string utf16Units(std::string_view utf8) {
  std::u16string out;
  // No UTF-8 sequence yields more UTF-16 units than it has bytes, so this reservation is enough.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    size_t n = decodeUtf8(utf8, i, c);
    // A bad byte becomes U+FFFD and decoding resumes at the next byte.
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    appendUtf16(out, c);
    i += n;
  }
  return out;
}

}  // namespace orvik
