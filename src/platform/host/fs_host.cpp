/*
 * Provides the basic file helpers: path joining, chains of owner-only folders, whole-file reads, a
 * write that replaces a file by renaming, removal, appending writers and stderr redirection. Each
 * call opens and closes its own descriptor, except FdAppendFile, which keeps the one from
 * openPrivate until it is destroyed. Files are created with mode 0600 and folders with 0700.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/host/posix_error.h"

namespace orvik::platform {
namespace {

// Owns the descriptor from openPrivate and closes it when destroyed. A write error other than
// EINTR ends write silently, so part of the data may already be written.
class FdAppendFile final : public AppendFile {
 public:
  explicit FdAppendFile(int fd) : fd_(fd) {}
  ~FdAppendFile() override { ::close(fd_); }
  void write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n <= 0) {
        if (errno == EINTR) continue;
        return;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

// A slash is added only when dir is non-empty and does not end in one: ("a", "b") and ("a/", "b")
// both give "a/b", and ("", "b") gives "b".
std::string joinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '/') p += '/';
  p.append(name);
  return p;
}

Status createPrivateDirs(const std::string& path) {
  if (path.empty()) return fail("mkdir: empty path");
  std::string part;
  // Each '/' and the end of the path mark a prefix to create: "/x/y" tries "/x", then "/x/y", and
  // the empty prefix before a leading slash is skipped. EEXIST is accepted, so levels that already
  // exist keep their mode.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    part = path.substr(0, i);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", part);
  }
  struct stat st{};
  // EEXIST also comes back when a file has the name, so the last stat checks that the whole path
  // really is a folder.
  if (::stat(path.c_str(), &st) != 0) return sysError("mkdir", path);
  if (!S_ISDIR(st.st_mode)) return fail("mkdir " + path + ": not a directory");
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = sysError("read", path);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status writePrivateFile(const std::string& path, std::string_view data) {
  // Data goes to path + ".tmp" first, and rename then swaps it in one step, so readers see either
  // the old content or the complete new content. A temp file left by an earlier failed run is
  // truncated and reused.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", tmp);
  std::string_view rest = data;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e = sysError("write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return e;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // fsync makes the data durable before the name points at it. On any failure the temp file is
  // unlinked, and path stays as it was.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error e = sysError("write", tmp);
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = sysError("rename", path);
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path);
  return {};
}

Result<std::unique_ptr<AppendFile>> AppendFile::openPrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path);
  return std::unique_ptr<AppendFile>(new FdAppendFile(fd));
}

// From here on, output to descriptor 2 is appended to path. dup2 keeps the copy after fd is
// closed. If the file cannot be opened, stderr is left as it was.
void redirectStderr(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::dup2(fd, 2);
  ::close(fd);
}

}  // namespace orvik::platform
