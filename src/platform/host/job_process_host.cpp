// This system has no job objects and no Windows programs to run in them.
#include "platform/job_process.h"

namespace orvik::platform {

Result<std::unique_ptr<JobProcess>> startInJob(const std::string& commandLine, const std::string& workDir) {
  return fail("programs in job objects run only on Windows");
}

Result<std::vector<std::string>> commandLinesOf(std::string_view image) { return std::vector<std::string>{}; }

}  // namespace orvik::platform
