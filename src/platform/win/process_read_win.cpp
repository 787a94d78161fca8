// The raw process and session facilities on Windows.
#include <windows.h>
#include <tlhelp32.h>
#include <wtsapi32.h>

#include <cstdlib>

#include "platform/file_search.h"
#include "platform/process_read.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// Joins a FILETIME's halves into its 64-bit count of 100-nanosecond ticks.
std::uint64_t ticks(const FILETIME& f) {
  return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// Must be called straight after the failing call, before anything else can change the thread's
// last error.
Error lastError() { return Error(errorText(GetLastError())); }

class WinProc final : public OpenProc {
 public:
  explicit WinProc(HANDLE h) : h_(h) {}
  Result<ProcTimes> times() override {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(h_.get(), &created, &exited, &kernel, &user)) return fail(lastError());
    // The exit time means something only once the process has ended.
    DWORD code = 0;
    // If the exit code cannot be read, the process counts as ended and its exit time is used.
    bool running = GetExitCodeProcess(h_.get(), &code) && code == STILL_ACTIVE;
    return ProcTimes{ticks(created), running ? 0 : ticks(exited)};
  }
  std::string image() override {
    std::wstring buf(32768, L'\0');
    DWORD len = static_cast<DWORD>(buf.size());
    // On failure the image is the empty string.
    if (!QueryFullProcessImageNameW(h_.get(), 0, buf.data(), &len)) return "";
    return systemFiles().uncPath(toUtf8(std::wstring_view(buf.data(), len)));
  }

 private:
  ScopedHandle h_;
};

// Frees a WTS-allocated array on every return path once p is set.
struct WtsMemory {
  void* p = nullptr;
  ~WtsMemory() {
    if (p) WTSFreeMemory(p);
  }
};

class WinProcesses final : public ProcessPort {
 public:
  Result<std::vector<SnapProcess>> snapshot() override {
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // This wrapper is a ScopedHandle, so the invalid value is released rather than closed.
    if (snap.get() == INVALID_HANDLE_VALUE) {
      snap.release();
      return fail(lastError());
    }
    std::vector<SnapProcess> out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
      SnapProcess p;
      p.pid = e.th32ProcessID;
      p.name = toUtf8(e.szExeFile);
      DWORD session = 0;
      ScopedHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, p.pid));
      FILETIME created{}, exited{}, kernel{}, user{};
      // Processes that cannot be opened or queried are still listed by pid and name, but with
      // known false and no session or creation time.
      if (h && ProcessIdToSessionId(p.pid, &session) && GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) {
        p.session = session;
        p.created = ticks(created);
        p.known = true;
      }
      out.push_back(std::move(p));
    }
    return out;
  }
  std::uint64_t now() override {
    FILETIME f{};
    GetSystemTimeAsFileTime(&f);
    return ticks(f);
  }
  Result<std::vector<WtsProcess>> wtsProcesses() override {
    WtsMemory mem;
    PWTS_PROCESS_INFOW info = nullptr;
    DWORD count = 0;
    // Reserved 0 and version 1 are the values WTSEnumerateProcessesW requires.
    if (!WTSEnumerateProcessesW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return fail(lastError());
    mem.p = info;
    std::vector<WtsProcess> out;
    for (DWORD i = 0; i < count; ++i)
      out.push_back({info[i].ProcessId, info[i].SessionId, info[i].pProcessName ? toUtf8(info[i].pProcessName) : ""});
    return out;
  }
  Result<std::map<std::uint32_t, std::uint32_t>> parentTable() override {
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snap.get() == INVALID_HANDLE_VALUE) {
      snap.release();
      return fail(lastError());
    }
    std::map<std::uint32_t, std::uint32_t> out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    BOOL ok = Process32FirstW(snap.get(), &e);
    while (ok) {
      out[e.th32ProcessID] = e.th32ParentProcessID;
      ok = Process32NextW(snap.get(), &e);
    }
    // The loop ends on any failure; only ERROR_NO_MORE_FILES means the whole list was read.
    if (GetLastError() != ERROR_NO_MORE_FILES) return fail(lastError());
    return out;
  }
  Result<std::unique_ptr<OpenProc>> open(std::uint32_t pid) override {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) {
      DWORD code = GetLastError();
      // The flag is set when the code is ERROR_INVALID_PARAMETER, which OpenProcess reports for an
      // id that has no process.
      return fail(Error(errorText(code), code == ERROR_INVALID_PARAMETER));
    }
    return std::unique_ptr<OpenProc>(new WinProc(h));
  }
  Result<Started> start(const std::string& path, const std::string& commandLine, const std::string& dir) override {
    std::wstring app = toWide(path), line = toWide(commandLine), folder = toWide(dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence line.data(). An empty dir keeps this
    // process's current directory.
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi))
      return fail(lastError());
    // Only the process handle is kept, and WinProc owns it.
    CloseHandle(pi.hThread);
    return Started{pi.dwProcessId, std::unique_ptr<OpenProc>(new WinProc(pi.hProcess))};
  }
  Result<std::uint32_t> mySession() override {
    DWORD s = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &s)) return fail(lastError());
    return static_cast<std::uint32_t>(s);
  }
  Result<std::vector<WtsSession>> wtsSessions() override {
    WtsMemory mem;
    PWTS_SESSION_INFOW info = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return fail(lastError());
    mem.p = info;
    std::vector<WtsSession> out;
    for (DWORD i = 0; i < count; ++i) {
      WtsSession s{info[i].SessionId, static_cast<std::uint32_t>(info[i].State), ""};
      LPWSTR user = nullptr;
      DWORD bytes = 0;
      // A session whose user cannot be queried keeps an empty user; the buffer is freed right
      // after copying.
      if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, s.id, WTSUserName, &user, &bytes) && user) {
        s.user = toUtf8(user);
        WTSFreeMemory(user);
      }
      out.push_back(std::move(s));
    }
    return out;
  }
  std::optional<std::string> env(const std::string& name) override {
    std::wstring n = toWide(name);
    // The first call returns the size including the terminator, or 0 when the variable is unset.
    DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring v(size, L'\0');
    DWORD len = GetEnvironmentVariableW(n.c_str(), v.data(), size);
    // If the value grew between the two calls, len is not below size, and the variable counts as
    // absent.
    if (len >= size) return std::nullopt;
    v.resize(len);
    return toUtf8(v);
  }
};

}  // namespace

// One shared instance serves every caller.
ProcessPort& processPort() {
  static WinProcesses port;
  return port;
}

}  // namespace orvik::platform
