// Real files on Linux, with Windows text taken as POSIX paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/file_handles.h"
#include "platform/host/posix_error.h"

namespace orvik::platform {
namespace {

std::string posix(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// A link's target that names a server: "//server/share" as POSIX may write
// it, or "\\server\share" as Windows does. Linux has no network paths of
// its own; these stand for them so that the Windows rule is tested here.
bool networkTarget(const std::string& target) { return target.rfind("//", 0) == 0 || target.rfind("\\\\", 0) == 0; }

// Walks `path` one element at a time, reading each symbolic link instead of
// following it, and refuses one that leads to a network path before
// anything is opened there; the last element is read only when the caller
// follows it. A walk that cannot go on (a missing element, a loop) leaves the
// answer to the open itself.
Status refuseNetworkLinks(const std::string& op, const std::string& path, bool followLast) {
  std::string p = posix(path);
  std::string at;  // the folder reached so far, links resolved; "" is the root
  if (p.empty() || p[0] != '/') {
    std::string cwd(4096, '\0');
    if (!::getcwd(cwd.data(), cwd.size())) return {};
    at = cwd.c_str();
    if (at == "/") at.clear();
  }
  std::vector<std::string> todo;  // the elements still to walk, the next one last
  auto push = [&todo](const std::string& rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      if (end > start) parts.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(p);
  int followed = 0;
  while (!todo.empty()) {
    std::string e = std::move(todo.back());
    todo.pop_back();
    if (e == ".") continue;
    if (e == "..") {
      at.resize(at.empty() ? 0 : at.find_last_of('/'));
      continue;
    }
    if (todo.empty() && !followLast) break;
    std::string next = at + "/" + e;
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    std::string target(4096, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
    target.resize(static_cast<size_t>(n));
    if (networkTarget(target))
      return Error(op + " " + path + ": the link " + next + " leads to the network path " + target +
                   ", which is not followed");
    if (++followed > 40) return {};  // as many as Linux itself follows
    if (target[0] == '/') at.clear();
    push(target);
  }
  return {};
}

std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

HandleFacts factsOf(const struct stat& st) {
  HandleFacts f;
  f.dir = S_ISDIR(st.st_mode);
  f.link = S_ISLNK(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.size = f.dir ? 0 : static_cast<std::int64_t>(st.st_size);
  f.modifiedNs = ns(st.st_mtim);
  return f;
}

class FdFile final : public OpenFile {
 public:
  FdFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FdFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<std::string> finalPath() override {
    std::string link = "/proc/self/fd/" + std::to_string(fd_);
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return sysError("final path of", path_);
    if (static_cast<size_t>(n) >= buf.size()) return fail("the path is too long");
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  Result<HandleFacts> facts() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return sysError("stat", path_);
    return factsOf(st);
  }

  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return sysError("read", path_);
    }
  }

  Status seek(std::int64_t offset) override {
    if (::lseek(fd_, offset, SEEK_SET) < 0) return sysError("seek", path_);
    return {};
  }

  Status write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return sysError("write", path_, n == 0 ? EIO : errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status flush() override {
    if (::fsync(fd_) != 0) return sysError("flush", path_);
    return {};
  }

  Status setTimes(std::int64_t modifiedNs) override {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = modifiedNs / 1000000000LL;
    t[0].tv_nsec = t[1].tv_nsec = modifiedNs % 1000000000LL;
    if (::futimens(fd_, t) != 0) return sysError("set times of", path_);
    return {};
  }

  Status setHidden(bool) override { return {}; }  // Linux files carry no hidden mark

  Result<std::vector<HandleFacts>> entries() override {
    int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return sysError("list", path_);
    DIR* d = ::fdopendir(dup);
    if (!d) {
      int e = errno;
      ::close(dup);
      return sysError("list", path_, e);
    }
    std::vector<HandleFacts> out;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st{};
      // An entry gone meanwhile is left out, as a listing taken a moment later would.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      HandleFacts f = factsOf(st);
      f.name = std::move(name);
      out.push_back(std::move(f));
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return sysError("list", path_, err);
    return out;
  }

  Status remove() override {
    // Linux cannot remove through a descriptor: remove the path only while it
    // still names the opened file.
    struct stat mine{}, now{};
    std::string p = posix(path_);
    if (::fstat(fd_, &mine) != 0 || ::lstat(p.c_str(), &now) != 0) return sysError("remove", path_);
    if (mine.st_dev != now.st_dev || mine.st_ino != now.st_ino) return sysError("remove", path_, ESTALE);
    int rc = S_ISDIR(now.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    if (rc != 0) return sysError("remove", path_);
    return {};
  }

  Status renameTo(const std::string& to, bool replace) override {
    std::string from = posix(path_), target = posix(to);
    int rc = replace ? ::rename(from.c_str(), target.c_str())
                     : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0) return sysError("rename " + path_ + " to", to);
    path_ = to;
    return {};
  }

  Status close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return sysError("close", path_);
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class HostFileHandles final : public FileHandles {
 public:
  Result<std::unique_ptr<OpenFile>> open(const std::string& path, OpenFor how) override {
    if (path.empty() || path.find('\0') != std::string::npos) return sysError("open", path, EINVAL);
    if (auto st = refuseNetworkLinks("open", path, how != OpenFor::removal); !st) return st.error();
    int flags = O_CLOEXEC;
    switch (how) {
      case OpenFor::read: flags |= O_RDONLY; break;
      case OpenFor::facts: flags |= O_PATH; break;
      case OpenFor::folder: flags |= O_RDONLY | O_DIRECTORY; break;
      case OpenFor::removal: flags |= O_PATH | O_NOFOLLOW; break;
    }
    int fd = ::open(posix(path).c_str(), flags);
    if (fd < 0) return sysError("open", path);
    return std::unique_ptr<OpenFile>(new FdFile(fd, path));
  }

  Result<std::unique_ptr<OpenFile>> createNew(const std::string& path) override {
    if (path.empty() || path.find('\0') != std::string::npos) return sysError("create", path, EINVAL);
    if (auto st = refuseNetworkLinks("create", path, false); !st) return st.error();
    int fd = ::open(posix(path).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return sysError("create", path);
    return std::unique_ptr<OpenFile>(new FdFile(fd, path));
  }

  Result<HandleFacts> linkFacts(const std::string& path) override {
    if (auto refused = refuseNetworkLinks("lstat", path, false); !refused) return refused.error();
    struct stat st{};
    if (::lstat(posix(path).c_str(), &st) != 0) return sysError("lstat", path);
    return factsOf(st);
  }

  Status makeFolder(const std::string& path) override {
    if (auto st = refuseNetworkLinks("mkdir", path, false); !st) return st.error();
    if (::mkdir(posix(path).c_str(), 0755) != 0) return sysError("mkdir", path);
    return {};
  }

  std::int32_t zoneOffset(std::int64_t unixSeconds) override {
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm local{};
    if (!::localtime_r(&t, &local)) return 0;
    return static_cast<std::int32_t>(local.tm_gmtoff);
  }
};

}  // namespace

FileHandles& systemFileHandles() {
  static HostFileHandles handles;
  return handles;
}

}  // namespace orvik::platform
