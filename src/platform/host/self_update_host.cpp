/*
 * POSIX helpers for replacing and restarting the running program. They find the program's own
 * file, wait for an old process to end, start a new one without waiting for it, copy files durably
 * and list a folder's plain files. Failures come back as errors that name the operation and the
 * path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <thread>

#include "platform/host/posix_error.h"
#include "platform/self_update.h"

extern char** environ;

namespace orvik::platform {

Result<std::string> runningExecutable() {
  char buf[PATH_MAX];
  // readlink does not end its text with a NUL, so the string is built from the length it returns.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return sysError("resolve", "/proc/self/exe");
  return std::string(buf, static_cast<size_t>(n));
}

void waitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // kill with signal 0 only checks the process. Polling every 20 ms stops when that check fails or
  // the limit passes.
  while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Status startDetached(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so exe must be a path. The child is never waited for here.
  if (int e = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ); e != 0)
    return sysError("start", exe, e);
  return {};
}

Status copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return sysError("copy", from);
  struct stat st {};
  ::fstat(in, &st);
  // The new file takes the source's permission bits only when it is created. An existing target is
  // truncated and keeps its own mode.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    Error e = sysError("copy", to);
    ::close(in);
    return e;
  }
  char buf[1 << 16];
  Status result;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      result = sysError("copy", from);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) {
        result = sysError("copy", to);
        break;
      }
      done += w;
    }
    // After a failed write, result is false, which also ends the outer read loop.
    if (!result) break;
  }
  if (result && ::fsync(out) != 0) result = sysError("flush", to);
  ::close(out);
  ::close(in);
  return result;
}

Result<std::vector<std::string>> listFiles(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return sysError("list", folder);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // stat follows links, so a link to a folder is skipped. An entry that cannot be statted is
    // kept.
    if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace orvik::platform
