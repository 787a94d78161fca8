// One MRP-K/S command-line run: the private run folder, the command file, the
// program inside a job object with a time limit, and the collection of what
// it produced. The caller holds the agent's work lock exclusively.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/mrp/mrp.h"
#include "exchange/mrp/mrp_log.h"
#include "platform/job_process.h"

namespace orvik {

inline constexpr std::int64_t kMRPSizeMax = 41943040;
inline constexpr std::chrono::milliseconds kMRPTimeLimit{300000};
inline constexpr std::string_view kMRPNotStarted = "not started: ";

// What a run asks of the computer. The defaults ask the platform; tests
// replace parts, above all the time limit.
struct MRPRunner {
  std::function<std::optional<std::string>(std::string_view)> env;
  // The command lines of running programs with this image name.
  std::function<Result<std::vector<std::string>>(std::string_view image)> commandLines;
  std::function<Result<std::unique_ptr<platform::JobProcess>>(const std::string& commandLine, const std::string& dir)>
      start;
  // 16 lower-case hex digits from the cryptographic random source.
  std::function<std::string()> runId;
  std::function<void(std::chrono::milliseconds)> sleep;
  MRPLogFiles logs;
  std::chrono::milliseconds limit = kMRPTimeLimit;
  MRPRunner();
};

// %LOCALAPPDATA%\Palvendo\mrp-run; an error when LOCALAPPDATA is unset or not absolute.
Result<std::string> mrpBase(const MRPRunner& runner);

// Runs the command once: the reply's Result, Files and Log, or the failure.
// Failures before MRP-K/S started begin with "not started: ".
Result<MRPReply> mrpRun(const std::string& program, const MRPConn& conn, std::string_view password,
                        const MRPRequest& request, const MRPRunner& runner = MRPRunner());

// Whether an mrpks.exe started for a run in `base` still runs; true when
// the processes cannot be listed.
bool mrpRunning(const std::string& base, const MRPRunner& runner);
// Removes what an earlier run left, unless its program still runs.
Status mrpCleanup(const std::string& base, const MRPRunner& runner);
// Removes the base folder, trying five times before it gives up for now.
void mrpRemove(const std::string& base, const MRPRunner& runner);

// The error reported for a run: a failure of an import after MRP-K/S may
// have done something gets the "outcome_unknown: " prefix.
std::optional<Error> mrpOutcome(bool isImport, const std::optional<Error>& error);

}  // namespace orvik
