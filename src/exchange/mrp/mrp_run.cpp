/*
 * Runs the MRP-K/S program once in a private run folder, giving it a command file and reading back
 * its result and export files. mrpRun finds the base folder through the runner's env hook and
 * refuses to start while an mrpks.exe command line names that base. It then clears the base,
 * creates it with a random-id subfolder, writes the files, and runs the program in a job up to the
 * runner's limit. Afterwards it checks the result, bounds the export size, cleans the result and
 * screens each export for the password, while RemoveAtEnd deletes the base on every return.
 * mrpOutcome relabels import errors whose outcome is unclear.
 */
#include "exchange/mrp/mrp_run.h"

#include <gcrypt.h>

#include <algorithm>
#include <thread>

#include "base/ascii.h"
#include "base/format.h"
#include "base/log.h"
#include "exchange/mrp/mrp_command_file.h"
#include "exchange/mrp/mrp_leaks.h"
#include "text/simple_case.h"
#include "identity/p256.h"
#include "platform/env.h"
#include "platform/file_tree.h"
#include "platform/fs.h"
#include "platform/job_folder.h"
#include "text/winpath.h"

namespace orvik {
namespace {

constexpr std::string_view kOutcomeUnknown = "outcome_unknown: ";
constexpr std::string_view kTimedOut =
    "outcome_unknown: MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a hung "
    "run)";

// Returns 16 lowercase hex characters from 8 strong random bytes, high nibble first, so a byte
// 0xa5 becomes "a5"; initCrypto runs before gcrypt is asked for randomness.
std::string randomRunId() {
  initCrypto();
  unsigned char bytes[8];
  gcry_randomize(bytes, sizeof bytes, GCRY_STRONG_RANDOM);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The kMRPNotStarted prefix is what mrpOutcome looks for to leave such errors unchanged.
Unexpected notStarted(std::string_view cause) { return fail(std::string(kMRPNotStarted) + std::string(cause)); }

// Paths are built with the platform's separator so that the host build can
// run the whole collection over a real folder.
std::string folderOf(const std::string& path) {
  // Either separator counts, so "C:\a\b" gives "C:\a" and "/x/y" gives "/x"; a name with no
  // separator gives an empty string.
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Accepts a Windows absolute path or one starting with '/', so host paths also pass.
bool absolutePath(std::string_view p) { return winpath::isAbs(p) || (!p.empty() && p.front() == '/'); }

// Removes the base folder on every way out of the run.
struct RemoveAtEnd {
  // Both members are references, so the base string and runner must outlive the guard, as they do
  // inside mrpRun.
  const std::string& base;
  const MRPRunner& runner;
  ~RemoveAtEnd() { mrpRemove(base, runner); }
};

struct ProcessEnd {
  bool timedOut = false;
  std::optional<Error> error;  // an exit code other than 0, or the stop at the limit
};

// On timeout the process is terminated and the message shows whole seconds, so a 300000 ms limit
// reads "stopped after 300 seconds"; an unknown or nonzero exit code is also an error, and exit 0
// leaves error empty.
ProcessEnd runToEnd(std::unique_ptr<platform::JobProcess> process, std::chrono::milliseconds limit) {
  ProcessEnd end;
  if (!process->wait(limit)) {
    process->terminate();
    end.timedOut = true;
    end.error = Error(fmt("stopped after %d seconds", limit.count() / 1000));
  } else if (auto code = process->exitCode(); !code) {
    end.error = Error("exit code unknown");
  } else if (*code != 0) {
    end.error = Error(fmt("exit status %d", *code));
  }
  process.reset();  // closes the job: children the program left end here
  return end;
}

// Compared ignoring ASCII case, these names are never taken as exports; export.xml is not among
// them.
bool runOwnFile(std::string_view name) {
  return equalFoldAscii(name, "command.xml") || equalFoldAscii(name, "result.xml") ||
         equalFoldAscii(name, "import.xml");
}

// An error that only the log can explain, else `otherwise`.
Error logReasonOr(const std::string& logText, Error otherwise) {
  // A log containing "----- BEGIN (" never supplies the reason; `otherwise` is returned instead.
  if (logText.find("----- BEGIN (") == std::string::npos) {
    if (auto why = mrpLogWhy(logText)) return *why;
  }
  return otherwise;
}

}  // namespace

// Each member is a replaceable hook; the defaults use the real environment, process listing, job
// start, random id and thread sleep.
MRPRunner::MRPRunner()
    : env(platform::getEnv),
      commandLines(platform::commandLinesOf),
      start(platform::startInJob),
      runId(randomRunId),
      sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

Result<std::string> mrpBase(const MRPRunner& runner) {
  auto local = runner.env("LOCALAPPDATA");
  // A relative value fails the same way as an unset one, since the run folder must be absolute.
  if (!local || !absolutePath(*local)) return fail("LOCALAPPDATA is not set: no folder of this Windows user for the run");
  return platform::joinPath(platform::joinPath(*local, "Palvendo"), "mrp-run");
}

bool mrpRunning(const std::string& base, const MRPRunner& runner) {
  auto lines = runner.commandLines("mrpks.exe");
  // When the process list cannot be read, a run is assumed to be going, so cleanup refuses rather
  // than deleting files in use.
  if (!lines) return true;
  std::string want = lowerText(base);
  for (const auto& line : *lines) {
    if (lowerText(line).find(want) != std::string::npos) return true;
  }
  return false;
}

Status mrpCleanup(const std::string& base, const MRPRunner& runner) {
  // The running check comes first so the folder of a live run is never removed.
  if (mrpRunning(base, runner)) return fail("an earlier run of MRP-K/S started by orvik-mcp still runs: wait until it ends");
  if (auto st = platform::removeTree(base); !st)
    return fail(fmt("the files of an earlier run could not be deleted: %v", st.error()));
  return {};
}

void mrpRemove(const std::string& base, const MRPRunner& runner) {
  // Failure is only logged, since this is called from RemoveAtEnd's destructor.
  if (auto st = platform::removeTreePatiently(base, runner.sleep); !st)
    log::logf("mrp: the run folder could not be deleted now: %v", st.error());
}

Result<MRPReply> mrpRun(const std::string& program, const MRPConn& conn, std::string_view password,
                        const MRPRequest& request, const MRPRunner& runner) {
  auto base = mrpBase(runner);
  if (!base) return notStarted(base.error().message);
  if (auto st = mrpCleanup(*base, runner); !st) return notStarted(st.error().message);

  const std::string id = runner.runId();
  const std::string dir = platform::joinPath(*base, id);
  // The parent is created first, then base, then dir, because each lies inside the one before.
  if (auto st = platform::createPrivateDirs(folderOf(*base)); !st)
    return notStarted(fmt("the run folder: %v", st.error()));
  for (const std::string* folder : {static_cast<const std::string*>(&*base), &dir}) {
    if (auto st = platform::createOwnerOnlyDir(*folder); !st) return notStarted(fmt("the run folder: %v", st.error()));
  }
  // From here every return deletes the whole base, including dir.
  RemoveAtEnd removeAtEnd{*base, runner};

  const bool isImport = mrpImport(request.command) != nullptr;
  MRPRunPaths paths{platform::joinPath(dir, "command.xml"), platform::joinPath(dir, "result.xml"),
                    platform::joinPath(dir, isImport ? "import.xml" : "export.xml")};
  if (isImport) {
    if (auto st = platform::writeNewFile(paths.dataFile, request.data); !st) return notStarted(st.error().message);
  }
  if (auto st = platform::writeNewFile(paths.commandFile, mrpCommandFile(conn, password, request, paths)); !st)
    return notStarted(st.error().message);

  // Log sizes are taken before the start so that only what this run adds is read back.
  MRPLogSizes sizes = mrpLogSizes(runner.logs);
  auto process = runner.start(mrpCommandLine(program, paths.commandFile), folderOf(program));
  if (!process) return notStarted(fmt("MRP-K/S could not be started: %v", process.error()));
  ProcessEnd end = runToEnd(std::move(*process), runner.limit);

  MRPReply reply;
  reply.log = mrpLogFor(mrpLogAdded(sizes, runner.logs), id, password);
  log::logf("mrp: %s ended: %v", request.command, end.error);

  // A reason found in the log is preferred over the generic timeout text.
  if (end.timedOut) return logReasonOr(reply.log, Error(std::string(kTimedOut)));
  auto resultSize = platform::fileSize(paths.resultFile);
  // A missing or empty result file counts as no result even after exit code 0.
  if (!resultSize || *resultSize == 0)
    return logReasonOr(reply.log, Error(fmt("MRP-K/S wrote no result (%v)", end.error)));

  auto entries = platform::listEntries(dir);
  if (!entries) return fail(fmt("MRP-K/S's run folder is not readable: %v", entries.error()));
  // Sorting by name fixes the order of reply.files.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<platform::DirEntry> taken;
  std::int64_t total = *resultSize;
  for (auto& e : *entries) {
    // Counting starts from the result size, so a 100-byte result and two 50-byte exports give a
    // total of 200 to compare with kMRPSizeMax.
    if (!e.regular || runOwnFile(e.name) || !mrpFileName(e.name)) continue;
    total += e.size;
    taken.push_back(std::move(e));
  }
  const Error tooLarge("the export is larger than 40 MiB: narrow the filter");
  if (total > kMRPSizeMax) return tooLarge;

  auto resultFile = platform::readFile(paths.resultFile);
  if (!resultFile) return fail(fmt("MRP-K/S's result file is not readable: %v", resultFile.error()));
  // The size is taken before the move into mrpCleanResult, so the second bound starts from the
  // bytes actually read.
  const auto resultBytes = static_cast<std::int64_t>(resultFile->size());
  auto cleaned = mrpCleanResult(std::move(*resultFile), password, request.command);
  if (!cleaned) return fail(fmt("MRP-K/S's result file is not used: %v", cleaned.error()));
  reply.result = std::move(cleaned->file);
  // For an import, an abnormal end is accepted only when the result code is 1.
  if (isImport && end.error && cleaned->result.code != 1)
    return fail(fmt("MRP-K/S ended abnormally after its result %d (%v)", cleaned->result.code, end.error));

  // Files may still grow after the listing: the bound holds for what is read.
  std::int64_t read = resultBytes;
  for (const auto& e : taken) {
    auto data = platform::readFile(platform::joinPath(dir, e.name));
    if (!data) return fail(fmt("the export %s is not readable: %v", e.name, data.error()));
    read += static_cast<std::int64_t>(data->size());
    if (read > kMRPSizeMax) return tooLarge;
    // One export containing the password rejects the whole reply.
    if (mrpLeaks(*data, password)) return fail(std::string(kMRPLeakText));
    reply.files.push_back(MRPFile{e.name, std::move(*data)});
  }
  return reply;
}

// Export errors and the empty case pass through unchanged, as do errors already marked not
// started, outcome_unknown, or carrying a log reason; any other import error gets the prefix, so
// "exit status 2" becomes "outcome_unknown: exit status 2".
std::optional<Error> mrpOutcome(bool isImport, const std::optional<Error>& error) {
  if (!error || !isImport) return error;
  const std::string& text = error->message;
  if (text.starts_with(kMRPNotStarted) || text.starts_with("outcome_unknown") || mrpLogReason(*error)) return error;
  return Error(std::string(kOutcomeUnknown) + text);
}

}  // namespace orvik
