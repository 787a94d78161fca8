// Cancellation shared between a task and whoever may stop it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orvik {

class CancelState {
 public:
  void cancel() {
    std::map<int, std::function<void()>> callbacks;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      callbacks.swap(callbacks_);
    }
    cv_.notify_all();
    for (auto& [id, f] : callbacks) f();
  }
  // Runs `f` on cancellation (at once when already cancelled); the id
  // removes it again.
  int onCancel(std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!cancelled_) {
        callbacks_[++next_] = std::move(f);
        return next_;
      }
    }
    f();
    return 0;
  }
  void removeCallback(int id) {
    std::lock_guard<std::mutex> l(mu_);
    callbacks_.erase(id);
  }
  bool cancelled() const {
    std::lock_guard<std::mutex> l(mu_);
    return cancelled_;
  }
  // Waits up to `d`; true when cancelled meanwhile.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, d, [&] { return cancelled_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  std::map<int, std::function<void()>> callbacks_;
  int next_ = 0;
};

// A cheap, copyable handle; a default token is never cancelled.
class CancelToken {
 public:
  CancelToken() : s_(std::make_shared<CancelState>()) {}
  explicit CancelToken(std::shared_ptr<CancelState> s) : s_(std::move(s)) {}
  void cancel() const { s_->cancel(); }
  bool cancelled() const { return s_->cancelled(); }
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) const { return s_->waitFor(d); }
  int onCancel(std::function<void()> f) const { return s_->onCancel(std::move(f)); }
  void removeCallback(int id) const { s_->removeCallback(id); }

 private:
  std::shared_ptr<CancelState> s_;
};

}  // namespace orvik
