// The command file and the command line of one MRP-K/S command-line run.
#pragma once

#include <string>
#include <string_view>

#include "exchange/mrp/mrp.h"

namespace orvik {

// A value escaped as XML text the way the command file writes it: the five
// markup characters and tab, line feed and carriage return as references, and
// every character XML 1.0 does not allow (or byte that is not UTF-8) as U+FFFD.
std::string mrpXmlText(std::string_view value);

// Where a run's files lie; full paths.
struct MRPRunPaths {
  std::string commandFile, resultFile, dataFile;
};

// The whole command file for `request` (UTF-8, CR LF after the declaration
// and after the last element).
std::string mrpCommandFile(const MRPConn& conn, std::string_view password, const MRPRequest& request,
                           const MRPRunPaths& paths);

// "\"program\" /c\"command file\"": no blank between /c and the quoted path,
// no other argument.
std::string mrpCommandLine(std::string_view program, std::string_view commandFile);

}  // namespace orvik
