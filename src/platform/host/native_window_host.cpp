// The host has no windows: a stand-in whose "message loop" runs the posted
// functions until the window is closed, so the window's logic runs in tests.
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

#include "platform/native_window.h"

namespace orvik::platform {
namespace {

// A window with no screen behind it. Posted functions queue under mu_ and run on whichever thread
// calls runLoop or pumpUntil. close only sets a flag, so the loop ends after draining what is
// queued.
class HostWindow final : public NativeWindow {
 public:
  HostWindow(const Rect& r, Events events) : rect_(r), events_(std::move(events)) {}

  // The opaque handle is the object's own address, so each window has its own.
  void* handle() const override { return const_cast<HostWindow*>(this); }
  void show() override {}
  Rect clientArea() const override {
    // The client area is the frame's size placed at the origin, with no border or caption taken
    // off.
    return {0, 0, rect_.w(), rect_.h()};
  }
  Rect frame() const override { return rect_; }
  void post(std::function<void()> f) override {
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back(std::move(f));
    cv_.notify_all();
  }
  void close() override {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void runLoop() override {
    pumpUntil([] { return false; });
  }
  // done is checked before each batch, so when it already holds, true comes back at once without
  // waiting. The queue is swapped out under the lock and run unlocked, so a posted function may
  // post again; those calls run in the next batch. False comes only once the window is closed and
  // the queue is empty.
  bool pumpUntil(const std::function<bool()>& done) override {
    for (;;) {
      if (done()) return true;
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty() && closed_) return false;
        batch.swap(queue_);
      }
      for (auto& f : batch) f();
    }
  }

 private:
  Rect rect_;
  Events events_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(const Rect& r, Events events) {
  return std::unique_ptr<NativeWindow>(new HostWindow(r, std::move(events)));
}

int systemDpi() { return 96; }
Rect primaryWorkArea() { return {0, 0, 1920, 1040}; }
Rect workAreaOf(const Rect&) { return primaryWorkArea(); }

void messageBox(const std::string& text) { std::cerr << "Orvik: " << text << std::endl; }
long long shellOpen(const std::string&) { return 0; }
// The last argument, 1, overwrites a variable that already exists.
void setProcessEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

}  // namespace orvik::platform
