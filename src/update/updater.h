// Update runs: when to look for a newer build, the swap of the executable,
// the restart into it, and the watch over the new build, which is rolled
// back when it never reaches the server within three starts. What survives a
// restart lives in the update state file (update_state.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/clock.h"
#include "update/release.h"
#include "update/update_state.h"

namespace orvik::update {

inline constexpr std::chrono::nanoseconds kCheckInterval = std::chrono::hours(1);
inline constexpr std::chrono::nanoseconds kIdleBeforeCheck = std::chrono::minutes(5);
inline constexpr std::chrono::nanoseconds kNudgeGap = std::chrono::minutes(5);
inline constexpr std::chrono::nanoseconds kRestartRetry = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kStartCheckLimit = std::chrono::minutes(2);
inline constexpr std::chrono::milliseconds kHandOverWait = std::chrono::seconds(15);
inline constexpr std::int64_t kStartsAllowed = 3;
inline constexpr int kRenameAttempts = 5;
inline constexpr std::chrono::milliseconds kRenamePause = std::chrono::seconds(1);

// The file steps of a swap and a roll-back, one seam so that tests can fail
// each of them.
class UpdateFiles {
 public:
  virtual ~UpdateFiles() = default;
  // Moves `from` over `to` in one step, replacing an older `to`.
  virtual Status move(const std::string& from, const std::string& to) = 0;
  virtual Status copy(const std::string& from, const std::string& to) = 0;
  // An error with not_exist when the file was not there.
  virtual Status remove(const std::string& path) = 0;
  virtual Result<std::vector<std::string>> list(const std::string& folder) = 0;
};

UpdateFiles& systemUpdateFiles();

// How Loop's wait ended.
enum class Wake { kCancelled, kNudged, kTime };

// Everything the runs ask of the world; systemUpdateSeams() gives the real
// ones, tests replace single members.
struct UpdateSeams {
  std::function<Result<Release>(const Updater&, const CancelToken&)> latest;
  std::function<Result<std::string>(const Updater&, const CancelToken&, const Release&)> download;
  std::function<Status(const CancelToken&, const std::string& path, std::int64_t build)> runsAs;
  std::function<Result<std::string>()> runningExe;
  std::function<void(unsigned long pid, std::chrono::milliseconds limit)> waitForEnd;
  std::function<Status(const std::string& exe, const std::vector<std::string>& args)> start;
  std::function<std::optional<std::string>(std::string_view)> env;
  // Between two attempts of a rename.
  std::function<void(std::chrono::milliseconds)> pause;
  // Uniform in [0, 1) from 53 random bits.
  std::function<double()> random;
  // Waits for the Unix time `deadlineNs`, a nudge or cancellation; unset, the
  // runs' own nudge queue and `clock` answer.
  std::function<Wake(std::int64_t deadlineNs, const CancelToken&)> wait;
  platform::Clock* clock = nullptr;
  UpdateFiles* files = nullptr;
  unsigned long pid = 0;
};

UpdateSeams systemUpdateSeams();

struct UpdateOutcome {
  bool swapped = false;
  std::optional<Error> error;
};

class UpdateRuns {
 public:
  explicit UpdateRuns(Updater u, UpdateSeams seams = systemUpdateSeams());

  bool enabled();
  // First at start-up, with the "after-update" process (0 when none): true
  // when this process must end because it started the previous build.
  bool begin(std::int64_t after);
  // The check at start: true when this process must end because it started
  // the new build.
  bool atStart();
  UpdateOutcome update(const CancelToken& cancel);
  // Until cancelled or until it has restarted the agent.
  void loop(const CancelToken& cancel, const std::function<std::chrono::nanoseconds()>& idle,
            const std::function<bool(const std::function<void()>&)>& paused, const std::function<void()>& quit);
  // The server's page was shown: a pending build has proved itself.
  void connected();

  // The arguments of the next copy: "--after-update", this process, then
  // this process's own arguments without any "after-update".
  std::vector<std::string> restartArgs() const;
  std::chrono::nanoseconds jitter(std::chrono::nanoseconds d);
  const Updater& updater() const { return u_; }
  std::string stateFile() const { return statePath(u_.dir, u_.name); }

 private:
  std::optional<std::string> exe();
  Status restart();
  Status renameRetried(const std::string& from, const std::string& to);
  Status copyRetried(const std::string& from, const std::string& to);
  Error undo(UpdateState s, const Error& e);
  Result<std::string> swapIn(const std::string& exe, const std::string& download, const std::string& prev);
  void removeLeftovers(const std::string& exe, const std::string& keep);
  void nudge();
  Wake wait(std::int64_t deadlineNs, const CancelToken& cancel);
  std::int64_t now() { return seams_.clock->nowNs(); }

  Updater u_;
  UpdateSeams seams_;
  std::mutex exeMu_;
  bool exeTried_ = false;
  std::atomic<std::int64_t> checked_{0};
  std::mutex nudgeMu_;
  std::condition_variable nudgeCv_;
  bool nudged_ = false;
};

}  // namespace orvik::update
