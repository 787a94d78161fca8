// The error a failed POSIX call leaves, worded the same by every host file.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// "OP PATH: reason"; a missing file is marked as such so callers can tell it.
inline Error sysError(const std::string& op, const std::string& path, int e = errno) {
  return Error(op + " " + path + ": " + std::strerror(e), e == ENOENT);
}

}  // namespace orvik::platform
