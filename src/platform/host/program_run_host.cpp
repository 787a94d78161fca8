// Linux cannot run the Windows programs; tests give the job a runner of their own.
#include "platform/program_run.h"

namespace orvik::platform {

ProgramRun runProgram(const std::string&, const std::string&, const std::string&, std::chrono::milliseconds) {
  ProgramRun r;
  r.error = Error("start: programs are not run on this system");
  return r;
}

}  // namespace orvik::platform
