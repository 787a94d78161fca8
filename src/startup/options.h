// The command line: options with one or two dashes, values after "=" or as
// the next argument, true/false options alone meaning true.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik {

struct Options {
  std::string server;
  std::string exe;
  bool autostart = true;
  bool version = false;
  std::int64_t afterUpdate = 0;
};

struct ParsedOptions {
  enum class Outcome { kRun, kHelp, kBad } outcome = Outcome::kRun;
  Options options;
  std::string error;  // for kBad: what was wrong, printed before the usage
};

// `args` without the program name; `defaultServer` is the build's setting.
ParsedOptions parseOptions(const std::vector<std::string>& args, const std::string& defaultServer);
std::string usageText(const std::string& defaultServer);

}  // namespace orvik
