// Unicode simple case mappings (one character to one character), from sorted
// tables generated out of the Unicode Character Database by
// scripts/gen_simple_case.py, so the mapping is the same on every build and
// needs no platform library.
#include "text/simple_case.h"

#include <algorithm>
#include <iterator>

namespace orvik {
namespace {

// One entry of the generated tables: a character and its simple mapping. kLower and kUpper must be
// sorted by from for mapOne's binary search.
struct CasePair {
  char32_t from, to;
};

#include "text/simple_case_table.inc"

// Binary search on from; a character absent from the table maps to itself, so characters without
// case pass unchanged.
template <size_t N>
char32_t mapOne(const CasePair (&table)[N], char32_t c) {
  auto it = std::lower_bound(std::begin(table), std::end(table), c,
                             [](const CasePair& p, char32_t v) { return p.from < v; });
  return it != std::end(table) && it->from == c ? it->to : c;
}

}  // namespace

char32_t simpleLower(char32_t c) {
  // ASCII is mapped inline without the table: 'A' (0x41) plus 32 gives 'a' (0x61).
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return mapOne(kLower, c);
}

char32_t simpleUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return mapOne(kUpper, c);
}

namespace {

template <class F>
std::string mapText(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    // Each invalid byte advances by one and becomes U+FFFD, so "\xFF" comes out as the three bytes
    // EF BF BD and the output can be longer than the input.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    appendUtf8(out, f(cp));
    i += n;
  }
  return out;
}

}  // namespace

std::string lowerText(std::string_view s) { return mapText(s, simpleLower); }
std::string upperText(std::string_view s) { return mapText(s, simpleUpper); }

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Either end stops at the first byte that is not valid UTF-8 or the first character that is not
// white space.
std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = decodeUtf8(s, b, cp);
    if (n == 0 || !isUnicodeSpace(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence.
    size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    char32_t cp;
    size_t n = decodeUtf8(s, k, cp);
    // The decoded sequence must end exactly at e. For "a\xC2\xA0", k steps back from 2 to 1,
    // decodes U+00A0 of length 2, and e drops to 1, leaving "a".
    if (n != e - k || !isUnicodeSpace(cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

std::vector<std::string> splitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp;
    size_t n = decodeUtf8(s, i, cp);
    // Invalid bytes are never space, so they join the current word as raw bytes; empty or
    // all-space text gives no words.
    bool space = n != 0 && isUnicodeSpace(cp);
    if (n == 0) n = 1;
    if (space) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

}  // namespace orvik
