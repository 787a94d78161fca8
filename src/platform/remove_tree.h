// Removes a folder with everything in it.
#pragma once

#include <string>

#include "base/result.h"

namespace orvik::platform {

// Links inside (symbolic links, junctions) are removed, never followed. A
// missing folder is no error.
Status removeTree(const std::string& path);

}  // namespace orvik::platform
