/*
 * Answers environment questions for the process through the wide-character Windows calls,
 * converting names and results between UTF-8 and UTF-16.
 */
#include <windows.h>

#include "platform/env.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

std::optional<std::string> getEnv(std::string_view name) {
  std::wstring w = toWide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  // A variable set to an empty value also yields 0, so only ERROR_ENVVAR_NOT_FOUND counts as
  // unset.
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(n);
  return toUtf8(value);
}

unsigned long processId() { return GetCurrentProcessId(); }

unsigned short userDefaultUILanguage() { return GetUserDefaultUILanguage(); }

std::string executableDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    // A full buffer may mean the name was cut short, so it counts only when shorter; otherwise the
    // room doubles, 260 to 520 and on.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  size_t slash = buf.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "" : toUtf8(buf.substr(0, slash));
}

}  // namespace orvik::platform
