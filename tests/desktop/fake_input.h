// Input, focus and screen made of plain records: what was sent, where the
// cursor went and how long was waited, on a clock that only the waits move.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/input.h"

namespace orvik::test {

// Input port whose every call is written into public fields for tests to inspect. Time advances
// only through sleepMs, so waits and timeouts play out the same on each run.
class FakeInput final : public platform::InputPort {
 public:
  bool ready = true;
  bool remote = false;
  // How many records each SendInput takes at most (negative: all).
  int accept = -1;
  // One entry per sendInput call, holding only the records that call accepted.
  std::vector<std::vector<platform::InputRecord>> sent;
  std::vector<std::pair<std::int32_t, std::int32_t>> cursor;
  std::vector<std::uint32_t> sleeps;
  // Fake clock in milliseconds that starts at 1000 and moves only when sleepMs adds its wait.
  std::int64_t now = 1000;
  // Runs after each sleep has moved the clock, so a test can change foreground, focus or readiness
  // in the middle of a wait.
  std::function<void()> onSleep;

  Win fg;
  std::optional<Win> focus;
  // What the foreground becomes after each SetForegroundWindow; unset: h.
  std::function<Win(Win)> foregroundAfterSet;
  std::vector<Win> setForegroundCalls;
  std::map<Word, bool> iconicWindows;
  std::vector<Win> restored;
  std::map<Word, std::uint32_t> threads;
  std::uint32_t self = 7;
  // Net attaches minus detaches, so a balanced attach and detach leaves 0; attachCalls counts both
  // kinds.
  int attachedNow = 0;
  int attachCalls = 0;
  std::map<Word, std::uint32_t> exStyles;
  std::vector<std::pair<Word, bool>> topmostCalls;

  bool inputDesktopReady() override { return ready; }
  bool remoteSession() override { return remote; }
  platform::Inserted sendInput(const std::vector<platform::InputRecord>& records) override {
    // A negative accept passes all records; otherwise at most accept of them, e.g. accept 2 with 5
    // records gives n = 2.
    size_t n = accept < 0 ? records.size() : std::min(records.size(), static_cast<size_t>(accept));
    sent.emplace_back(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    // A partial send reports the accepted count with an access-denied message; a full send reports
    // an empty message.
    return {static_cast<std::uint32_t>(n), n == records.size() ? "" : "Access is denied."};
  }
  void setCursorPos(std::int32_t x, std::int32_t y) override { cursor.emplace_back(x, y); }
  void sleepMs(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
    if (onSleep) onSleep();
  }
  std::int64_t nowMs() override { return now; }
  Win foreground() override { return fg; }
  std::optional<Win> focused() override { return focus; }
  bool setForeground(Win h) override {
    setForegroundCalls.push_back(h);
    fg = foregroundAfterSet ? foregroundAfterSet(h) : h;
    return true;
  }
  void bringToTop(Win) override {}
  // operator[] inserts false for a handle never marked, so unmarked windows read as not minimized.
  bool iconic(Win h) override { return iconicWindows[h.h]; }
  void restoreAsync(Win h) override {
    restored.push_back(h);
    // Restoring clears the minimized flag at once, so the next iconic check sees the window
    // restored.
    iconicWindows[h.h] = false;
  }
  // A window with no entry reports thread 0.
  std::uint32_t windowThread(Win h) override { return threads.count(h.h) ? threads[h.h] : 0; }
  std::uint32_t currentThread() override { return self; }
  bool attachInput(std::uint32_t, std::uint32_t, bool attach) override {
    ++attachCalls;
    attachedNow += attach ? 1 : -1;
    return true;
  }
  std::uint32_t exStyle(Win h) override { return exStyles[h.h]; }
  void setTopmost(Win h, bool topmost) override { topmostCalls.emplace_back(h.h, topmost); }
  // The layout is built from the thread id, so tests can see whose layout was asked for: thread 7
  // gives 0x04050007.
  Word keyboardLayout(std::uint32_t thread) override { return 0x04050000u + thread; }
  // Only this one layout name loads; any other name yields 0.
  Word loadKeyboardLayout(const std::string& name) override { return name == "00000405" ? 0x04050405u : 0; }

  // Every record sent, in order, as "k VK up" / "m FLAGS DATA" lines.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto& call : sent)
      for (auto& r : call)
        out.push_back(r.type == platform::InputRecord::kKeyboard
                          ? "k " + std::to_string(r.vk) + (r.flags & 2 ? " up" : "")
                          : "m " + std::to_string(r.flags) + " " + std::to_string(r.mouseData));
    return out;
  }
};

// Capture port whose picture comes from the pixel function. dibOK makes a grab fail before any
// buffer exists, and drawOK makes it fail after the buffer is made.
class FakeScreen final : public platform::CapturePort {
 public:
  std::map<std::int32_t, std::int32_t> metrics;
  std::int32_t dpi = 0;
  bool dibOK = true;
  bool drawOK = true;
  int grabs = 0;
  // The picture Windows would draw: one BGRA colour per pixel row.
  std::function<std::uint32_t(std::int32_t x, std::int32_t y)> pixel = [](std::int32_t, std::int32_t) {
    return 0u;
  };

  std::int32_t systemMetric(std::int32_t index) override { return metrics.count(index) ? metrics[index] : 0; }
  std::int32_t screenDpi() override { return dpi; }
  std::int32_t monitorDpi(Win) override { return 0; }
  platform::Grab grab(Win, const Rect& area, const std::function<void(const std::uint8_t*)>& use) override {
    ++grabs;
    // With dibOK false, use is never called and the default Grab is returned.
    if (!dibOK) return {};
    std::vector<std::uint8_t> bits(static_cast<size_t>(area.w()) * static_cast<size_t>(area.h()) * 4);
    // With drawOK false, the buffer stays all zero but is still handed to use, and the second Grab
    // field reports false.
    if (drawOK)
      for (std::int32_t y = 0; y < area.h(); ++y)
        for (std::int32_t x = 0; x < area.w(); ++x) {
          std::uint32_t v = pixel(x, y);
          // Rows are packed with no padding, 4 bytes per pixel: pixel (2,1) in a 10-wide area
          // lands at byte (1*10+2)*4 = 48.
          std::memcpy(&bits[(static_cast<size_t>(y) * static_cast<size_t>(area.w()) + static_cast<size_t>(x)) * 4],
                      &v, 4);
        }
    use(bits.data());
    return {true, drawOK};
  }
};

}  // namespace orvik::test
