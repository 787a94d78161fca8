#include "text/cp1250.h"

#include <array>

#include "base/format.h"

namespace orvik {
namespace {

// The upper half of Windows-1250 (bytes 0x80 to 0xFF); 0 marks the five
// bytes the code page leaves undefined. The lower half is ASCII.
constexpr std::array<char16_t, 128> kHigh = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 0x88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 0x98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // 0xA8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // 0xB8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // 0xC0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // 0xC8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // 0xD0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // 0xD8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // 0xE0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // 0xE8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // 0xF0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // 0xF8
};

struct Reverse {
  // Characters below U+0180 sit in a direct table; the few above it
  // (punctuation, caron and breve) are looked up in the high half.
  std::array<unsigned char, 0x180> low{};
};

const Reverse& reverse() {
  static const Reverse r = [] {
    Reverse t;
    for (unsigned c = 0; c < 0x80; ++c) t.low[c] = static_cast<unsigned char>(c);
    for (unsigned i = 0; i < kHigh.size(); ++i)
      if (kHigh[i] != 0 && kHigh[i] < 0x180) t.low[kHigh[i]] = static_cast<unsigned char>(0x80 + i);
    return t;
  }();
  return r;
}

}  // namespace

Result<std::string> cp1250Decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // ASCII runs are copied whole.
      size_t j = i + 1;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j - 1;
      continue;
    }
    char16_t u = kHigh[b - 0x80];
    if (u == 0) return fail(fmt("the byte %#x at offset %d is not a Windows-1250 character", b, i));
    appendUtf8(out, u);
  }
  return out;
}

Result<std::string> cp1250Encode(std::string_view text) {
  const Reverse& r = reverse();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decodeUtf8(text, i, cp);
    if (n == 0) return fail(fmt("the text is not UTF-8 at byte %d", i));
    int b = -1;
    if (cp == 0) b = 0;
    else if (cp < r.low.size() && r.low[cp] != 0) b = r.low[cp];
    else if (cp >= 0x180 && cp <= 0xFFFF)
      for (unsigned k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == cp) { b = static_cast<int>(0x80 + k); break; }
    if (b < 0) {
      std::string ch;
      appendUtf8(ch, cp);
      return fail(fmt("the character %q (U+%04X) has no Windows-1250 form", ch, static_cast<unsigned>(cp)));
    }
    out += static_cast<char>(b);
    i += n;
  }
  return out;
}

bool cp1250Encodable(std::string_view text) { return cp1250Encode(text).has_value(); }


namespace text {

std::string decodeCp1250(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    char16_t u = b < 0x80 ? b : kHigh[b - 0x80];
    appendUtf8(out, u ? u : b);
  }
  return out;
}

}  // namespace text
}  // namespace orvik
