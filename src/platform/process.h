// Running other programs.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// Starts `program` with `args` and no window (CREATE_NO_WINDOW, hidden) and
// waits for its end; gives its exit status.
Result<int> runHidden(const std::string& program, const std::vector<std::string>& args);

}  // namespace orvik::platform
