// Times the window-list reads against the imitation program where the Google
// Benchmark library does not exist (the Windows builds, run under Wine):
//   wine64 build/win64/tools/imitation/read_timing.exe
// It starts imitation.exe from its own folder with 200 extra top-level windows
// and one window of 500 controls, then times TopWindowInfos and ChildInfos,
// each beside its floor: a loop of only the Win32 calls a window's facts and
// text need (ten facts, WM_GETTEXTLENGTH and WM_GETTEXT) over the same
// windows, and the ratio of the two. Under Wine each call is a round trip to
// the wine server, so the floor is what the read cannot go below.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// The raw calls for one window, as the read makes them, without its rules.
void floorRead(HWND h) {
  wchar_t cls[256], title[512];
  GetClassNameW(h, cls, 256);
  GetWindowTextW(h, title, 512);
  RECT r;
  GetWindowRect(h, &r);
  (void)IsWindowVisible(h);
  (void)IsWindowEnabled(h);
  (void)GetParent(h);
  (void)GetWindow(h, GW_OWNER);
  (void)GetDlgCtrlID(h);
  (void)GetWindowLongW(h, GWL_STYLE);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 100, &len) || len == 0) return;
  std::wstring text(len + 2, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, len + 2, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 100, &got);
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

  auto time = [](int rounds, auto&& fn) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / rounds;
  };
  // The read and its floor over the same windows, in turns, so that both see
  // the same load.
  auto compare = [&](const char* what, auto&& list) {
    std::vector<Win> handles = list();
    double read = time(10, [&] { ws.infos(list()); });
    double floor = time(10, [&] {
      (void)list();
      for (Win h : handles) floorRead(reinterpret_cast<HWND>(h.h));
    });
    double n = handles.empty() ? 1 : static_cast<double>(handles.size());
    std::printf("%-16s %5zu windows  %8.2f ms per call  %6.3f ms a window  floor %6.3f ms a window  ratio %.2f\n",
                what, handles.size(), read, read / n, floor / n, floor > 0 ? read / floor : 0.0);
  };
  compare("TopWindowInfos", [&] { return ws.topWindows({pid}); });
  compare("ChildInfos", [&] { return ws.children(many); });

  PostMessageW(reinterpret_cast<HWND>(main.h), WM_APP + 3, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  DeleteFileW(infoPath.c_str());
  DeleteFileW(logPath.c_str());
  return 0;
}
