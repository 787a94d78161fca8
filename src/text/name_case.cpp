#include "text/name_case.h"

#include "platform/normalize.h"

namespace orvik::text {

std::u32string toUtf32(std::string_view s) {
  std::u32string out;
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
