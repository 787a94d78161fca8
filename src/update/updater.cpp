/*
 * Runs the self-update cycle: it checks for a newer signed build, downloads it and test-runs it,
 * swaps it in at the running executable's name and restarts. On later starts it confirms the new
 * build or rolls it back. All outside effects go through UpdateSeams; systemUpdateSeams supplies
 * the real ones. The state file carries a swap across the restart: update saves it before swapIn,
 * begin counts starts of the unconfirmed build, and connected clears it. atStart and loop both
 * drive update, and nudge lets connected wake the loop's wait early.
 */
#include "update/updater.h"

#include <algorithm>
#include <random>
#include <thread>

#include "base/log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/private_file.h"
#include "platform/self_update.h"
#include "text/winpath.h"

namespace orvik::update {
namespace {

// The real file operations behind the UpdateFiles seam, each one a direct call into the platform
// layer.
class SystemUpdateFiles final : public UpdateFiles {
 public:
  Status move(const std::string& from, const std::string& to) override { return platform::replaceFile(from, to); }
  Status copy(const std::string& from, const std::string& to) override { return platform::copyFile(from, to); }
  Status remove(const std::string& path) override { return platform::removeFile(path); }
  Result<std::vector<std::string>> list(const std::string& folder) override { return platform::listFiles(folder); }
};

// 53 bits fill a double's mantissa exactly: every value is a multiple of
// 2^-53 below 1. The jitter only spreads the agents' checks over time, so
// the system's non-blocking source is good enough.
double uniform53() {
  // The mutex keeps concurrent callers off the shared random_device, which is not guaranteed to
  // allow concurrent use.
  static std::mutex mu;
  static std::random_device rd;
  std::lock_guard<std::mutex> l(mu);
  std::uint64_t bits = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  // Two 32-bit draws make 64 bits; shifting out the low 11 leaves 53, and dividing by 2^53 maps
  // them into [0, 1).
  return static_cast<double>(bits >> 11) / 9007199254740992.0;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  // A bare file name has no folder part, so the current folder "." is returned.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  // The prefix is compared with winpath::sameName, the same comparison removeLeftovers uses for
  // whole paths.
  return s.size() >= prefix.size() && winpath::sameName(s.substr(0, prefix.size()), prefix);
}

bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && winpath::sameName(s.substr(s.size() - suffix.size()), suffix);
}

// Nanoseconds to whole seconds as text, e.g. 5'999'999'999 becomes "5"; it tags file names made
// during swaps and roll-backs.
std::string unixSeconds(std::int64_t ns) { return std::to_string(ns / 1'000'000'000); }

}  // namespace

// One instance serves the whole process and is created on first use.
UpdateFiles& systemUpdateFiles() {
  static SystemUpdateFiles files;
  return files;
}

// Each seam is bound to its real implementation; s.pid is read once here and later goes into
// restartArgs.
UpdateSeams systemUpdateSeams() {
  UpdateSeams s;
  s.latest = [](const Updater& u, const CancelToken& c) { return latest(u, c); };
  s.download = [](const Updater& u, const CancelToken& c, const Release& r) { return download(u, c, r); };
  s.runsAs = [](const CancelToken& c, const std::string& path, std::int64_t build) { return runsAs(c, path, build); };
  s.runningExe = [] { return platform::runningExecutable(); };
  s.waitForEnd = [](unsigned long pid, std::chrono::milliseconds limit) { platform::waitForProcessEnd(pid, limit); };
  s.start = [](const std::string& exe, const std::vector<std::string>& args) {
    return platform::startDetached(exe, args);
  };
  s.env = [](std::string_view name) { return platform::getEnv(name); };
  s.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.random = uniform53;
  s.clock = &platform::systemClock();
  s.files = &systemUpdateFiles();
  s.pid = platform::processId();
  return s;
}

UpdateRuns::UpdateRuns(Updater u, UpdateSeams seams) : u_(std::move(u)), seams_(std::move(seams)) {}

// The path is looked up at most once, under exeMu_; after a failed lookup, later calls answer
// nullopt without trying again.
std::optional<std::string> UpdateRuns::exe() {
  std::lock_guard<std::mutex> l(exeMu_);
  if (u_.exe.empty() && !exeTried_) {
    exeTried_ = true;
    if (auto p = seams_.runningExe()) u_.exe = *p;
  }
  if (u_.exe.empty()) return std::nullopt;
  return u_.exe;
}

bool UpdateRuns::enabled() {
  // Updating needs a name, a positive build and a release key; ORVIK_NO_UPDATE turns it off only
  // when set exactly to "1".
  if (u_.name.empty() || u_.build <= 0 || u_.key.empty()) return false;
  if (seams_.env("ORVIK_NO_UPDATE") == std::optional<std::string>("1")) return false;
  return exe().has_value();
}

std::chrono::nanoseconds UpdateRuns::jitter(std::chrono::nanoseconds d) {
  // The factor lies in [0.8, 1.2), so a 60-minute interval becomes 48 up to nearly 72 minutes,
  // spreading the agents' checks apart.
  double f = 0.8 + 0.4 * seams_.random();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * f));
}

std::vector<std::string> UpdateRuns::restartArgs() const {
  // Arguments start with --after-update and this process's id, and any earlier --after-update is
  // dropped along with its value. Example: {"-v", "--after-update", "77", "--x"} with pid 90
  // becomes {"--after-update", "90", "-v", "--x"}.
  std::vector<std::string> out{"--after-update", std::to_string(seams_.pid)};
  for (size_t i = 0; i < u_.args.size(); ++i) {
    std::string_view a = u_.args[i];
    while (!a.empty() && a.front() == '-') a.remove_prefix(1);
    // Leading dashes are stripped before the comparison, so both -after-update and --after-update
    // match.
    if (a == "after-update") {
      ++i;  // its value follows
      continue;
    }
    // The "=" form carries its value in the same argument, so only that one argument is dropped.
    if (a.rfind("after-update=", 0) == 0) continue;
    out.push_back(u_.args[i]);
  }
  return out;
}

Status UpdateRuns::restart() {
  auto path = exe();
  if (!path) return fail("the running executable is not known");
  return seams_.start(*path, restartArgs());
}

// Tries up to kRenameAttempts times, pausing kRenamePause between tries, and returns the last
// failure.
Status UpdateRuns::renameRetried(const std::string& from, const std::string& to) {
  Status st;
  for (int i = 0; i < kRenameAttempts; ++i) {
    // A virus scanner or indexer holding the file for a moment is the usual
    // reason a rename fails; it lets go within seconds.
    if (i > 0) seams_.pause(kRenamePause);
    st = seams_.files->move(from, to);
    if (st) return st;
  }
  return st;
}

Status UpdateRuns::copyRetried(const std::string& from, const std::string& to) {
  Status st;
  for (int i = 0; i < kRenameAttempts; ++i) {
    if (i > 0) seams_.pause(kRenamePause);
    st = seams_.files->copy(from, to);
    if (st) return st;
  }
  return st;
}

// Clears the pending swap in the saved state so begin does not treat it as unconfirmed, and
// records the reason; a failed save is only logged.
Error UpdateRuns::undo(UpdateState s, const Error& e) {
  s.to = 0;
  s.prev.clear();
  s.lastError = "swap: " + e.message;
  if (auto st = saveState(stateFile(), s); !st) log::logf("update: %v", st.error().message);
  return Error("swap: " + e.message);
}

// The swap keeps a runnable executable at its name after every step that
// can fail. Windows lets a running executable be renamed but never replaced
// at its name, so the previous build is first copied to `prev` (the running
// file stays where it is), then the running file steps aside, and the new
// one takes the name in one step. If that last step fails, the running file
// goes back, or failing that, the copy of it.
Result<std::string> UpdateRuns::swapIn(const std::string& exe, const std::string& download, const std::string& prev) {
  // A failure here leaves the running file untouched; the partial copy is removed.
  if (auto st = copyRetried(exe, prev); !st) {
    (void)seams_.files->remove(prev);
    return st.error();
  }
  // The running file cannot be replaced, so it moves to a name tagged with the current second;
  // that name starts with "<exe>.prev", so removeLeftovers deletes it later.
  std::string aside = exe + ".prev.run." + unixSeconds(now());
  // aside must differ from prev, which already holds the copy.
  if (aside == prev) aside += ".1";
  if (auto st = renameRetried(exe, aside); !st) {
    (void)seams_.files->remove(prev);
    return st.error();
  }
  // If the new file cannot take the name, the running file moves back and the now-needless copy is
  // removed; only if that move fails is the copy put at the name.
  if (auto st = renameRetried(download, exe); !st) {
    if (renameRetried(aside, exe)) {
      (void)seams_.files->remove(prev);
    } else if (auto back = copyRetried(prev, exe); !back) {
      log::logf("update: no executable at %s: %v", exe, back.error().message);
    }
    return st.error();
  }
  return aside;
}

UpdateOutcome UpdateRuns::update(const CancelToken& cancel) {
  // An empty outcome, neither swapped nor failed, when updating is off or a swap still awaits
  // confirmation.
  if (!enabled()) return {};
  // Stamped before the network check, so loop's kNudgeGap counts from the start of this attempt,
  // whether or not it succeeds.
  checked_.store(now());
  UpdateState s = loadState(stateFile());
  if (s.to != 0) return {};
  auto r = seams_.latest(u_, cancel);
  if (!r) return {false, r.error()};
  // Only a newer build: a signed manifest of an older one, served again, is
  // not a way back to it.
  if (!(u_.build > 0 && r->build > u_.build && !s.skips(r->build))) return {};
  log::logf("update: %d -> %d (%s)", u_.build, r->build, r->version);

  auto path = seams_.download(u_, cancel, *r);
  if (!path) return {false, path.error()};
  bool swapped = false;
  // The guard removes the download on every return below unless the swap succeeded; it holds
  // references, so it sees swapped set just before the last return.
  struct DropDownload {
    UpdateFiles* files;
    const std::string& path;
    const bool& swapped;
    ~DropDownload() {
      if (!swapped) (void)files->remove(path);
    }
  } drop{seams_.files, *path, swapped};

  // The test run comes before any state change, so a build that fails it never reaches the
  // executable's name.
  if (auto st = seams_.runsAs(cancel, *path, r->build); !st) return {false, st.error()};

  const std::string exe = u_.exe;
  std::string prev = exe + ".prev";
  // An old copy that cannot be removed for a reason other than being absent is left alone, and
  // this swap keeps its copy under a name tagged with the current second.
  if (auto st = seams_.files->remove(prev); !st && !st.error().not_exist) prev += "." + unixSeconds(now());
  // Saved before the swap so that after the restart begin knows the unconfirmed build and where
  // its predecessor is; only the skip list carries over, and starts begin at zero.
  UpdateState next;
  next.from = u_.build;
  next.to = r->build;
  next.prev = prev;
  next.exe = exe;
  next.skip = s.skip;
  if (auto st = saveState(stateFile(), next); !st) return {false, st.error()};

  auto aside = swapIn(exe, *path, prev);
  if (!aside) return {false, undo(next, aside.error())};
  swapped = true;
  return {true, std::nullopt};
}

void UpdateRuns::removeLeftovers(const std::string& exe, const std::string& keep) {
  std::string folder = folderOf(exe);
  std::string base = nameOf(exe);
  auto names = seams_.files->list(folder);
  if (!names) return;
  std::string downloads = "." + u_.name + "-update-";
  for (const std::string& name : *names) {
    // Matches downloads ".<name>-update-*.exe", failed builds "<base>.failed.*", and kept copies
    // and set-aside files, which both start with "<base>.prev".
    bool ours = (startsWithFold(name, downloads) && endsWithFold(name, ".exe")) ||
                startsWithFold(name, base + ".failed.") || startsWithFold(name, base + ".prev");
    if (!ours) continue;
    std::string path = platform::joinPath(folder, name);
    if (winpath::sameName(path, exe) || (!keep.empty() && winpath::sameName(path, keep))) continue;
    (void)seams_.files->remove(path);
  }
}

bool UpdateRuns::begin(std::int64_t after) {
  {
    std::lock_guard<std::mutex> l(nudgeMu_);
    nudged_ = false;
  }
  // Waits for the process that started this one to end, so that its files are let go before
  // anything below renames them.
  if (after > 0) seams_.waitForEnd(static_cast<unsigned long>(after), kHandOverWait);
  auto self = exe();
  if (!self) return false;
  const std::string path = stateFile();
  UpdateState s = loadState(path);
  if (!s.exe.empty() && !winpath::sameName(s.exe, *self)) {
    // The state belongs to a copy elsewhere; only this folder is ours.
    removeLeftovers(*self, "");
    return false;
  }
  // A pending swap saved by this same build for another build means the process restarted without
  // the swap taking effect, so the swap is cleared.
  if (s.to != 0 && s.to != u_.build && s.from == u_.build) {
    log::logf("update: the swap to %d did not happen", s.to);
    s.to = 0;
    s.prev.clear();
    s.starts = 0;
    (void)saveState(path, s);
  }
  if (s.to != 0 && s.to == u_.build) {
    std::int64_t starts = s.starts + 1;
    // starts includes this start; once it exceeds kStartsAllowed and a copy exists, the new build
    // moves aside and the copy takes its name.
    if (starts > kStartsAllowed && !s.prev.empty()) {
      log::logf("update: build %d did not connect in %d starts: back to %d", s.to, s.starts, s.from);
      std::string failed = *self + ".failed." + unixSeconds(now());
      if (auto out = renameRetried(*self, failed); out) {
        if (auto in = renameRetried(s.prev, *self); in) {
          // The rolled-back build joins the skip list, so update never picks it again.
          s.skip.push_back(s.to);
          s.to = 0;
          s.prev.clear();
          s.starts = 0;
          (void)saveState(path, s);
          if (auto st = restart(); !st) {
            log::logf("update: restart: %v", st.error().message);
            return false;
          }
          return true;
        } else {
          // Whatever happens, something must run at the next sign-in: the
          // build that failed, under its own name, tried again next start.
          if (!renameRetried(failed, *self)) (void)copyRetried(failed, *self);
          s.lastError = "restore: " + in.error().message;
        }
      }
    }
    // Reached when no roll-back was due, or when one failed; this start is counted and saved.
    s.starts = starts;
    (void)saveState(path, s);
  }
  // prev is kept, since a later roll-back may still need it.
  removeLeftovers(*self, s.prev);
  return false;
}

bool UpdateRuns::atStart() {
  CancelToken limit, done;
  // The watchdog cancels limit after kStartCheckLimit unless done is cancelled first, which bounds
  // how long start-up spends on the check.
  std::thread watchdog([limit, done] {
    if (!done.waitFor(kStartCheckLimit)) limit.cancel();
  });
  UpdateOutcome out = update(limit);
  // Cancelling done wakes the watchdog, so join returns at once.
  done.cancel();
  watchdog.join();
  if (out.error) log::logf("update: %v; starting this build", out.error->message);
  if (!out.swapped) return false;
  if (auto st = restart(); !st) {
    log::logf("update: restart: %v", st.error().message);
    return false;
  }
  return true;
}

void UpdateRuns::connected() {
  auto self = exe();
  UpdateState s = loadState(stateFile());
  // Confirmation applies only when the state names this executable, or names none.
  if (s.to != 0 && s.to == u_.build && (s.exe.empty() || (self && winpath::sameName(s.exe, *self)))) {
    log::logf("update: build %d works", s.to);
    std::string prev = s.prev;
    s.to = 0;
    s.prev.clear();
    s.starts = 0;
    s.lastError.clear();
    (void)saveState(stateFile(), s);
    // The old copy is removed only after the cleared state is saved.
    if (!prev.empty()) (void)seams_.files->remove(prev);
  }
  // Every call wakes the loop, whether or not a build was confirmed.
  nudge();
}

void UpdateRuns::nudge() {
  {
    std::lock_guard<std::mutex> l(nudgeMu_);
    nudged_ = true;  // a second wake-up before the first is taken is dropped
  }
  nudgeCv_.notify_all();
}

Wake UpdateRuns::wait(std::int64_t deadlineNs, const CancelToken& cancel) {
  if (seams_.wait) return seams_.wait(deadlineNs, cancel);
  // The callback takes the lock before notifying, so a cancel arriving between the checks below
  // and the wait cannot be missed.
  int id = cancel.onCancel([this] {
    std::lock_guard<std::mutex> l(nudgeMu_);
    nudgeCv_.notify_all();
  });
  Wake w = Wake::kTime;
  {
    std::unique_lock<std::mutex> l(nudgeMu_);
    for (;;) {
      // Cancellation is checked before a nudge, and a nudge before the deadline.
      if (cancel.cancelled()) {
        w = Wake::kCancelled;
        break;
      }
      if (nudged_) {
        nudged_ = false;
        w = Wake::kNudged;
        break;
      }
      std::int64_t left = deadlineNs - now();
      if (left <= 0) break;
      // The deadline is wall-clock time, which a sleeping computer skips
      // over: look at the clock again at least every minute.
      nudgeCv_.wait_for(l, std::chrono::nanoseconds(std::min<std::int64_t>(left, 60'000'000'000)));
    }
  }
  cancel.removeCallback(id);
  return w;
}

void UpdateRuns::loop(const CancelToken& cancel, const std::function<std::chrono::nanoseconds()>& idle,
                      const std::function<bool(const std::function<void()>&)>& paused,
                      const std::function<void()>& quit) {
  // The first check comes one jittered interval after start.
  std::int64_t next = now() + jitter(kCheckInterval).count();
  for (;;) {
    Wake w = wait(next, cancel);
    if (w == Wake::kCancelled) return;
    if (w == Wake::kNudged) {
      // A nudge within kNudgeGap of the last check only moves the deadline to the gap's end, and
      // never later than the deadline already set.
      std::int64_t soonest = checked_.load() + kNudgeGap.count();
      if (now() < soonest) {
        next = std::min(next, soonest);
        continue;
      }
    }
    // If idle() is below kIdleBeforeCheck, the check is put off by a jittered kIdleBeforeCheck.
    if (idle() < kIdleBeforeCheck) {
      next = now() + jitter(kIdleBeforeCheck).count();
      continue;
    }
    next = now() + jitter(kCheckInterval).count();
    UpdateOutcome out = update(cancel);
    if (out.error) log::logf("update: %v", out.error->message);
    if (!out.swapped) continue;
    std::optional<Error> failed;
    auto restartNow = [&] {
      if (auto st = restart(); !st) failed = st.error();
      else quit();
    };
    // paused is called again, kRestartRetry apart, until it returns true; a true from the clock's
    // sleep ends the loop without a restart.
    while (!paused(restartNow)) {
      if (seams_.clock->sleep(kRestartRetry, cancel)) return;
    }
    // With no restart failure recorded, the loop ends; a failure is logged and the checks go on.
    if (!failed) return;
    log::logf("update: restart: %v", failed->message);
  }
}

}  // namespace orvik::update
