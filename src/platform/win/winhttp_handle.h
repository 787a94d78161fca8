// WinHTTP handles owned by RAII and WinHTTP errors as text; shared by the
// WebSocket and the HTTP client.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "base/result.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

// Lets ScopedGeneric own an HINTERNET, with nullptr as empty and WinHttpCloseHandle to close it;
// winHttpText reads codes in WinHTTP's range from winhttp.dll's messages and all other codes
// through errorText.
struct InternetTraits {
  using Handle = HINTERNET;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { WinHttpCloseHandle(h); }
};

using ScopedInternet = ScopedGeneric<InternetTraits>;

inline std::string winHttpText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    HMODULE mod = GetModuleHandleW(L"winhttp.dll");
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                             mod, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // With no message found, the text falls back to the number; either way, trailing newlines and
    // periods are then trimmed off.
    std::string text = n && buf ? toUtf8(std::wstring_view(buf, n)) : "WinHTTP error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
  }
  return errorText(code);
}

// GetLastError is read at the call, so call this straight after the failing call.
inline Error httpError(const std::string& what, DWORD code = GetLastError()) {
  return Error(what + ": " + winHttpText(code));
}

}  // namespace orvik::platform
