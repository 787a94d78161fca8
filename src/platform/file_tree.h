// Folders and files of a private working folder: listing with sizes, shared
// reads of a part of a file, new files, and a folder that only its owner may
// use. (platform/job_folder.h removes a whole folder.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

struct DirEntry {
  std::string name;
  // A file on a disk: not a folder, link, device, pipe or other special file.
  bool regular = false;
  std::int64_t size = 0;
};

// The entries of a folder without "." and "..", in the order listed.
Result<std::vector<DirEntry>> listEntries(const std::string& folder);
// A file's size; an error with not_exist when it is missing.
Result<std::int64_t> fileSize(const std::string& path);
// At most `max` bytes from `offset`, opened so that others may go on
// writing, renaming or deleting the file.
Result<std::string> readShared(const std::string& path, std::int64_t offset, std::size_t max);
// Writes a new file that takes its access from its folder; an existing file
// is an error.
Status writeNewFile(const std::string& path, std::string_view data);
// Creates the folder (its parent must exist) so that only the current user
// may use it, it and what it holds; an existing folder gets that access, with
// every inherited entry removed.
Status createOwnerOnlyDir(const std::string& path);

}  // namespace orvik::platform
