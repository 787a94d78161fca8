// Removes a folder with everything in it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// Links inside (symbolic links, junctions) are removed, never followed. A
// missing folder is no error.
Status removeTree(const std::string& path);

// removeTree, tried up to five times with waits of 200, 400, 600 and 800 ms
// between the tries: a file in it may still be open for a moment after a
// program ended (a process it started, ended with it, lets go of its files
// late). The last try's error when all fail.
Status removeTreePatiently(const std::string& path, const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace orvik::platform
