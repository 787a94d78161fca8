/*
 * Runs a program with a time limit and reports its exit code, a timeout flag or an error. The
 * process starts suspended and is placed in a job that kills every member when the job handle
 * closes. Only then does it resume, so anything it starts is inside the job. On timeout the whole
 * job is ended, or only the process when it could not join the job.
 */
#include <windows.h>

#include <algorithm>

#include "platform/program_run.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

ProgramRun runProgram(const std::string& exe, const std::string& commandLine, const std::string& folder,
                      std::chrono::milliseconds limit) {
  ProgramRun r;
  // Whatever the program starts dies with it when the limit runs out.
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  std::wstring app = toWide(exe), cmd = toWide(commandLine), dir = toWide(folder);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The program's own path as the application name: the command line's first
  // word is never searched for.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    r.error = Error("start " + exe + ": " + errorText(GetLastError()));
    return r;
  }
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ResumeThread(thread.get());
  // The limit is clamped to 0..INFINITE-1. A negative limit checks once without waiting, and a
  // huge one never becomes the endless wait.
  DWORD wait = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
  DWORD res = WaitForSingleObject(process.get(), wait);
  if (res == WAIT_TIMEOUT) {
    r.timedOut = true;
    if (job) TerminateJobObject(job.get(), 1);
    else TerminateProcess(process.get(), 1);
    // Waits for the termination to finish, so the exit code read below is final.
    WaitForSingleObject(process.get(), 10000);
  } else if (res != WAIT_OBJECT_0) {
    r.error = Error("wait " + exe + ": " + errorText(GetLastError()));
    TerminateProcess(process.get(), 1);
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) r.exitCode = static_cast<int>(code);
  return r;
}

}  // namespace orvik::platform
