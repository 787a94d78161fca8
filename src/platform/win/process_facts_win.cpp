/*
 * Answers questions about a process by its id: the owner of a window, the start time of a process
 * in this session, the parent from a toolhelp snapshot, and the image path. A zero id or any
 * failed call gives 0, empty or nullopt, so a vanished process looks the same as one closed to us.
 */
#include "platform/process_facts.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// The session of this process, read once; nullopt when it cannot be read,
// and then no process counts as this session's.
std::optional<DWORD> ownSession() {
  // Computed on the first call only; later calls return the stored value.
  static const std::optional<DWORD> session = []() -> std::optional<DWORD> {
    DWORD s = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &s)) return std::nullopt;
    return s;
  }();
  return session;
}

}  // namespace

std::uint32_t windowProcessId(std::uintptr_t hwnd) {
  if (hwnd == 0) return 0;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(reinterpret_cast<HWND>(hwnd), &pid) == 0) return 0;
  return pid;
}

std::optional<std::int64_t> sessionProcessStarted(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto own = ownSession();
  DWORD session = 0;
  // A process in another session, or one whose session cannot be read, gets no time.
  if (!own || !ProcessIdToSessionId(pid, &session) || session != *own) return std::nullopt;
  ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  // Joins the two halves of the FILETIME into its 64-bit count of 100-nanosecond ticks.
  std::uint64_t ft = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return fileTimeToUnixNs(ft);
}

std::uint32_t parentProcessId(std::uint32_t pid) {
  if (pid == 0) return 0;
  ScopedFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == pid) return e.th32ParentProcessID;
  }
  return 0;
}

std::string processImagePath(std::uint32_t pid) {
  if (pid == 0) return {};
  ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return {};
  // 32768 wide characters hold the longest extended-length path.
  std::vector<wchar_t> buf(32768);
  DWORD len = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(h.get(), 0, buf.data(), &len) || len == 0) return {};
  return toUtf8(std::wstring_view(buf.data(), len));
}

}  // namespace orvik::platform
