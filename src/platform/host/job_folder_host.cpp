/*
 * Gives the size in bytes of what a path names, following links, and fails for a folder; a missing
 * path is marked apart from other stat errors.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/job_folder.h"

namespace orvik::platform {

Result<std::uint64_t> regularFileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    return Error("stat " + path + ": " + std::strerror(e), e == ENOENT);
  }
  if (S_ISDIR(st.st_mode)) return fail("read " + path + ": is a folder");
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace orvik::platform
