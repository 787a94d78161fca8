// The process reads against the imitation program and its launcher.
#include <gtest/gtest.h>

#include <windows.h>

#include "calls/failure.h"
#include "desktop/imitation_win.h"
#include "desktop/processes.h"
#include "platform/machine_reads.h"
#include "platform/win/text_win.h"

namespace orvik::desk {
namespace {

using test::Imitation;

// Returns a pointer into `list`, so it stays valid only until `list` is reassigned or destroyed;
// the test calls it again after each new answer rather than keeping an old pointer.
const Proc* find(const std::vector<Proc>& list, std::uint32_t pid) {
  for (auto& p : list)
    if (p.pid == pid) return &p;
  return nullptr;
}

TEST(ImitationProcesses, TheProgramComesWithItsLauncherAndStaysHeld) {
  // An empty launcher path is taken to mean the imitation program was not built, and the test is
  // skipped rather than failed.
  if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
  Imitation app;
  ASSERT_TRUE(app.start()) << app.error;
  Processes& ps = processes();
  // Dropping whatever earlier tests held means the held count checked at the end reflects this
  // test alone.
  ps.release();
  std::uint32_t session = ps.mySession();
  // The filter is in upper case here and in lower case below, and both answers contain the
  // program, so the name match ignores case. The answer also carries the launcher, the program's
  // parent, even though its own name is different.
  auto list = ps.sessionProcesses({"IMITATION.exe"}, session);
  const Proc* prog = find(list, app.number("pid"));
  ASSERT_NE(prog, nullptr);
  EXPECT_NE(prog->exe.find("imitation.exe"), std::string::npos) << prog->exe;
  EXPECT_EQ(prog->parent, app.number("launcher"));
  EXPECT_NE(prog->created, 0u);
  // While the program runs it has a creation time but no exit time.
  EXPECT_EQ(prog->exited, 0u);
  const Proc* launcher = find(list, app.number("launcher"));
  ASSERT_NE(launcher, nullptr);
  // The launcher comes back with an empty `exe`, although the program's entry has its full image
  // path.
  EXPECT_EQ(launcher->exe, "");
  EXPECT_EQ(ps.processImage(app.number("pid")), prog->exe);

  // Once it has ended it stays in the answers with its exit time.
  PostMessageW(reinterpret_cast<HWND>(app.win("main").h), WM_APP + 3, 0, 0);
  // Waiting on the launcher process, up to 10 seconds, makes sure everything has ended before the
  // list is read again.
  ASSERT_EQ(WaitForSingleObject(app.launcherProcess(), 10000), WAIT_OBJECT_0);
  list = ps.sessionProcesses({"imitation.exe"}, session);
  // The ended process is still listed because its id is held, and its entry now carries an exit
  // time.
  ASSERT_NE(find(list, app.number("pid")), nullptr);
  EXPECT_NE(find(list, app.number("pid"))->exited, 0u);
  ps.release();
  // After `release` nothing is held.
  EXPECT_EQ(ps.heldCount(), 0u);
}

TEST(ImitationProcesses, StartsAProgramWhosePathHasSpaces) {
  std::wstring from = Imitation::launcherPath();
  if (from.empty()) GTEST_SKIP() << "the imitation program is not built";
  // This keeps everything up to and including the last slash or backslash of the launcher path and
  // appends `imitation.exe`. If there is no separator, `npos + 1` wraps to 0 and only the bare
  // file name is left.
  from = from.substr(0, from.find_last_of(L"\\/") + 1) + L"imitation.exe";
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The temporary directory has spaces in its name and ends in this process id, so two test runs
  // at the same time do not share a directory.
  std::wstring dir = std::wstring(tmp) + L"orvik start " + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring exe = dir + L"\\imitation copy.exe";
  // `FALSE` lets the copy overwrite a file left behind by an earlier run.
  ASSERT_TRUE(CopyFileW(from.c_str(), exe.c_str(), FALSE));

  Processes& ps = processes();
  ps.release();
  auto [p, err] = ps.startProcess(platform::toUtf8(exe));
  ASSERT_FALSE(err) << err->message;
  EXPECT_NE(p.pid, 0u);
  EXPECT_EQ(p.exe, platform::toUtf8(exe));
  EXPECT_NE(p.created, 0u);
  // A started process is held at once, so the count is exactly one after the `release` above.
  EXPECT_EQ(ps.heldCount(), 1u);
  // The copy would run on (it opens its windows without arguments too):
  // end it, so nothing of the test outlives it. Its id stays held until
  // released.
  if (HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, p.pid)) {
    TerminateProcess(h, 0);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
  ps.release();

  // A path that does not exist gives an error and no process.
  auto [none, bad] = ps.startProcess(platform::toUtf8(dir + L"\\missing.exe"));
  EXPECT_TRUE(bad);
  DeleteFileW(exe.c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST(MachineReads, RegistryIntInBothViews) {
  const wchar_t* path = L"SOFTWARE\\OrvikTestRegistryInt";
  HKEY k64 = nullptr, k32 = nullptr;
  // Without write access to the 64-bit view the test is skipped; the 32-bit key is then required
  // to succeed.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k64,
                      nullptr) != ERROR_SUCCESS)
    GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k32,
                            nullptr),
            ERROR_SUCCESS);
  // Each view gets a different value, so a read from the wrong view shows up as 9 instead of 7, or
  // the other way round.
  DWORD seven = 7, nine = 9;
  // 0x100000002 needs more than 32 bits: its low dword is 2 and its high dword is 1, so a read cut
  // to 32 bits would give 2.
  ULONGLONG big = 0x100000002ULL;
  RegSetValueExW(k64, L"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven);
  RegSetValueExW(k32, L"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nine), sizeof nine);
  RegSetValueExW(k64, L"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&big), sizeof big);
  // The 4 bytes are the UTF-16 `7` and its terminating zero unit. A string value is not read as a
  // number even when its text is a digit.
  RegSetValueExW(k64, L"S", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"7"), 4);
  RegCloseKey(k64);
  RegCloseKey(k32);

  // `false` reads the 64-bit view (7) and `true` reads the 32-bit view (9).
  EXPECT_EQ(platform::registryInt("SOFTWARE\\OrvikTestRegistryInt", "N", false).value_or(0), 7u);
  EXPECT_EQ(platform::registryInt("SOFTWARE\\OrvikTestRegistryInt", "N", true).value_or(0), 9u);
  EXPECT_EQ(platform::registryInt("SOFTWARE\\OrvikTestRegistryInt", "Q", false).value_or(0), 0x100000002ULL);
  EXPECT_FALSE(platform::registryInt("SOFTWARE\\OrvikTestRegistryInt", "S", false));
  auto missing = platform::registryInt("SOFTWARE\\OrvikTestRegistryInt", "none", false);
  ASSERT_FALSE(missing);
  // A value that is absent fails with `not_exist` set, which lets callers tell it apart from other
  // failures.
  EXPECT_TRUE(missing.error().not_exist);

  // The key is removed from both views, so the next run starts from nothing.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY, 0);
}

}  // namespace
}  // namespace orvik::desk
