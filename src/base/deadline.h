// Runs an action when a time limit passes unless disarmed first: the way a
// blocking step (a handshake, a dial) is bounded from outside.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik {

class Deadline {
 public:
  Deadline(std::chrono::milliseconds limit, std::function<void()> onExpiry)
      : thread_([this, limit, f = std::move(onExpiry)] {
          std::unique_lock<std::mutex> l(mu_);
          if (!cv_.wait_for(l, limit, [&] { return disarmed_; })) {
            expired_ = true;
            l.unlock();
            f();
          }
        }) {}
  ~Deadline() {
    disarm();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void disarm() {
    { std::lock_guard<std::mutex> l(mu_); disarmed_ = true; }
    cv_.notify_all();
  }
  bool expired() {
    std::lock_guard<std::mutex> l(mu_);
    return expired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  bool expired_ = false;
  std::thread thread_;  // last: starts once the state above exists
};

}  // namespace orvik
