// Time as the session loop and the updater see it; tests replace it so that
// delays are checked without real waits.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/cancel.h"

namespace orvik::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in nanoseconds.
  virtual std::int64_t nowNs() = 0;
  // Waits for `d` or until `cancel` fires; true when cancelled.
  virtual bool sleep(std::chrono::nanoseconds d, const CancelToken& cancel) = 0;
};

Clock& systemClock();

}  // namespace orvik::platform
