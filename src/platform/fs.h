// Files of the per-user data folder. Everything created here is private to
// the user: folders 0700 and files 0600 on host; on Windows a protected DACL
// that grants only the user and SYSTEM.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

// The platform's path separator joined between two parts.
std::string joinPath(std::string_view dir, std::string_view name);

Status createPrivateDirs(const std::string& path);
// The whole file; an error with not_exist set when it is missing.
Result<std::string> readFile(const std::string& path);
// Replaces `path` through a temporary name and a rename.
Status writePrivateFile(const std::string& path, std::string_view data);
Status removeFile(const std::string& path);

// A file opened for appending; each write lands at the end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual void write(std::string_view data) = 0;
  static Result<std::unique_ptr<AppendFile>> openPrivate(const std::string& path);
};

// Sends what the C runtime writes to standard error (and crash reports) into
// the file too, so a crash lands in the log.
void redirectStderr(const std::string& path);

}  // namespace orvik::platform
