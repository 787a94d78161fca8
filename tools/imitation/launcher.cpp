// Starts imitation.exe from its own folder as its child with the same
// arguments plus --launcher <own pid>, waits for it and ends with it. The tests
// start this one so that the imitation program has a parent in the process
// tree that is not the test itself.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring dir(self, n);
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  std::wstring exe = dir + L"imitation.exe";

  // The arguments after our own program name, as given.
  std::wstring line = GetCommandLineW();
  size_t pos = 0;
  if (!line.empty() && line[0] == L'"') {
    pos = line.find(L'"', 1);
    pos = pos == std::wstring::npos ? line.size() : pos + 1;
  } else {
    pos = line.find(L' ');
    if (pos == std::wstring::npos) pos = line.size();
  }
  std::wstring rest = line.substr(pos);
  std::wstring cmd = L"\"" + exe + L"\"" + rest + L" --launcher " + std::to_wstring(GetCurrentProcessId());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
