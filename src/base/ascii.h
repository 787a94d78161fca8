// ASCII-only text comparisons, for names that are ASCII by definition (JSON
// keys of our records, XML declarations, drive letters and path words).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik {

inline bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A copy with A-Z made a-z; every other byte as it was.
inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// A copy without the leading and trailing ASCII white space (space, tab, CR,
// LF, VT, FF).
inline std::string trimAsciiSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The pieces of `s` between the separators, empty ones included: "a//b"
// gives "a", "", "b"; "" gives one empty piece. They point into `s`.
inline std::vector<std::string_view> splitAscii(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s = s.substr(i + 1);
  }
}

}  // namespace orvik
