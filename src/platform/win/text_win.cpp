/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, each in two passes: the
 * first call with no output buffer returns the needed length, and the second fills a string of
 * exactly that size. errorText turns a Win32 error code into UTF-8 message text.
 */
#include "platform/win/text_win.h"

#include <windows.h>

#include <stdexcept>

namespace orvik::platform {

std::string toUtf8(std::wstring_view w) {
  if (w.empty()) return {};
  // The explicit length means no terminating NUL is converted, so n is the exact text length.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view s) {
  if (s.empty()) return {};
  // Windows would read the text only up to the NUL: a path judged whole
  // would name the file before it.
  if (s.find('\0') != std::string_view::npos) throw std::invalid_argument(kNulInText);
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string errorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = toUtf8(std::wstring_view(buf, n));
    LocalFree(buf);
    // System messages end in a period and a line break, as in "Access is denied.\r\n", which
    // becomes "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace orvik::platform
