/*
 * Unicode normalisation, case mapping and category tests on UTF-32 text, done with utf8proc.
 * normalize encodes each piece of the input as UTF-8, passes it to a utf8proc function and decodes
 * the result. The case helpers map one code point at a time with utf8proc's simple mappings, so
 * the length never changes.
 */
#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "platform/normalize.h"

namespace orvik::platform {
namespace {

std::string toUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

// Decoding stops at the first NUL or at the first byte sequence utf8proc rejects.
std::u32string fromUtf8(const utf8proc_uint8_t* s) {
  std::u32string out;
  const utf8proc_uint8_t* p = s;
  for (;;) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, -1, &c);
    if (n <= 0 || c == 0) break;
    out.push_back(static_cast<char32_t>(c));
    p += n;
  }
  return out;
}

using Normalizer = utf8proc_uint8_t* (*)(const utf8proc_uint8_t*);

std::u32string normalize(std::u32string_view s, Normalizer f) {
  // utf8proc works on NUL-terminated text: normalise the pieces between NULs.
  std::u32string out;
  size_t start = 0;
  // Example: a NUL b gives the pieces a and b, joined again around one NUL. With <=, a trailing
  // NUL yields a last, empty piece, so that NUL is kept.
  while (start <= s.size()) {
    size_t nul = s.find(U'\0', start);
    std::u32string_view piece = s.substr(start, nul == std::u32string_view::npos ? std::u32string_view::npos : nul - start);
    std::string utf8 = toUtf8(piece);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> r(f(reinterpret_cast<const utf8proc_uint8_t*>(utf8.c_str())),
                                                             &std::free);
    // utf8proc returns a malloc'd buffer, which is freed here. When the call fails, the piece is
    // kept as it was.
    out += r ? fromUtf8(r.get()) : std::u32string(piece);
    if (nul == std::u32string_view::npos) break;
    out.push_back(U'\0');
    start = nul + 1;
  }
  return out;
}

}  // namespace

std::u32string normalizeNFD(std::u32string_view s) { return normalize(s, utf8proc_NFD); }
std::u32string normalizeNFC(std::u32string_view s) { return normalize(s, utf8proc_NFC); }

std::u32string lowerText(std::u32string_view s) {
  std::u32string out(s);
  for (auto& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

bool equalIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  // Units are uppercased only where they differ, so a and A both become A. A mapping that leaves
  // the BMP or lands among surrogates is ignored, so each unit still maps to exactly one unit.
  auto upper = [](char16_t u) -> char16_t {
    if (u >= 0xD800 && u < 0xE000) return u;  // a half of a pair maps to itself
    utf8proc_int32_t up = utf8proc_toupper(u);
    return up >= 0 && up < 0x10000 && !(up >= 0xD800 && up < 0xE000) ? static_cast<char16_t>(up) : u;
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool nonspacingMark(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_MN;
}

}  // namespace orvik::platform
