// The calling thread's stack, one frame a line, for the log when an
// operation fails in a way nobody planned for.
#pragma once

#include <string>

namespace orvik::platform {

// Frames below the caller; `skip` drops that many more. Each line names the
// module and the offset in it (and the symbol where the platform knows it).
std::string stackTrace(int skip = 0);

}  // namespace orvik::platform
