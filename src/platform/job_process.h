// A program started inside a job object that ends every process in it when
// the job is closed, and the command lines of running programs by image name.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

class JobProcess {
 public:
  // Closes the job: every process still in it ends.
  virtual ~JobProcess() = default;
  // Waits at most `limit` for the started process to end; true when it ended.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // Ends the started process (not its children: closing the job does that).
  virtual void terminate() = 0;
  // The exit code once the process has ended.
  virtual std::optional<std::uint32_t> exitCode() = 0;
};

// Starts `commandLine` (given whole) in `workDir`, suspended, puts it into a
// new kill-on-close job, and only then lets it run.
Result<std::unique_ptr<JobProcess>> startInJob(const std::string& commandLine, const std::string& workDir);

// The command lines of the running processes whose image file name is
// `image` (without regard to case); a process whose command line cannot be
// read is left out. An error when the process list cannot be taken.
Result<std::vector<std::string>> commandLinesOf(std::string_view image);

}  // namespace orvik::platform
