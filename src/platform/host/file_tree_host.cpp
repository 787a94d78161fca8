/*
 * Lists folders, reads sizes and byte ranges, and creates files and folders with POSIX calls,
 * turning failures into Error values built from errno. Each function opens and closes its own
 * descriptor, and no state is kept between calls. The error's flag is set only for ENOENT, so
 * callers can tell a missing path from other failures.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_tree.h"
#include "platform/fs.h"

namespace orvik::platform {
namespace {

// code defaults to errno as it stands at the call, so callers that make another system call first,
// such as close, save errno beforehand and pass it in.
Error posixError(const std::string& op, const std::string& path, int code = errno) {
  return Error(op + " " + path + ": " + std::strerror(code), code == ENOENT);
}

}  // namespace

Result<std::vector<DirEntry>> listEntries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return posixError("list", folder);
  std::vector<DirEntry> out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name};
    struct stat st {};
    // lstat does not follow links, so a link is never reported as regular; if lstat fails, the
    // entry keeps the values it was built with and is still listed.
    if (lstat(joinPath(folder, name).c_str(), &st) == 0) {
      entry.regular = S_ISREG(st.st_mode);
      entry.size = st.st_size;
    }
    out.push_back(std::move(entry));
  }
  closedir(d);
  return out;
}

Result<std::int64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return posixError("stat", path);
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::string> readShared(const std::string& path, std::int64_t offset, std::size_t max) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError("open", path);
  // The buffer starts at max bytes and is cut to what was read: a 100-byte file read at offset 90
  // with max 64 returns 10 bytes, and a read at or past the end returns "".
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    // pread takes an absolute offset, so each pass continues at offset plus the bytes already
    // read, without moving the descriptor's position.
    ssize_t n = pread(fd, out.data() + got, max - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      close(fd);
      return posixError("read", path, code);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

Status writeNewFile(const std::string& path, std::string_view data) {
  // O_EXCL makes the call fail when path already exists, so an existing file is never overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return posixError("create", path);
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = errno;
      close(fd);
      return posixError("write", path, code);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // close can report a delayed write failure, so its result decides success too.
  if (close(fd) != 0) return posixError("write", path);
  return {};
}

Status createOwnerOnlyDir(const std::string& path) {
  // An existing folder is accepted, but its mode is set back to 0700.
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return posixError("mkdir", path);
    if (chmod(path.c_str(), 0700) != 0) return posixError("chmod", path);
  }
  return {};
}

}  // namespace orvik::platform
