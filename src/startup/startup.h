// Start-up: from the command line to the running session.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace orvik {

struct BuildInfo {
  std::string version;  // 7 hex digits of the source revision
  std::string build;    // yyyymmddhhmmss
};

struct StartupIO {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // standard error
};

// The whole run; gives the process exit status (0, 1 after a fatal start-up
// error, 2 after a bad option). Returns when `stop` fires, which a real run
// never does before the process ends.
int runAgent(const std::vector<std::string>& args, const BuildInfo& info, const StartupIO& io,
             const CancelToken& stop);

// "Palvendo" in the folder named by LOCALAPPDATA.
Result<std::string> dataFolderPath();
// "cs" for primary language 5, "sk" for 27, otherwise "en".
std::string languageOf(unsigned short langid);
// Ends every other copy of the agent that runs for this Windows user.
void stopOld();
// The kept choice of program.txt, trimmed; "" when missing or unreadable.
std::string savedProgram(const std::string& path);

}  // namespace orvik
