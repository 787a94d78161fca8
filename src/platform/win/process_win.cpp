#include <windows.h>

#include "platform/process.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// One argument quoted so CommandLineToArgvW gives it back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;  // backslashes just written
  for (wchar_t c : a) {
    if (c == L'"') out.append(slashes + 1, L'\\');  // double them and escape the quote
    slashes = c == L'\\' ? slashes + 1 : 0;
    out += c;
  }
  out.append(slashes, L'\\');  // a closing quote must not be escaped
  return out + L"\"";
}

}  // namespace

Result<int> runHidden(const std::string& program, const std::vector<std::string>& args) {
  std::wstring cmd = quoteArg(toWide(program));
  for (auto& a : args) cmd += L" " + quoteArg(toWide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return fail("start " + program + ": " + errorText(GetLastError()));
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace orvik::platform
