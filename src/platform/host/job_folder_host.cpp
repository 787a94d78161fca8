#include <ftw.h>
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

Status removeTree(const std::string& path) {
  auto one = [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); };
  if (::nftw(path.c_str(), one, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT)
    return fail("remove " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace orvik::platform
