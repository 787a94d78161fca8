// A folder with a stand-in executable, and seams for the update runs whose
// every file step, release answer, wait and start the test decides.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "identity/temp_dir.h"
#include "platform/clock.h"
#include "update/updater.h"

namespace orvik::update::fixture {

// Build of the running executable and the build the fixture's server offers; tests depend on
// kNewer being larger than kRunning.
inline constexpr std::int64_t kRunning = 20261201120000;
inline constexpr std::int64_t kNewer = 20261215080000;
// StepClock's starting time in nanoseconds; tests read check times as offsets from it.
inline constexpr std::int64_t kT0 = 1'765'000'000'000'000'000;

// A clock that never blocks. sleep records the duration, moves now forward by it at once and
// returns whether the token is cancelled, so loops that sleep finish instantly and their sleeps
// can be asserted.
class StepClock final : public platform::Clock {
 public:
  std::int64_t nowNs() override { return now; }
  bool sleep(std::chrono::nanoseconds d, const CancelToken& cancel) override {
    sleeps.push_back(d);
    now += d.count();
    return cancel.cancelled();
  }
  std::int64_t now = kT0;
  std::vector<std::chrono::nanoseconds> sleeps;
};

// The real file steps, failing the ones the test names: a step fails when
// its operation and the base name of its source match.
class FailingFiles final : public UpdateFiles {
 public:
  // Every move is logged by base names before the failure check, so a failed step still shows in
  // log.
  Status move(const std::string& from, const std::string& to) override {
    log.push_back("move " + base(from) + " " + base(to));
    if (fails("move", from)) return fail("rename " + to + ": Access is denied.");
    return systemUpdateFiles().move(from, to);
  }
  Status copy(const std::string& from, const std::string& to) override {
    log.push_back("copy " + base(from) + " " + base(to));
    if (fails("copy", from)) return fail("copy " + to + ": Access is denied.");
    return systemUpdateFiles().copy(from, to);
  }
  // remove and list always pass through to the real steps and never fail here.
  Status remove(const std::string& path) override { return systemUpdateFiles().remove(path); }
  Result<std::vector<std::string>> list(const std::string& folder) override {
    return systemUpdateFiles().list(folder);
  }
  static std::string base(const std::string& p) { return std::filesystem::path(p).filename().string(); }
  // A prefix test on the source's base name. The prefix "orvik-mcp.exe" also matches
  // "orvik-mcp.exe.prev" and "orvik-mcp.exe.prev.run.3", so one entry can fail several steps.
  bool fails(const std::string& op, const std::string& from) const {
    for (auto& [o, prefix] : failing)
      if (o == op && base(from).rfind(prefix, 0) == 0) return true;
    return false;
  }
  // (operation, start of the source's base name)
  std::vector<std::pair<std::string, std::string>> failing;
  std::vector<std::string> log;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as "<missing>", which tests compare against to assert that
  // a file is absent.
  if (!in) return "<missing>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spill(const std::string& path, const std::string& text) {
  // Creates or truncates the file; a failure to write is not reported.
  std::ofstream(path, std::ios::binary) << text;
}

// Base names only, sorted, so tests can compare a folder's contents as a set.
inline std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The program's folder and the data folder, one executable that says "old"
// and a server that offers build kNewer.
class UpdateFolder {
 public:
  // The release size of 3 matches the three bytes "new" that the download seam writes.
  UpdateFolder() {
    std::filesystem::create_directories(prog.str());
    std::filesystem::create_directories(data.str());
    spill(exe, "old");
    release.version = "f00dfac";
    release.build = kNewer;
    release.os = "windows";
    release.arch = "386";
    release.file = "orvik-mcp.exe";
    release.size = 3;
    // Each check counts in asked and records the clock time, so tests can see when checks
    // happened; setting offline makes the check fail with the fixture's error instead.
    seams.latest = [this](const Updater&, const CancelToken&) -> Result<Release> {
      ++asked;
      checks.push_back(clock.now);
      if (offline) return fail("Get \"https://updates.test/download/orvik-mcp.json\": offline");
      return release;
    };
    // The download always lands at this fixed name in the program folder, which tests look for to
    // prove the download was removed after a swap or a failed trial.
    seams.download = [this](const Updater& u, const CancelToken&, const Release&) -> Result<std::string> {
      ++downloads;
      std::string path = prog.file(".orvik-mcp-update-424242.exe");
      spill(path, "new");
      return path;
    };
    // The trial records the content of the file it was asked to run; a non-empty trialFails makes
    // it fail with exactly that text.
    seams.runsAs = [this](const CancelToken&, const std::string& path, std::int64_t build) -> Status {
      tried.push_back(slurp(path));
      if (!trialFails.empty()) return fail(trialFails);
      return {};
    };
    seams.runningExe = [this]() -> Result<std::string> { return exe; };
    seams.waitForEnd = [this](unsigned long pid, std::chrono::milliseconds limit) {
      waited.emplace_back(pid, limit);
    };
    // start records its arguments and path for assertions; a non-empty startFails makes it fail
    // with that text.
    seams.start = [this](const std::string& path, const std::vector<std::string>& args) -> Status {
      started.push_back(args);
      startedExe = path;
      if (!startFails.empty()) return fail(startFails);
      return {};
    };
    seams.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    seams.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
    seams.random = [] { return 0.5; };  // jitter factor exactly 1
    seams.clock = &clock;
    seams.files = &files;
    seams.pid = 4321;
  }

  // The record every run uses; tests that need another key or other arguments copy it and change
  // the copy.
  Updater record() const {
    Updater u;
    u.name = "orvik-mcp";
    u.base = "https://updates.test";
    u.build = kRunning;
    u.key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    u.dir = data.str();
    u.args = {"-server", "wss://updates.test/ws"};
    return u;
  }
  // Builds a new UpdateRuns from the record and the seams as they stand at the call.
  UpdateRuns runs() { return UpdateRuns(record(), seams); }
  std::string statePath() const { return update::statePath(data.str(), "orvik-mcp"); }
  UpdateState state() const { return loadState(statePath()); }
  void setState(const UpdateState& s) const { ASSERT_TRUE(saveState(statePath(), s)); }

  orvik::testing::TempDir prog;
  orvik::testing::TempDir data;
  // Initialised after prog because prog is declared first, so prog.file can be used here.
  std::string exe = prog.file("orvik-mcp.exe");
  Release release;
  StepClock clock;
  FailingFiles files;
  UpdateSeams seams;
  std::map<std::string, std::string> env;
  int asked = 0;
  int downloads = 0;
  bool offline = false;
  std::string trialFails;
  std::string startFails;
  std::vector<std::int64_t> checks;
  std::vector<std::string> tried;
  std::vector<std::vector<std::string>> started;
  std::string startedExe;
  std::vector<std::pair<unsigned long, std::chrono::milliseconds>> waited;
  std::vector<std::chrono::milliseconds> pauses;
};

}  // namespace orvik::update::fixture
