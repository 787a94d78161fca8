/*
 * Reads a file's modification time in nanoseconds and its size through stat, which follows links;
 * the error marks a missing file or missing path element.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/file_stamp.h"

namespace orvik::platform {

Result<FileStamp> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    return Error("stat " + path + ": " + std::strerror(e), e == ENOENT || e == ENOTDIR);
  }
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_size)};
}

}  // namespace orvik::platform
