// MRP-K/S's own command-line logs after a run: the text they gained, the
// run's own block in it, and the refusals that show MRP-K/S did nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik {

// At most this much is read from each log per run.
inline constexpr std::size_t kMRPLogReadMax = 65536;

// How the logs are found and read; the defaults look under %LOCALAPPDATA%.
struct MRPLogFiles {
  // Every log file that matches now, in the order found.
  std::function<std::vector<std::string>()> find;
  std::function<Result<std::int64_t>(const std::string& path)> size;
  // At most `max` bytes from `offset`, opened so that MRP-K/S may go on writing.
  std::function<Result<std::string>(const std::string& path, std::int64_t offset, std::size_t max)> read;
  MRPLogFiles();
};

// Log path (lower-cased) to its size in bytes.
using MRPLogSizes = std::map<std::string, std::int64_t>;

MRPLogSizes mrpLogSizes(const MRPLogFiles& files = MRPLogFiles());
// What the logs gained since `sizes` were taken, one piece per log, joined by "\n".
std::string mrpLogAdded(const MRPLogSizes& sizes, const MRPLogFiles& files = MRPLogFiles());
// A piece of log as text: Windows-1250, "\r\n" as "\n", trimmed.
std::string mrpLogText(std::string_view bytes);
// The lines of the run's own block, else the lines outside any block; a line
// that holds the password in any form is never part of it.
std::string mrpLogFor(std::string_view text, std::string_view runId, std::string_view password);
// The refusal the log shows, or nothing.
std::optional<Error> mrpLogWhy(std::string_view text);
// Whether `e` is one of mrpLogWhy's refusals.
bool mrpLogReason(const Error& e);
// Lower case without the Czech and Slovak diacritics.
std::string mrpFold(std::string_view text);

}  // namespace orvik
