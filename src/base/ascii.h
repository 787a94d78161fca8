// ASCII-only text comparisons, for names that are ASCII by definition (JSON
// keys of our records, XML declarations, drive letters and path words).
#pragma once

#include <string_view>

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

}  // namespace orvik
