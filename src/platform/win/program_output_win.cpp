// A program run for its output: a pipe for standard output and error, no
// window, a kill-on-close job so that the time limit ends whatever it started.
#include <windows.h>

#include <algorithm>

#include "platform/program_output.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// One argument as the C runtime's parser reads it back.
void appendQuotedArg(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Result<ProgramOutput> runForOutput(const std::string& exe, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, const CancelToken& cancel,
                                   std::size_t maxOutput) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return Error("pipe: " + errorText(GetLastError()));
  ScopedHandle reader(readEnd), writer(writeEnd);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));

  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  std::wstring app = toWide(exe);
  std::wstring line;
  appendQuotedArg(line, app);
  for (auto& a : args) {
    line += L' ';
    appendQuotedArg(line, toWide(a));
  }
  std::wstring folder = app.substr(0, app.find_last_of(L"\\/") == std::wstring::npos ? 0 : app.find_last_of(L"\\/"));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul ? nul.get() : nullptr;
  si.hStdOutput = writer.get();
  si.hStdError = writer.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi))
    return Error("start " + exe + ": " + errorText(GetLastError()));
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  writer.reset();  // the read ends once every writer (the program and its children) is gone

  ProgramOutput out;
  // What is there, without blocking; false once every writer is gone.
  auto drain = [&]() -> bool {
    char buf[4096];
    for (;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &avail, nullptr)) return false;
      if (avail == 0) return true;
      DWORD n = 0;
      if (!ReadFile(reader.get(), buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return false;
      std::size_t room = maxOutput - std::min(maxOutput, out.output.size());
      out.output.append(buf, std::min<std::size_t>(n, room));
    }
  };
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + limit;
  bool open = true;
  for (;;) {
    if (open) open = drain();
    DWORD res = WaitForSingleObject(process.get(), 20);
    if (res == WAIT_OBJECT_0) break;
    if (res != WAIT_TIMEOUT || cancel.cancelled() || clock::now() >= until) {
      out.timedOut = res == WAIT_TIMEOUT;
      if (job) TerminateJobObject(job.get(), 1);
      else TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 10000);
      break;
    }
  }
  // What the program wrote just before it ended; children that outlive it
  // and hold the pipe are not waited for.
  if (open) drain();
  if (job) TerminateJobObject(job.get(), 1);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) out.exitCode = static_cast<int>(code);
  return out;
}

}  // namespace orvik::platform
