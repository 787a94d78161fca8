#include <windows.h>

#include "platform/normalize.h"

namespace orvik::platform {
namespace {

std::wstring toUtf16(std::u32string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::u32string fromUtf16(std::wstring_view w) {
  std::u32string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    char32_t c = static_cast<char16_t>(w[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) {
      char32_t d = static_cast<char16_t>(w[i + 1]);
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    out.push_back(c);
  }
  return out;
}

std::u32string normalize(std::u32string_view s, NORM_FORM form) {
  if (s.empty()) return {};
  std::wstring in = toUtf16(s);
  int size = NormalizeString(form, in.data(), static_cast<int>(in.size()), nullptr, 0);
  // The first answer is an estimate; a short buffer answers a better one.
  for (int attempt = 0; attempt < 10 && size > 0; ++attempt) {
    std::wstring out(static_cast<size_t>(size), L'\0');
    int n = NormalizeString(form, in.data(), static_cast<int>(in.size()), out.data(), size);
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      return fromUtf16(out);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    size = -n > size ? -n : size * 2;
  }
  return std::u32string(s);
}

}  // namespace

std::u32string normalizeNFD(std::u32string_view s) { return normalize(s, NormalizationD); }
std::u32string normalizeNFC(std::u32string_view s) { return normalize(s, NormalizationC); }

std::u32string lowerText(std::u32string_view s) {
  if (s.empty()) return {};
  std::wstring in = toUtf16(s);
  std::wstring out(in.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in.data(), static_cast<int>(in.size()), out.data(),
                        static_cast<int>(out.size()), nullptr, nullptr, 0);
  if (n <= 0) return std::u32string(s);
  out.resize(static_cast<size_t>(n));
  return fromUtf16(out);
}

bool nonspacingMark(char32_t c) {
  if (c >= 0x10000) return false;
  wchar_t w = static_cast<wchar_t>(c);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE3, &w, 1, &type)) return false;
  return (type & C3_NONSPACING) != 0;
}

bool equalIgnoreCaseOrdinal(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace orvik::platform
