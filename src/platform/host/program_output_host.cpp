// POSIX processes, for the tests of what runs a program: a "\" in the path is
// read as "/" as the host file handles read it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/posix_error.h"
#include "platform/program_output.h"

namespace orvik::platform {

// Runs exe with stdout and stderr sent into one pipe, keeps up to maxOutput bytes, and kills the
// program when the limit passes or cancel fires. Example: tools\run becomes tools/run and runs in
// the folder tools. A name with no slash runs in the current folder.
Result<ProgramOutput> runForOutput(const std::string& exe, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, const CancelToken& cancel,
                                   std::size_t maxOutput) {
  std::string path = exe;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return sysError("pipe", path);
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A pipe of its own tells the parent whether exec worked.
  int execFds[2];
  if (::pipe2(execFds, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return sysError("pipe", path);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {fds[0], fds[1], execFds[0], execFds[1]}) ::close(fd);
    return sysError("start", path, e);
  }
  // The child leads a new process group, so kill(-pid) also reaches anything it starts.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
      int e = errno;
      (void)!::write(execFds[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execv(path.c_str(), argv.data());
    int e = errno;
    (void)!::write(execFds[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(execFds[1]);
  int execErr = 0;
  // Both pipes close on exec. After a successful exec this read sees end of file. A failed chdir
  // or exec sends its errno instead, which is reported as the start error.
  ssize_t got = ::read(execFds[0], &execErr, sizeof execErr);
  ::close(execFds[0]);
  if (got == sizeof execErr) {
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return sysError("start", path, execErr);
  }

  ProgramOutput out;
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + limit;
  char buf[4096];
  for (;;) {
    if (cancel.cancelled() || clock::now() >= until) {
      // A cancel is reported as timedOut too.
      out.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Polling in 50 ms steps keeps the cancel and deadline checks running while the program is
    // silent.
    int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    // Bytes past maxOutput are still read and then dropped, so the pipe never fills up and stalls
    // the program. Example: with maxOutput 10, 8 bytes held and 4096 read, 2 are kept.
    out.output.append(buf, static_cast<size_t>(std::min<std::size_t>(n, maxOutput - std::min(maxOutput, out.output.size()))));
  }
  ::close(fds[0]);
  int status = 0;
  // Output closed is not the end: the program may go on without it.
  while (!out.timedOut && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (cancel.waitFor(std::chrono::milliseconds(20)) || clock::now() >= until) {
      out.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }
  if (out.timedOut) ::waitpid(pid, &status, 0);
  // A normal exit gives its status. Death by a signal gives 128 plus the signal number, so SIGKILL
  // gives 137.
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return out;
}

}  // namespace orvik::platform
