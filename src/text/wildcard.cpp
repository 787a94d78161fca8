#include "text/wildcard.h"

#include <vector>

#include "text/name_case.h"

namespace orvik::text {
namespace {

// One character of a text: a UTF-8 sequence, or a single byte that is not
// UTF-8 (which then only equals itself).
size_t charAt(std::string_view s, size_t i, char32_t& c) {
  size_t n = decodeUtf8(s, i, c);
  if (n == 0) {
    c = 0x110000 + static_cast<unsigned char>(s[i]);  // outside Unicode: no range holds it
    return 1;
  }
  return n;
}

// Parses the class at p[i] == '['; gives the index after "]" or npos when
// invalid. With `c` given, also tells whether c is in the class.
size_t parseClass(std::string_view p, size_t i, char32_t c, bool& in) {
  ++i;
  bool negated = false;
  if (i < p.size() && p[i] == '^') {
    negated = true;
    ++i;
  }
  bool match = false;
  size_t ranges = 0;
  for (;;) {
    if (i >= p.size()) return std::string_view::npos;
    if (p[i] == ']' && ranges > 0) {
      ++i;
      break;
    }
    if (p[i] == '-' || p[i] == ']') return std::string_view::npos;
    char32_t lo, hi;
    size_t n = decodeUtf8(p, i, lo);
    if (n == 0) return std::string_view::npos;
    i += n;
    hi = lo;
    if (i < p.size() && p[i] == '-') {
      ++i;
      if (i >= p.size() || p[i] == '-' || p[i] == ']') return std::string_view::npos;
      n = decodeUtf8(p, i, hi);
      if (n == 0) return std::string_view::npos;
      i += n;
    }
    if (lo <= c && c <= hi) match = true;
    ++ranges;
  }
  in = match != negated;
  return i;
}

}  // namespace

bool hasWildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

bool validWildcard(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '[') continue;
    bool in;
    size_t e = parseClass(p, i, 0, in);
    if (e == std::string_view::npos) return false;
    i = e - 1;
  }
  return true;
}

bool wildcardMatch(std::string_view p, std::string_view s) {
  if (!validWildcard(p)) return false;
  // Iterative matching with one backtrack point for the last "*": the
  // classic linear-memory form, bounded by |p| * |s| steps.
  size_t pi = 0, si = 0;
  size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size() || pi < p.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        starP = pi++;
        starS = si;
        continue;
      }
      if (si < s.size() && s[si] != '\\') {
        char32_t c;
        size_t n = charAt(s, si, c);
        if (pc == '?') {
          ++pi;
          si += n;
          continue;
        }
        if (pc == '[') {
          bool in = false;
          size_t e = parseClass(p, pi, c, in);
          if (in) {
            pi = e;
            si += n;
            continue;
          }
        } else {
          char32_t q;
          size_t m = charAt(p, pi, q);
          if (q == c) {
            pi += m;
            si += n;
            continue;
          }
        }
      } else if (si < s.size() && pc == '\\' && s[si] == '\\') {
        ++pi;
        ++si;
        // A "*" never reaches past a separator: forget it.
        starP = std::string_view::npos;
        continue;
      }
    }
    // Mismatch: let the last "*" take one more character, never a separator.
    if (starP != std::string_view::npos && starS < s.size() && s[starS] != '\\') {
      char32_t c;
      starS += charAt(s, starS, c);
      si = starS;
      pi = starP + 1;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace orvik::text
