/*
 * Drives UpdateRuns through the fixture's seams across the whole update cycle. update checks the
 * server, downloads, tries and swaps in a newer build while keeping the previous one. begin runs
 * at start: it counts starts of an unconfirmed build, rolls back on the fourth and clears
 * leftovers, and connected confirms the pending build. restartArgs and atStart restart into the
 * new build, and loop schedules checks hourly with jitter, answers nudges and restarts once the
 * agent allows it. Each step reads the state file its predecessor saved, and most tests advance
 * time through StepClock or a scripted wait instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "standin/release_signing.h"
#include "support/log_capture.h"
#include "update/updater.h"
#include "update/updater_fixture.h"

namespace orvik::update {
namespace {

using namespace std::chrono_literals;
using fixture::kNewer;
using fixture::kRunning;
using fixture::kT0;
using fixture::slurp;
using fixture::spill;
using testing_support::LogCapture;

// Nanoseconds in one minute, used to turn recorded check times into whole minutes after kT0.
constexpr std::int64_t kMinute = 60'000'000'000;

// ---- Update: the steps up to and through the swap ----

TEST(UpdateRuns, ANewerBuildIsDownloadedTriedAndSwappedInKeepingThePreviousOne) {
  fixture::UpdateFolder f;
  LogCapture logs;
  auto runs = f.runs();
  UpdateOutcome out = runs.update(CancelToken());
  ASSERT_FALSE(out.error) << out.error->message;
  EXPECT_TRUE(out.swapped);
  EXPECT_EQ(f.tried, std::vector<std::string>{"new"});
  EXPECT_EQ(slurp(f.exe), "new");
  EXPECT_EQ(slurp(f.exe + ".prev"), "old");
  // The download file from the fixture's seam must be gone once it has been moved in.
  EXPECT_EQ(slurp(f.prog.file(".orvik-mcp-update-424242.exe")), "<missing>");
  UpdateState s = f.state();
  EXPECT_EQ(s.from, kRunning);
  EXPECT_EQ(s.to, kNewer);
  EXPECT_EQ(s.prev, f.exe + ".prev");
  EXPECT_EQ(s.exe, f.exe);
  // A fresh swap has counted no starts yet; begin in the new build does the counting.
  EXPECT_EQ(s.starts, 0);
  EXPECT_EQ(s.lastError, "");
  EXPECT_TRUE(logs.contains("update: 20261201120000 -> 20261215080000 (f00dfac)"));
}

TEST(UpdateRuns, NothingIsFetchedOrInstalledWhenItMustNotBe) {
  struct Case {
    const char* what;
    std::function<void(fixture::UpdateFolder&)> set;
    int asked;  // requests made
  };
  // asked counts only checks that reached the server. The first three cases stop before asking;
  // the last three ask and then decline, because the offered build is skipped or is not newer.
  const Case cases[] = {
      {"a swap is pending", [](auto& f) { f.setState(UpdateState{kRunning, kNewer, f.exe + ".prev", f.exe, 1}); }, 0},
      {"ORVIK_NO_UPDATE=1", [](auto& f) { f.env["ORVIK_NO_UPDATE"] = "1"; }, 0},
      {"the running executable is unknown", [](auto& f) { f.seams.runningExe = [] { return Result<std::string>(fail("gone")); }; }, 0},
      {"the build is in Skip", [](auto& f) { f.setState(UpdateState{.skip = {kNewer}}); }, 1},
      {"the same build", [](auto& f) { f.release.build = kRunning; }, 1},
      {"an older build, signed all the same", [](auto& f) { f.release.build = kRunning - 1; }, 1},
  };
  for (const Case& c : cases) {
    fixture::UpdateFolder f;
    c.set(f);
    // The state must come out byte for byte unchanged, including in cases where no state file
    // exists.
    UpdateState before = f.state();
    auto runs = f.runs();
    UpdateOutcome out = runs.update(CancelToken());
    EXPECT_FALSE(out.swapped) << c.what;
    EXPECT_FALSE(out.error) << c.what;
    EXPECT_EQ(f.asked, c.asked) << c.what;
    EXPECT_EQ(f.downloads, 0) << c.what;
    EXPECT_EQ(slurp(f.exe), "old") << c.what;
    EXPECT_EQ(stateText(f.state()), stateText(before)) << c.what;
  }
  // Any other value of the variable leaves updates on.
  fixture::UpdateFolder f;
  // Only the exact value 1 turns updates off.
  f.env["ORVIK_NO_UPDATE"] = "true";
  EXPECT_TRUE(f.runs().enabled());
}

// A replayed manifest of this build or an older one passes every check of
// its signature, and is still never installed.
TEST(UpdateRuns, AValidlySignedReleaseThatIsNotNewerIsNeverInstalled) {
  auto seed = releasesigning::readSeed(ORVIK_TEST_DATA "/release/test-only-release-key.txt");
  ASSERT_TRUE(seed) << seed.error().message;
  // Each build is signed with the test seed and verified for real inside latest; only kNewer may
  // lead to a download and a swap.
  for (std::int64_t build : {kRunning - 1, kRunning, kNewer}) {
    fixture::UpdateFolder f;
    std::string manifest = "{\"version\":\"v\",\"build\":" + std::to_string(build) +
                           ",\"os\":\"windows\",\"arch\":\"386\",\"file\":\"orvik-mcp.exe\",\"size\":3,"
                           "\"sha256\":\"" + std::string(64, 'a') + "\"}";
    std::string sig = releasesigning::signatureText(*seed, "orvik-mcp.exe", manifest);
    bool verified = false;
    f.seams.latest = [&](const Updater& u, const CancelToken&) {
      auto r = verifyRelease(manifest, sig, u.key, kPlatform, "orvik-mcp.exe");
      verified = r.has_value();
      return r;
    };
    Updater u = f.record();
    // verified is expected to be true with the built-in key, so signatures made from the test seed
    // pass under it.
    u.key = std::string(builtInReleaseKey());
    UpdateOutcome out = UpdateRuns(u, f.seams).update(CancelToken());
    EXPECT_TRUE(verified) << build;
    EXPECT_FALSE(out.error) << build;
    EXPECT_EQ(f.downloads, build == kNewer ? 1 : 0) << build;
    EXPECT_EQ(out.swapped, build == kNewer) << build;
  }
}

// An offline check returns the seam's error. A failed trial returns the trial's text and leaves
// only the original executable and no pending swap.
TEST(UpdateRuns, AFailedCheckOrTrialChangesNothingButTheRemovedDownload) {
  fixture::UpdateFolder offline;
  offline.offline = true;
  UpdateOutcome out = offline.runs().update(CancelToken());
  ASSERT_TRUE(out.error);
  EXPECT_NE(out.error->message.find("offline"), std::string::npos);

  fixture::UpdateFolder f;
  f.trialFails = "the new file does not start: exit status 1";
  out = f.runs().update(CancelToken());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message, f.trialFails);
  EXPECT_FALSE(out.swapped);
  // The set proves that the download was removed and that no .prev copy was left behind.
  EXPECT_EQ(fixture::namesIn(f.prog.str()), std::set<std::string>{"orvik-mcp.exe"});
  EXPECT_EQ(slurp(f.exe), "old");
  EXPECT_EQ(f.state().to, 0);
}

// Every file step of the swap failing in turn: each time an executable that
// runs the previous build stays at its name, the download is gone, and the
// state says no swap is pending and why.
TEST(UpdateRuns, ASwapFailingAtAnyStepLeavesThePreviousBuildAtItsName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> failing;
  };
  // Each case names the base-name prefixes to fail: copying the running file, moving it aside, or
  // moving the download in. The last case also fails moving the aside file, named
  // orvik-mcp.exe.prev.run., back. Because matching is by prefix, the second case also fails moves
  // of files whose names start with orvik-mcp.exe.prev.
  const Case cases[] = {
      {"copying the previous build", {{"copy", "orvik-mcp.exe"}}},
      {"moving the running file aside", {{"move", "orvik-mcp.exe"}}},
      {"moving the download in", {{"move", ".orvik-mcp-update-"}}},
      {"moving the download in and the running file back", {{"move", ".orvik-mcp-update-"}, {"move", "orvik-mcp.exe.prev.run."}}},
  };
  for (const Case& c : cases) {
    fixture::UpdateFolder f;
    f.files.failing = c.failing;
    UpdateOutcome out = f.runs().update(CancelToken());
    EXPECT_FALSE(out.swapped) << c.what;
    ASSERT_TRUE(out.error) << c.what;
    // Every swap failure is reported with the "swap: " prefix, and that same text is saved as
    // LastError.
    EXPECT_EQ(out.error->message.rfind("swap: ", 0), 0u) << c.what << ": " << out.error->message;
    EXPECT_EQ(slurp(f.exe), "old") << c.what;
    EXPECT_FALSE(std::filesystem::exists(f.prog.file(".orvik-mcp-update-424242.exe"))) << c.what;
    UpdateState s = f.state();
    EXPECT_EQ(s.to, 0) << c.what;
    EXPECT_EQ(s.prev, "") << c.what;
    EXPECT_EQ(s.lastError, out.error->message) << c.what;
    EXPECT_EQ(s.from, kRunning) << c.what;
    // Each failing step was tried five times, a second apart.
    EXPECT_GE(f.pauses.size(), 4u) << c.what;
    for (auto p : f.pauses) EXPECT_EQ(p, 1000ms) << c.what;
  }
}

TEST(UpdateRuns, ARenameThatFailsForAMomentIsTriedAgain) {
  fixture::UpdateFolder f;
  // Flaky fails the first three moves, whichever they are, and passes every later one to the real
  // step.
  int failures = 3;
  struct Flaky final : UpdateFiles {
    int& left;
    explicit Flaky(int& n) : left(n) {}
    Status move(const std::string& a, const std::string& b) override {
      if (left-- > 0) return fail("rename: sharing violation");
      return systemUpdateFiles().move(a, b);
    }
    Status copy(const std::string& a, const std::string& b) override { return systemUpdateFiles().copy(a, b); }
    Status remove(const std::string& p) override { return systemUpdateFiles().remove(p); }
    Result<std::vector<std::string>> list(const std::string& d) override { return systemUpdateFiles().list(d); }
  } flaky(failures);
  f.seams.files = &flaky;
  UpdateOutcome out = f.runs().update(CancelToken());
  EXPECT_TRUE(out.swapped);
  // Three failures cost exactly three one-second pauses, and the swap still completes.
  EXPECT_EQ(f.pauses, (std::vector<std::chrono::milliseconds>{1s, 1s, 1s}));
  EXPECT_EQ(slurp(f.exe), "new");
}

// ---- Begin: a pending swap at start ----

TEST(UpdateRuns, BeginCountsStartsOfAnUnconfirmedBuildAndRollsBackAtTheFourth) {
  fixture::UpdateFolder f;
  LogCapture logs;
  spill(f.exe, "new");
  spill(f.exe + ".prev", "old");
  // The state as the new build sees it after a swap: it is the To build, Prev holds the old file,
  // and Starts is zero.
  f.setState(UpdateState{kRunning - 5, kRunning, f.exe + ".prev", f.exe, 0});
  for (int start = 1; start <= 3; ++start) {
    // begin returns false for starts one to three, which only raise the count, and true on the
    // fourth, once it has started the restored build.
    EXPECT_FALSE(f.runs().begin(0)) << start;
    EXPECT_EQ(f.state().starts, start);
    EXPECT_EQ(slurp(f.exe + ".prev"), "old");
  }
  EXPECT_TRUE(f.started.empty());
  EXPECT_TRUE(f.runs().begin(0));  // the fourth start
  EXPECT_EQ(slurp(f.exe), "old");
  UpdateState s = f.state();
  EXPECT_EQ(s.to, 0);
  EXPECT_EQ(s.prev, "");
  EXPECT_EQ(s.starts, 0);
  // The build that failed to connect goes into Skip, so later update runs decline it, as the Skip
  // case above shows.
  EXPECT_EQ(s.skip, std::vector<std::int64_t>{kRunning});
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.startedExe, f.exe);
  EXPECT_EQ(f.started[0][0], "--after-update");
  // The restart passes this process's pid from the seams, which the restored build's begin waits
  // for.
  EXPECT_EQ(f.started[0][1], "4321");
  // The build the log goes back to is From, kRunning - 5.
  EXPECT_TRUE(logs.contains("update: build 20261201120000 did not connect in 3 starts: back to 20261201119995"));
  // The rolled-back build is kept aside until the next start cleans up.
  bool failedKept = false;
  for (auto& n : fixture::namesIn(f.prog.str())) failedKept |= n.rfind("orvik-mcp.exe.failed.", 0) == 0;
  EXPECT_TRUE(failedKept);
}

TEST(UpdateRuns, ARollBackThatCannotRestoreKeepsTheFailedBuildRunnable) {
  fixture::UpdateFolder f;
  spill(f.exe, "new");
  spill(f.exe + ".prev", "old");
  // Starts is already 3, so this begin is the fourth start and attempts the roll-back.
  f.setState(UpdateState{kRunning - 5, kRunning, f.exe + ".prev", f.exe, 3});
  // Failing every move whose source starts with orvik-mcp.exe.prev blocks putting the old file
  // back.
  f.files.failing = {{"move", "orvik-mcp.exe.prev"}};
  EXPECT_FALSE(f.runs().begin(0));
  EXPECT_EQ(slurp(f.exe), "new");
  EXPECT_EQ(slurp(f.exe + ".prev"), "old");
  UpdateState s = f.state();
  EXPECT_EQ(s.to, kRunning);
  // The count still reaches four and To is kept, with the restore error recorded under a "restore:
  // " prefix.
  EXPECT_EQ(s.starts, 4);
  EXPECT_EQ(s.lastError.rfind("restore: ", 0), 0u) << s.lastError;
  EXPECT_TRUE(f.started.empty());
}

TEST(UpdateRuns, BeginSettlesWhatAnEarlierRunLeft) {
  // A swap that never took effect: this build began it and still runs.
  {
    fixture::UpdateFolder f;
    LogCapture logs;
    // From is the running build, so the swap it began never replaced it; begin clears the pending
    // fields and the stale .prev file but keeps Skip.
    f.setState(UpdateState{kRunning, kNewer, f.exe + ".prev", f.exe, 0, {11}, "x"});
    spill(f.exe + ".prev", "old");
    EXPECT_FALSE(f.runs().begin(0));
    UpdateState s = f.state();
    EXPECT_EQ(s.to, 0);
    EXPECT_EQ(s.prev, "");
    EXPECT_EQ(s.skip, std::vector<std::int64_t>{11});
    EXPECT_TRUE(logs.contains("update: the swap to 20261215080000 did not happen"));
    EXPECT_FALSE(std::filesystem::exists(f.exe + ".prev"));
  }
  // Leftovers go, the kept previous executable and other files stay.
  {
    fixture::UpdateFolder f;
    f.setState(UpdateState{kRunning - 5, kRunning, f.exe + ".prev.1765000000", f.exe, 0});
    // Download leftovers match their name in any case but only with an .exe ending. The .failed.,
    // plain .prev and .prev.run. files go, while the Prev named in the state stays.
    for (const char* n : {".orvik-mcp-update-1.exe", ".ORVIK-MCP-UPDATE-22.EXE", "orvik-mcp.exe.failed.17", "orvik-mcp.exe.prev",
                          "orvik-mcp.exe.prev.1765000000", "orvik-mcp.exe.prev.run.3", "notes.txt", ".orvik-mcp-update-1.txt"})
      spill(f.prog.file(n), "x");
    EXPECT_FALSE(f.runs().begin(0));
    EXPECT_EQ(fixture::namesIn(f.prog.str()), (std::set<std::string>{"orvik-mcp.exe", "orvik-mcp.exe.prev.1765000000",
                                                                     "notes.txt", ".orvik-mcp-update-1.txt"}));
  }
  // A state of a copy elsewhere: only the leftovers here go; the state stays.
  {
    fixture::UpdateFolder f;
    // Exe names another folder, so the state belongs to another copy; begin leaves it as it is but
    // still removes this folder's .prev file.
    UpdateState other{kRunning - 5, kRunning, "D:\\other\\orvik-mcp.exe.prev", "D:\\other\\orvik-mcp.exe", 3};
    f.setState(other);
    spill(f.exe + ".prev", "old");
    EXPECT_FALSE(f.runs().begin(0));
    EXPECT_EQ(stateText(f.state()), stateText(other));
    EXPECT_EQ(fixture::namesIn(f.prog.str()), std::set<std::string>{"orvik-mcp.exe"});
  }
  // The process that updated this one is waited for, 15 seconds at most.
  {
    fixture::UpdateFolder f;
    // A non-zero pid is waited for once; pid 0 skips the wait, as the second begin shows.
    EXPECT_FALSE(f.runs().begin(987));
    ASSERT_EQ(f.waited.size(), 1u);
    EXPECT_EQ(f.waited[0].first, 987u);
    EXPECT_EQ(f.waited[0].second, 15000ms);
    EXPECT_FALSE(f.runs().begin(0));
    EXPECT_EQ(f.waited.size(), 1u);
  }
}

// ---- Connected ----

TEST(UpdateRuns, ConnectedConfirmsOnlyThePendingBuildOfThisExecutable) {
  fixture::UpdateFolder f;
  LogCapture logs;
  spill(f.exe + ".prev", "old");
  // To is one past the running build, so this executable is not the one pending.
  UpdateState other{kRunning - 5, kRunning + 1, f.exe + ".prev", f.exe, 1};
  f.setState(other);
  f.runs().connected();
  EXPECT_EQ(stateText(f.state()), stateText(other));  // another build is pending

  // Same build but Exe names another path, so this is left unchanged as well.
  UpdateState elsewhere{kRunning - 5, kRunning, f.exe + ".prev", "D:\\other\\orvik-mcp.exe", 1};
  f.setState(elsewhere);
  f.runs().connected();
  EXPECT_EQ(stateText(f.state()), stateText(elsewhere));

  // Build and executable both match, so connected clears the pending fields, Starts and LastError,
  // keeps Skip and deletes the kept previous file.
  f.setState(UpdateState{kRunning - 5, kRunning, f.exe + ".prev", f.exe, 2, {9}, "swap: earlier"});
  f.runs().connected();
  UpdateState s = f.state();
  EXPECT_EQ(s.to, 0);
  EXPECT_EQ(s.prev, "");
  EXPECT_EQ(s.starts, 0);
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(s.skip, std::vector<std::int64_t>{9});
  EXPECT_FALSE(std::filesystem::exists(f.exe + ".prev"));
  EXPECT_TRUE(logs.contains("update: build 20261201120000 works"));
}

TEST(UpdateRuns, ConnectedWakesTheLoopOnceHoweverOftenItCame) {
  fixture::UpdateFolder f;
  f.offline = true;
  auto runs = f.runs();
  // Two confirmations arrive before the loop has started.
  runs.connected();
  runs.connected();
  // The first wake-up finds the agent busy; a second one kept in the queue
  // would ask again at once, a dropped one leaves the loop waiting.
  std::atomic<int> idleCalls{0};
  CancelToken stop;
  std::thread loop([&] {
    // idle reports one minute each time, and paused reports success without running the restart.
    runs.loop(stop, [&] { return ++idleCalls, std::chrono::nanoseconds(1min); },
              [](const std::function<void()>&) { return true; }, [] {});
  });
  std::this_thread::sleep_for(200ms);
  stop.cancel();
  loop.join();
  // A single idle query in 200 ms of real time shows the two wake-ups were merged; asked stays
  // zero because the busy answer put the check off.
  EXPECT_EQ(idleCalls.load(), 1);
  EXPECT_EQ(f.asked, 0);
}

// ---- The restart ----

TEST(UpdateRuns, TheRestartArgumentsLeaveOutTheOldAfterUpdate) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // The old after-update flag is dropped in every form: one or two dashes or none, with =value,
  // with a following value, or bare at the end. A new --after-update with the fixture's pid always
  // comes first.
  const Case cases[] = {
      {{"-after-update", "123", "-server", "x"}, {"--after-update", "4321", "-server", "x"}},
      {{"--after-update=5", "--exe", "Pohoda.exe"}, {"--after-update", "4321", "--exe", "Pohoda.exe"}},
      {{"-server=x", "after-update", "7", "-autostart=false"}, {"--after-update", "4321", "-server=x", "-autostart=false"}},
      {{"-server", "x", "-after-update"}, {"--after-update", "4321", "-server", "x"}},
      {{}, {"--after-update", "4321"}},
  };
  for (const Case& c : cases) {
    fixture::UpdateFolder f;
    Updater u = f.record();
    u.args = c.args;
    EXPECT_EQ(UpdateRuns(u, f.seams).restartArgs(), c.want);
  }
}

TEST(UpdateRuns, AtStartRestartsIntoTheNewBuildOrGoesOnWithThisOne) {
  fixture::UpdateFolder f;
  // atStart runs an update and, when it swapped, starts the executable with restartArgs and
  // returns true.
  EXPECT_TRUE(f.runs().atStart());
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0], (std::vector<std::string>{"--after-update", "4321", "-server", "wss://updates.test/ws"}));

  fixture::UpdateFolder cannot;
  LogCapture logs;
  cannot.startFails = "start: no such file";
  EXPECT_FALSE(cannot.runs().atStart());
  // A failed start is logged, and atStart returns false so this build goes on.
  EXPECT_TRUE(logs.contains("update: restart: start: no such file"));

  fixture::UpdateFolder offline;
  offline.offline = true;
  EXPECT_FALSE(offline.runs().atStart());
  EXPECT_TRUE(logs.contains("update: Get \"https://updates.test/download/orvik-mcp.json\": offline; starting this build"));
}

// ---- Loop: when it checks ----

// A scripted wait: nudges and the end at given times; otherwise the clock
// jumps to the deadline.
struct Script {
  fixture::StepClock& clock;
  std::vector<std::int64_t> nudges;  // times, ascending
  std::int64_t end;                   // cancelled at the first wait past this
  std::vector<std::int64_t> deadlines;
  size_t i = 0;
  // A nudge counts when it falls at or before the deadline being waited for; the clock then moves
  // to the nudge time, never backwards.
  Wake operator()(std::int64_t deadline, const CancelToken&) {
    deadlines.push_back(deadline);
    if (i < nudges.size() && nudges[i] <= deadline) {
      clock.now = std::max(clock.now, nudges[i++]);
      return Wake::kNudged;
    }
    // A deadline past end reports cancellation, which makes loop return.
    if (deadline > end) return Wake::kCancelled;
    clock.now = deadline;
    return Wake::kTime;
  }
};

// Runs loop offline under a Script and returns each check's time as whole minutes after kT0.
// Offline checks never swap, so the loop keeps scheduling checks.
std::vector<std::int64_t> checksWith(fixture::UpdateFolder& f, std::vector<std::int64_t> nudges, std::int64_t end,
                                     std::function<std::chrono::nanoseconds()> idle) {
  f.offline = true;
  auto script = std::make_shared<Script>(Script{f.clock, std::move(nudges), end});
  f.seams.wait = [script](std::int64_t d, const CancelToken& c) { return (*script)(d, c); };
  UpdateRuns runs = f.runs();
  // paused runs its function at once and reports that it did.
  runs.loop(CancelToken(), idle, [](const std::function<void()>& fn) { return fn(), true; }, [] {});
  std::vector<std::int64_t> at;
  for (auto t : f.checks) at.push_back((t - kT0) / kMinute);
  return at;
}

TEST(UpdateLoop, ChecksHourlyAndANudgeNoSoonerThanFiveMinutesAfterTheLastCheck) {
  auto idleLong = [] { return std::chrono::nanoseconds(1h); };
  {
    fixture::UpdateFolder f;  // no nudge: every hour
    // With a jitter factor of 1 the first check comes after one hour, then every hour; the wait
    // past 190 minutes ends the run.
    EXPECT_EQ(checksWith(f, {}, kT0 + 190 * kMinute, idleLong), (std::vector<std::int64_t>{60, 120, 180}));
  }
  {
    fixture::UpdateFolder f;  // a nudge 1 minute after a check: 5 minutes after it
    // The nudge at 61 comes within five minutes of the check at 60, so the check waits until 65.
    EXPECT_EQ(checksWith(f, {kT0 + 61 * kMinute}, kT0 + 100 * kMinute, idleLong),
              (std::vector<std::int64_t>{60, 65}));
  }
  {
    fixture::UpdateFolder f;  // a nudge 10 minutes after a check: at once
    EXPECT_EQ(checksWith(f, {kT0 + 70 * kMinute}, kT0 + 100 * kMinute, idleLong),
              (std::vector<std::int64_t>{60, 70}));
  }
  {
    fixture::UpdateFolder f;  // busy: each time 5 minutes on, until idle
    int asked = 0;
    auto busyTwice = [&asked] { return ++asked <= 2 ? std::chrono::nanoseconds(1min) : std::chrono::nanoseconds(5min); };
    // idle answers one minute twice, so the check at 60 moves to 65 and then to 70. At 70 it
    // answers five minutes and the check runs; the end at 100 comes before the next hour.
    EXPECT_EQ(checksWith(f, {}, kT0 + 100 * kMinute, busyTwice), (std::vector<std::int64_t>{70}));
  }
}

TEST(UpdateLoop, ABusyAgentIsAskedAgainEveryFiveSecondsBeforeTheRestart) {
  fixture::UpdateFolder f;
  auto script = std::make_shared<Script>(Script{f.clock, {}, kT0 + 200 * kMinute});
  f.seams.wait = [script](std::int64_t d, const CancelToken& c) { return (*script)(d, c); };
  int asked = 0, quits = 0;
  std::vector<std::int64_t> askedAt;
  auto paused = [&](const std::function<void()>& fn) {
    askedAt.push_back(f.clock.now);
    // paused declines three times and runs the restart on its fourth call.
    if (++asked < 4) return false;
    fn();
    return true;
  };
  f.runs().loop(CancelToken(), [] { return std::chrono::nanoseconds(1h); }, paused, [&] { ++quits; });
  EXPECT_EQ(askedAt.size(), 4u);
  // Each new query comes five seconds after the one before, slept on StepClock rather than through
  // the wait seam.
  for (size_t i = 1; i < askedAt.size(); ++i) EXPECT_EQ(askedAt[i] - askedAt[i - 1], 5'000'000'000) << i;
  EXPECT_EQ(f.clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s, 5s, 5s}));
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(f.checks.size(), 1u);  // the loop ended with the restart
}

TEST(UpdateLoop, ARestartThatCannotStartIsLoggedAndTheLoopGoesOn) {
  fixture::UpdateFolder f;
  LogCapture logs;
  f.startFails = "start: access denied";
  auto script = std::make_shared<Script>(Script{f.clock, {}, kT0 + 150 * kMinute});
  f.seams.wait = [script](std::int64_t d, const CancelToken& c) { return (*script)(d, c); };
  int quits = 0;
  f.runs().loop(CancelToken(), [] { return std::chrono::nanoseconds(1h); },
                [](const std::function<void()>& fn) { return fn(), true; }, [&] { ++quits; });
  // quit is called only after a successful start.
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(logs.contains("update: restart: start: access denied"));
  // The swap is pending now, so the next hour asks nothing.
  EXPECT_EQ(f.checks.size(), 1u);
  // Three waits: to the first check at 60, to 120 where nothing is asked, and to 180, past the
  // end, which cancels.
  EXPECT_EQ(script->deadlines.size(), 3u);
}

TEST(UpdateLoop, JitterSpreadsTheIntervalOverFourFifthsToSixFifths) {
  fixture::UpdateFolder f;
  double u = 0;
  f.seams.random = [&u] { return u; };
  UpdateRuns runs = f.runs();
  // u = 0 gives a factor of 0.8, so 60 minutes becomes 48.
  EXPECT_EQ(runs.jitter(1h), std::chrono::nanoseconds(48min));
  u = 0.5;
  EXPECT_EQ(runs.jitter(5min), std::chrono::nanoseconds(5min));
  // The largest u rounds the factor to 1.2 itself, as the formula in
  // doubles does; never more.
  u = 1.0 - 1.0 / 9007199254740992.0;
  EXPECT_LE(runs.jitter(1h), std::chrono::nanoseconds(72min));
  EXPECT_GT(runs.jitter(1h), std::chrono::nanoseconds(72min) - 1us);
  // Cut to whole nanoseconds, not rounded.
  u = 0;
  // 7 × 0.8 = 5.6, truncated to 5.
  EXPECT_EQ(runs.jitter(std::chrono::nanoseconds(7)), std::chrono::nanoseconds(5));
}

TEST(UpdateLoop, CancellationEndsTheRealWait) {
  fixture::UpdateFolder f;
  // The real clock, cancelled right after the thread starts: the loop must return without ever
  // asking the server.
  f.seams.clock = &platform::systemClock();
  UpdateRuns runs = f.runs();
  CancelToken stop;
  std::thread t([&] {
    runs.loop(stop, [] { return std::chrono::nanoseconds(0); }, [](const std::function<void()>&) { return false; }, [] {});
  });
  stop.cancel();
  t.join();
  EXPECT_EQ(f.asked, 0);
}

}  // namespace
}  // namespace orvik::update
