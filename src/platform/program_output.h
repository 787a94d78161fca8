// Running a program briefly to read what it prints: no window, standard
// output and standard error captured together (up to a bound), a time limit
// and a cancel that both kill it and whatever it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace orvik::platform {

struct ProgramOutput {
  int exitCode = -1;
  bool timedOut = false;  // the limit ran out (or the cancel came) and the program was killed
  std::string output;     // at most the bound's bytes; the rest was read and dropped
};

// Starts `exe` with `args` (each passed as one argument) in `exe`'s folder.
// An error when it cannot be started or waited for.
Result<ProgramOutput> runForOutput(const std::string& exe, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, const CancelToken& cancel,
                                   std::size_t maxOutput = 64 * 1024);

}  // namespace orvik::platform
