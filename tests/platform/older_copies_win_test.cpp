// Other copies of the agent are ended from the process list; nothing else is.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "desktop/imitation_win.h"
#include "platform/older_copies.h"
#include "platform/win/scoped_handle.h"

namespace orvik::platform {
namespace {

// Holds the started copy's process handle; running polls it with a zero timeout, so it never
// blocks.
struct Started {
  ScopedHandle process;
  bool running() const { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
};

// A copy of the imitation program under `name`, started and left running.
Started startCopy(const std::wstring& dir, const std::wstring& name) {
  std::wstring from = test::Imitation::launcherPath();
  // imitation.exe is taken from the launcher's folder.
  from = from.substr(0, from.find_last_of(L"\\/") + 1) + L"imitation.exe";
  std::wstring exe = dir + L"\\" + name;
  // A copy under the wanted file name makes the process list show that name; any failure returns
  // an empty handle, which the ASSERT below catches.
  if (!CopyFileW(from.c_str(), exe.c_str(), FALSE)) return {};
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
  CloseHandle(pi.hThread);
  // Lets the copy finish starting before endOtherCopies looks for it.
  WaitForInputIdle(pi.hProcess, 10000);
  return {ScopedHandle(pi.hProcess)};
}

TEST(OlderCopies, EndsTheAgentsOtherCopiesByEitherNameAndNothingElse) {
  if (test::Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The folder name holds the process id, so concurrent runs do not share copies.
  std::wstring dir = std::wstring(tmp) + L"orvik copies " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);

  Started current = startCopy(dir, L"ORVIK-MCP.exe");  // names compare without case
  Started earlier = startCopy(dir, L"agent-mcp.exe");
  Started other = startCopy(dir, L"orvik-mcp-helper.exe");
  ASSERT_TRUE(current.process && earlier.process && other.process);

  // The upper-case name and the other agent name are matched; orvik-mcp-helper.exe only begins
  // with a listed name, so whole names are compared.
  EXPECT_EQ(endOtherCopies({"agent-mcp.exe", "orvik-mcp.exe"}), 2);
  EXPECT_FALSE(current.running());
  EXPECT_FALSE(earlier.running());
  EXPECT_TRUE(other.running());
  // This process is never among them, whatever its name.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring selfName = self;
  selfName = selfName.substr(selfName.find_last_of(L"\\/") + 1);
  char narrow[MAX_PATH];
  // The own file name goes in as UTF-8, the form the list takes.
  WideCharToMultiByte(CP_UTF8, 0, selfName.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
  EXPECT_EQ(endOtherCopies({narrow}), 0);

  // The helper is ended and waited for so its file can be deleted.
  TerminateProcess(other.process.get(), 0);
  WaitForSingleObject(other.process.get(), 10000);
  for (const wchar_t* n : {L"ORVIK-MCP.exe", L"agent-mcp.exe", L"orvik-mcp-helper.exe"})
    DeleteFileW((dir + L"\\" + n).c_str());
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
}  // namespace orvik::platform
