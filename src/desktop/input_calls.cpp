/*
 * Registers the input, focus and capture operations in the call table. Each is a lambda that holds
 * its object by reference and forwards its arguments, so those objects must outlive the table.
 * input(), focus() and capture() each build one object on first call and return it afterwards.
 * focus and capture are built on the Input that input() returns, and all three use the shared
 * windows().
 */
#include "desktop/input_calls.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace orvik::desk {

using Keys = std::vector<KeybdInput>;

void provideInputFacilities(Desktop& d, Input& in) {
  // The dispatcher's facilities call the same Input as the table's operations, so both see the
  // same state.
  d.focusedWindow = [&in] { return in.focusedWindow(); };
  d.sendKeys = [&in](const Keys& keys) { in.sendKeys(keys); };
  d.inputDesktopReady = [&in] { return in.inputDesktopReady(); };
}

void addInputOperations(CallTable& t, Input& in) {
  t.add("InputDesktopReady", [&in] { return in.inputDesktopReady(); });
  t.add("SendKeys", [&in](const Keys& keys) { in.sendKeys(keys); });
  t.add("SendKeysTo", [&in](const Keys& keys, Win h) { return in.sendKeysTo(keys, h); });
  t.add("ClickAt", [&in](std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count) {
    in.clickAt(x, y, button, count);
  });
  t.add("ClickAtIf", [&in](std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count, Win h) {
    return in.clickAtIf(x, y, button, count, h);
  });
  t.add("WheelAt", [&in](std::int32_t x, std::int32_t y, std::int32_t clicks) { in.wheelAt(x, y, clicks); });
  t.add("KeyboardLayout", [&in](Win h) { return in.keyboardLayout(h); });
  t.add("LoadKeyboardLayout", [&in](const std::string& name) { return in.loadKeyboardLayout(name); });
  t.add("Pause", [&in](std::int32_t ms) { in.pause(ms); });
  t.add("WaitCalm", [&in](const std::set<std::uint32_t>& pids, std::int32_t ms) { return in.waitCalm(pids, ms); });
}

void addFocusOperations(CallTable& t, Input& in, Focus& f) {
  t.add("ForegroundWindow", [&f] { return f.foregroundWindow(); });
  // The pair from focusedWindow becomes a tuple, so the call answers both the window and whether
  // it could be asked.
  t.add("FocusedWindow", [&in] {
    auto [h, ok] = in.focusedWindow();
    return std::tuple<Win, bool>{h, ok};
  });
  t.add("SetForegroundWindow", [&f](Win h) { return f.setForegroundWindow(h); });
  t.add("BringToFront", [&f](Win h) { return f.bringToFront(h); });
  t.add("RaiseWindow", [&f](Win h) { return f.raiseWindow(h); });
  // FocusWindow answers nothing; its failure shows only as the break-off raised inside
  // focusWindow.
  t.add("FocusWindow", [&f](Win h) { f.focusWindow(h); });
}

void addCaptureOperations(CallTable& t, Capture& c) {
  t.add("CaptureOrScreen", [&c](Win h) { return c.captureOrScreen(h); });
  t.add("SystemMetric", [&c](std::int32_t index) { return c.systemMetric(index); });
  t.add("ScreenDPI", [&c] { return c.screenDPI(); });
  t.add("MonitorDPI", [&c](Win h) { return c.monitorDPI(h); });
}

// A function-local static is constructed once, on the first call, even when that call is reached
// from several threads.
Input& input() {
  static Input in(platform::inputPort(), windows());
  return in;
}

Focus& focus() {
  static Focus f(input(), windows());
  return f;
}

Capture& capture() {
  static Capture c(platform::capturePort(), input(), windows());
  return c;
}

}  // namespace orvik::desk
