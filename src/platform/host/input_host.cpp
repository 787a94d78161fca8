// Host stand-in for input and focus: there is no desktop, so input is never
// ready, no window is in front and nothing is ever inserted.
#include <chrono>
#include <thread>

#include "platform/input.h"

namespace orvik::platform {
namespace {

// Every window query answers with a null, false or zero value, and every action does nothing. Only
// sleepMs and nowMs do real work, waiting and reading the steady clock.
class HostInput final : public InputPort {
 public:
  bool inputDesktopReady() override { return false; }
  bool remoteSession() override { return false; }
  // Reports zero records inserted, together with a reason, so callers see a failure with an
  // explanation.
  Inserted sendInput(const std::vector<InputRecord>&) override { return {0, "there is no desktop on this system"}; }
  void setCursorPos(std::int32_t, std::int32_t) override {}
  void sleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Based on the steady clock, so only the difference between two calls has meaning, not the value
  // itself.
  std::int64_t nowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  Win foreground() override { return {}; }
  std::optional<Win> focused() override { return std::nullopt; }
  bool setForeground(Win) override { return false; }
  void bringToTop(Win) override {}
  bool iconic(Win) override { return false; }
  void restoreAsync(Win) override {}
  std::uint32_t windowThread(Win) override { return 0; }
  std::uint32_t currentThread() override { return 0; }
  bool attachInput(std::uint32_t, std::uint32_t, bool) override { return false; }
  std::uint32_t exStyle(Win) override { return 0; }
  void setTopmost(Win, bool) override {}
  Word keyboardLayout(std::uint32_t) override { return 0; }
  Word loadKeyboardLayout(const std::string&) override { return 0; }
};

}  // namespace

// One shared instance, built on the first call and initialised only once even if several threads
// make that first call together.
InputPort& inputPort() {
  static HostInput port;
  return port;
}

}  // namespace orvik::platform
