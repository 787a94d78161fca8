/*
 * UTF-8 decoding and encoding, conversion to UTF-32 with U+FFFD for invalid bytes, and case
 * folding that keeps invalid bytes as they are. decodeUtf8 is the one validator: toUtf32 and lower
 * both walk their input with it. lower hands each run of valid non-ASCII text to the platform's
 * lowerText and re-encodes the result with appendUtf8.
 */
#include "text/unicode.h"

#include "platform/normalize.h"

namespace orvik::text {

// s[i] must exist. The lead byte sets the length and the minimum value: "\xC3\xA9" gives 0x03 << 6
// | 0x29 = 0xE9 with length 2, while "\xC0\x80" decodes to 0, below 0x80, and is rejected as
// overlong.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t min;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    c = (c << 6) | (d & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// The byte count is chosen by value: 0x20AC is below 0x10000, so it becomes E2 82 AC.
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

std::u32string toUtf32(std::string_view s) {
  std::u32string out;
  // The byte count is an upper bound on the number of characters.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

std::string toUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::u32string run;  // valid text waiting for the case mapping
  bool ascii = true;
  auto flush = [&] {
    if (run.empty()) return;
    if (ascii) {
      for (char32_t c : run) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
      // A letter outside ASCII never becomes an ASCII one (the Kelvin sign is
      // not "k" to Windows' file system), so no path can pass for another.
      std::u32string low = platform::lowerText(run);
      // Characters can be compared by position only when the mapping kept the length; otherwise
      // the lowered run is taken whole.
      if (low.size() == run.size()) {
        for (size_t k = 0; k < low.size(); ++k)
          if (run[k] >= 0x80 && low[k] < 0x80) low[k] = run[k];
      }
      out += toUtf8(low);
    }
    run.clear();
    ascii = true;
  };
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decodeUtf8(s, i, c);
    // An invalid byte first ends the current run, which is lowered so the output keeps input
    // order; the byte itself is then copied unchanged.
    if (n == 0) {
      flush();
      out += s[i];
      ++i;
      continue;
    }
    if (c >= 0x80) ascii = false;
    run.push_back(c);
    i += n;
  }
  flush();
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return a == b || lower(a) == lower(b); }

}  // namespace orvik::text
