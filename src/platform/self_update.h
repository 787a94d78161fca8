// What the self-update needs of the system: the running executable, the
// process that hands over to it, starting the next copy, and the file steps
// of a swap.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// The full path of the running executable with links resolved.
Result<std::string> runningExecutable();

// Waits up to `limit` for process `pid` to end; at once when it cannot be
// opened (it has ended already, or belongs to someone else).
void waitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit);

// Starts `exe` with `args` and does not wait for it.
Status startDetached(const std::string& exe, const std::vector<std::string>& args);

// Copies a file's bytes over `to` (replacing it) and makes them durable.
Status copyFile(const std::string& from, const std::string& to);

// The names of the files in a folder.
Result<std::vector<std::string>> listFiles(const std::string& folder);

}  // namespace orvik::platform
