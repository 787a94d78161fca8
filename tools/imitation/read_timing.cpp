// Times the window-list reads against the imitation program where the Google
// Benchmark library does not exist (the Windows builds, run under Wine):
//   wine64 build/win64/tools/imitation/read_timing.exe
// It starts imitation.exe from its own folder with 200 extra top-level windows
// and one window of 500 controls, then times TopWindowInfos and ChildInfos.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "desktop/windows.h"

namespace {

std::map<std::string, std::string> readInfo(const std::wstring& path) {
  std::map<std::string, std::string> info;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return info;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto eq = s.find('=');
    if (eq != std::string::npos) info[s.substr(0, eq)] = s.substr(eq + 1);
  }
  std::fclose(f);
  return info;
}

}  // namespace

int main() {
  using namespace orvik;
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring dir(self, n);
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring base = std::wstring(tmp) + L"read-timing-" + std::to_wstring(GetCurrentProcessId());
  std::wstring infoPath = base + L".info", logPath = base + L".log";
  std::wstring exe = dir + L"imitation.exe";
  std::wstring cmd = L"\"" + exe + L"\" \"" + infoPath + L"\" \"" + logPath + L"\" --tops 200 --many 500";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
  CloseHandle(pi.hThread);
  std::map<std::string, std::string> info;
  for (int i = 0; i < 1500 && info.empty(); ++i) {
    Sleep(20);
    info = readInfo(infoPath);
  }
  if (info.empty()) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return 4;
  }
  Win main(static_cast<Word>(std::stoull(info["main"])));
  Win many(static_cast<Word>(std::stoull(info["many"])));
  std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(info["pid"]));
  desk::Windows& ws = desk::windows();
  ws.responsive(main, 5000);

  auto time = [](const char* what, int rounds, auto&& fn) {
    size_t count = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) count = fn();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / rounds;
    std::printf("%-16s %5zu windows  %8.2f ms per call\n", what, count, ms);
  };
  time("TopWindowInfos", 10, [&] { return ws.infos(ws.topWindows({pid})).size(); });
  time("ChildInfos", 10, [&] { return ws.infos(ws.children(many)).size(); });

  PostMessageW(reinterpret_cast<HWND>(main.h), WM_APP + 3, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  DeleteFileW(infoPath.c_str());
  DeleteFileW(logPath.c_str());
  return 0;
}
