// The private scratch folders of data-exchange jobs: the size of a file the
// program wrote, checked before it is read, and the removal of a folder with
// everything in it.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/remove_tree.h"

namespace orvik::platform {

// The size of a regular file; an error with not_exist when it is missing,
// and an error when the path is a folder.
Result<std::uint64_t> regularFileSize(const std::string& path);

}  // namespace orvik::platform
