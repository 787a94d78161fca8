// Owner-only files written step by step, so that a caller can make the bytes
// durable before it renames the file over an older one, and the renames that
// finish such a write. Creation uses the same private rights as fs.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

class NewFile {
 public:
  // Creates `path` (or empties it) for writing, owner-only.
  static Result<std::unique_ptr<NewFile>> create(const std::string& path);
  virtual ~NewFile() = default;  // closes the file if close() was not called
  virtual Status write(std::string_view data) = 0;
  // Forces what was written onto the disk.
  virtual Status flush() = 0;
  virtual Status close() = 0;
};

// Renames `from` over `to` in one step, replacing any older `to`; once it
// returns the rename itself is on the disk.
Status replaceFile(const std::string& from, const std::string& to);
// Renames `from` to `to` only when `to` does not exist yet.
Status moveFileNoReplace(const std::string& from, const std::string& to);

}  // namespace orvik::platform
