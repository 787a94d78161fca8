#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>

#include "platform/job_process.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

using NtResumeProcessFn = LONG(NTAPI*)(HANDLE);
using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kProcessCommandLineInformation = 60;
constexpr ULONG kCommandLineBuffer = 65536;

template <class F>
F ntdll(const char* name) {
  HMODULE m = GetModuleHandleW(L"ntdll.dll");
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

Error lastError(const std::string& what) { return Error(what + ": " + errorText(GetLastError())); }

class WinJobProcess final : public JobProcess {
 public:
  WinJobProcess(ScopedHandle job, ScopedHandle process) : job_(std::move(job)), process_(std::move(process)) {}

  bool wait(std::chrono::milliseconds limit) override {
    auto ms = limit.count() < 0 ? 0 : limit.count();
    DWORD slice = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    return WaitForSingleObject(process_.get(), slice) == WAIT_OBJECT_0;
  }

  void terminate() override {
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 5000);
  }

  std::optional<std::uint32_t> exitCode() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) return std::nullopt;
    return code;
  }

 private:
  ScopedHandle job_;  // closed last: whatever still runs in it ends then
  ScopedHandle process_;
};

Result<ScopedHandle> killOnCloseJob() {
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return lastError("job object");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return lastError("job limits");
  return job;
}

// The counted UTF-16 text at the start of `buf`, whose characters lie in the
// buffer too.
std::string countedText(const std::string& buf) {
  UNICODE_STRING text{};
  std::memcpy(&text, buf.data(), sizeof text);
  const char* begin = buf.data();
  const char* at = reinterpret_cast<const char*>(text.Buffer);
  if (!at || at < begin + sizeof text || at + text.Length > begin + buf.size()) return "";
  std::wstring w(text.Length / sizeof(wchar_t), L'\0');
  std::memcpy(w.data(), at, w.size() * sizeof(wchar_t));
  return toUtf8(w);
}

// Where the system has no command-line class (Wine, before Windows 8.1):
// the command line from the process's parameters block.
std::string commandLineFromPeb(DWORD pid, NtQueryInformationProcessFn query) {
  ScopedHandle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!p) return "";
  PROCESS_BASIC_INFORMATION basic{};
  ULONG got = 0;
  if (query(p.get(), ProcessBasicInformation, &basic, sizeof basic, &got) < 0 || !basic.PebBaseAddress) return "";
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  SIZE_T n = 0;
  if (!ReadProcessMemory(p.get(), basic.PebBaseAddress, &peb, sizeof peb, &n) || !peb.ProcessParameters) return "";
  if (!ReadProcessMemory(p.get(), peb.ProcessParameters, &params, sizeof params, &n)) return "";
  USHORT bytes = params.CommandLine.Length;
  if (!bytes || !params.CommandLine.Buffer) return "";
  std::wstring w(bytes / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(p.get(), params.CommandLine.Buffer, w.data(), w.size() * sizeof(wchar_t), &n)) return "";
  return toUtf8(w);
}

std::string commandLineOf(DWORD pid, NtQueryInformationProcessFn query) {
  constexpr LONG kInvalidInfoClass = static_cast<LONG>(0xC0000003);
  ScopedHandle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!p) return "";
  std::string buf(kCommandLineBuffer, '\0');
  ULONG got = 0;
  LONG status = query(p.get(), kProcessCommandLineInformation, buf.data(), kCommandLineBuffer, &got);
  if (status == kInvalidInfoClass) return commandLineFromPeb(pid, query);
  return status < 0 ? "" : countedText(buf);
}

}  // namespace

Result<std::unique_ptr<JobProcess>> startInJob(const std::string& commandLine, const std::string& workDir) {
  auto job = killOnCloseJob();
  if (!job) return job.error();
  auto resume = ntdll<NtResumeProcessFn>("NtResumeProcess");
  if (!resume) return Error("resume: NtResumeProcess is missing");

  std::wstring cmd = toWide(commandLine);
  std::wstring dir = toWide(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return lastError("start");
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  // Once started, every failure must not leave the suspended process behind.
  auto abandon = [&](Error e) -> Result<std::unique_ptr<JobProcess>> {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return e;
  };
  ScopedHandle limited(OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | PROCESS_SUSPEND_RESUME, FALSE, pi.dwProcessId));
  if (!limited) return abandon(lastError("open the process"));
  if (!AssignProcessToJobObject(job->get(), limited.get())) return abandon(lastError("job assignment"));
  if (LONG status = resume(limited.get()); status != 0)
    return abandon(Error("resume: status " + std::to_string(static_cast<unsigned long>(status))));
  return std::unique_ptr<JobProcess>(new WinJobProcess(std::move(*job), std::move(process)));
}

Result<std::vector<std::string>> commandLinesOf(std::string_view image) {
  ScopedFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return lastError("process list");
  auto query = ntdll<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  std::wstring want = toWide(image);
  std::vector<std::string> out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (CompareStringOrdinal(e.szExeFile, -1, want.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
    std::string line = query ? commandLineOf(e.th32ProcessID, query) : "";
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace orvik::platform
