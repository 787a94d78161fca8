// Tasks of their own (one thread each) that an owner can wait for, so no
// task outlives the object it works on.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik {

class TaskGroup {
 public:
  ~TaskGroup() { wait(); }

  void spawn(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++running_;
    }
    std::thread([this, f = std::move(f)] {
      f();
      std::lock_guard<std::mutex> l(mu_);
      if (--running_ == 0) cv_.notify_all();
    }).detach();
  }

  void wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

}  // namespace orvik
