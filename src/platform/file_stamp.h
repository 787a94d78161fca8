// A file's modification time and size: enough to tell that it changed
// without reading it.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

struct FileStamp {
  std::int64_t mtimeNs = 0;  // Unix time in nanoseconds
  std::int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// An error with not_exist set when the file is missing.
Result<FileStamp> fileStamp(const std::string& path);

}  // namespace orvik::platform
