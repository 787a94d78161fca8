/*
 * Real clock behind Clock: wall-clock nanoseconds since the Unix epoch, and sleeps that end early
 * on cancel; systemClock shares one instance.
 */
#include "platform/clock.h"

namespace orvik::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t nowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  bool sleep(std::chrono::nanoseconds d, const CancelToken& cancel) override {
    // Returns waitFor's answer directly, which matches sleep's rule of true when cancelled.
    return cancel.waitFor(d);
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace orvik::platform
