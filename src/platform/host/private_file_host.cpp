/*
 * Writes new files that only their owner can read, then moves them into place. NewFile::create
 * opens or truncates the path with mode 0600 and wraps the descriptor in FdNewFile, whose write,
 * flush and close report POSIX errors that name the path. replaceFile and moveFileNoReplace rename
 * the file and then sync its folder, so the new name survives a crash.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_file.h"
#include "platform/host/posix_error.h"

namespace orvik::platform {
namespace {

class FdNewFile final : public NewFile {
 public:
  FdNewFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdNewFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(std::string_view data) override {
    // A partial write goes on with the rest, an interrupted call is retried, and a write of zero
    // bytes counts as failure.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return sysError("write", path_);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Status flush() override {
    if (::fsync(fd_) != 0) return sysError("flush", path_);
    return {};
  }
  Status close() override {
    int fd = fd_;
    // fd_ is cleared before the close, so the destructor never closes the descriptor a second
    // time, even when close fails.
    fd_ = -1;
    if (::close(fd) != 0) return sysError("close", path_);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// A rename is durable once its folder is.
void syncFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  // Examples: name gives ., /name gives /, and a/b/c gives a/b.
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::unique_ptr<NewFile>> NewFile::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path);
  // A file left over from an earlier attempt keeps its old mode through O_CREAT.
  if (::fchmod(fd, 0600) != 0) {
    Error e = sysError("chmod", path);
    ::close(fd);
    return e;
  }
  return std::unique_ptr<NewFile>(new FdNewFile(fd, path));
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysError("rename", to);
  syncFolder(to);
  return {};
}

Status moveFileNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // EEXIST, meaning the target already exists, is reported. Only a file system or kernel without
    // the flag takes the fallback.
    if (errno != EINVAL && errno != ENOSYS) return sysError("rename", to);
    // A file system without the flag: link and unlink never replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return sysError("rename", to);
    ::unlink(from.c_str());
  }
  syncFolder(to);
  return {};
}

}  // namespace orvik::platform
