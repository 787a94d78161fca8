// Finding the installed programs and settling the one in use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_search.h"
#include "platform/registry.h"

namespace orvik::programs {

// What discovery asks of this computer. The defaults ask Windows; tests
// replace each part.
struct Computer {
  platform::FileSearch* files = &platform::systemFiles();
  std::function<std::vector<platform::UninstallEntry>()> uninstallEntries;
  // Image paths of the processes of this Windows session.
  std::function<Result<std::vector<std::string>>()> sessionImages;
  std::function<std::optional<std::string>(std::string_view)> env;
  // The agent's data folder: no program there is ever chosen.
  std::string dataFolder;

  Computer();
};

// The search patterns for installed programs, in the order they are tried.
const std::vector<std::string>& searchPatterns();
// Words of an uninstall entry's display name (in upper case) that mark a
// known maker or program.
const std::vector<std::string>& makerWords();

// The paths that match a pattern without regard to case: "*", "?" and
// "[...]" match within one path element; elements without them are joined
// as they are, whether they exist or not.
std::vector<std::string> globFold(std::string_view pattern, platform::FileSearch& files);
// Where MRP-K/S is usually installed, under ProgramFiles and
// ProgramFiles(x86).
std::vector<std::string> mrpTargets(const Computer& computer);
// The installed programs' executables, each once, sorted by bytes.
std::vector<std::string> discover(const Computer& computer = Computer());
// Whether a program from the path's folder runs in this Windows session.
bool runs(std::string_view path, const Computer& computer = Computer());
// The program to use at start-up, or "": the saved choice (the trimmed
// program.txt) while it still exists and lies outside the data folder, else
// the only program found, else the only one running.
std::string chooseProgram(const std::vector<std::string>& found, std::string_view saved,
                          const Computer& computer = Computer());

// The program in use at start-up: the `exe` option when given (in its UNC
// form), else chooseProgram with the saved choice. A target that `found`
// lacks (without regard to case) is appended to it.
std::string settleProgram(std::vector<std::string>& found, std::string_view exeOption, std::string_view saved,
                          const Computer& computer = Computer());

}  // namespace orvik::programs
