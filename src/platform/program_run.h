// Running a program with a command line given as it stands (no quoting
// added), in a working folder, for at most a time limit; past the limit the
// program and whatever it started are killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace orvik::platform {

struct ProgramRun {
  int exitCode = -1;           // -1 when the program never started
  bool timedOut = false;       // the limit ran out and the program was killed
  std::optional<Error> error;  // why it did not start or could not be waited for
};

ProgramRun runProgram(const std::string& exe, const std::string& commandLine, const std::string& folder,
                      std::chrono::milliseconds limit);

}  // namespace orvik::platform
