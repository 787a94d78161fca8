/*
 * Turns key events, clicks and wheel turns into platform input records sent through the input
 * port, and checks the input desktop before each. The targeted variants first locate their target
 * and send nothing when it is not met. For sendKeysTo that is the foreground window or the focused
 * window's parent chain; for clickAtIf it is the window under the point and its ancestors.
 * waitCalm takes repeated calmLooks of the given processes' top windows. It succeeds once the same
 * signature repeats and the main window answers a message in time.
 */
#include "desktop/input.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "calls/desktop.h"
#include "calls/failure.h"

namespace orvik::desk {
namespace {

constexpr std::uint32_t kWsChild = 0x40000000;
constexpr std::uint32_t kLeftDown = 0x0002, kLeftUp = 0x0004;
constexpr std::uint32_t kRightDown = 0x0008, kRightUp = 0x0010;
constexpr std::uint32_t kWheel = 0x0800;
constexpr std::int32_t kWheelDelta = 120;

// Callers move the cursor first with setCursorPos, so the record carries only the button or wheel
// flags and the wheel amount.
platform::InputRecord mouse(std::uint32_t flags, std::int32_t data = 0) {
  platform::InputRecord r;
  r.type = platform::InputRecord::kMouse;
  r.flags = flags;
  r.mouseData = data;
  return r;
}

}  // namespace

std::string rdpHint(bool remoteSession) { return remoteSession ? remoteDesktopHint() : ""; }

void Input::needInput() {
  if (!p_.inputDesktopReady()) breakOff(kStatusBlocked, fmt(kNoInputDesktop, hint()));
}

void Input::sendKeys(const std::vector<KeybdInput>& events) {
  needInput();
  if (events.empty()) return;
  std::vector<platform::InputRecord> records;
  records.reserve(events.size());
  for (const KeybdInput& e : events) {
    platform::InputRecord r;
    r.vk = e.vk;
    r.scan = e.scan;
    r.flags = e.flags;
    records.push_back(r);
  }
  // A short count means the platform took only part of the batch, which is treated as blocked
  // input.
  platform::Inserted in = p_.sendInput(records);
  if (in.count != records.size()) breakOff(kStatusBlocked, fmt("keyboard input was blocked (%s)%s", in.error, hint()));
}

bool Input::sendKeysTo(const std::vector<KeybdInput>& events, Win h) {
  needInput();
  // h is the target when it is in front, or when the walk up from the focused window reaches it
  // through child windows within kFocusSteps steps.
  bool target = h == p_.foreground();
  if (!target) {
    auto [focus, found] = focusedWindow();
    Win cur = found ? focus : Win();
    for (int step = 0; cur && step < kFocusSteps; ++step) {
      if (cur == h) {
        target = true;
        break;
      }
      if ((w_.port().style(cur) & kWsChild) == 0) break;  // a top-level window ends the walk
      cur = w_.port().parent(cur);
    }
  }
  // A null h is refused even when the foreground is null too and so compares equal to it.
  if (!h || !target) return false;
  sendKeys(events);
  return true;
}

void Input::clickAt(std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count) {
  needInput();
  if (count > kMaxClicks) breakOff(kStatusError, fmt("click count %d is more than %d", count, kMaxClicks));
  p_.setCursorPos(x, y);
  p_.sleepMs(kCursorSettleMs);
  // Any button value other than 1 clicks the left button; a count of zero or less moves the cursor
  // and sends nothing.
  bool right = button == 1;
  for (std::int32_t i = 0; i < count; ++i) {
    platform::Inserted in =
        p_.sendInput({mouse(right ? kRightDown : kLeftDown), mouse(right ? kRightUp : kLeftUp)});
    if (in.count < 2) breakOff(kStatusBlocked, fmt("mouse input was blocked (%s)%s", in.error, hint()));
    p_.sleepMs(kAfterClickMs);
  }
}

bool Input::clickAtIf(std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count, Win h) {
  needInput();
  Win cur = w_.windowAtPoint(x, y);
  bool met = false;
  // The window under the point and up to kClickAncestors parents above it, nine windows in all,
  // are compared with h.
  for (int level = 0; level <= kClickAncestors && cur; ++level) {
    if (cur == h) {
      met = true;
      break;
    }
    cur = w_.port().parent(cur);
  }
  if (!met) return false;
  clickAt(x, y, button, count);
  return true;
}

void Input::wheelAt(std::int32_t x, std::int32_t y, std::int32_t clicks) {
  needInput();
  // mouseData is a DWORD that Windows reads as signed: bound the turn so the
  // product stays a 32-bit number.
  std::int32_t bounded = std::clamp(clicks, INT32_MIN / kWheelDelta, INT32_MAX / kWheelDelta);
  p_.setCursorPos(x, y);
  p_.sleepMs(kCursorSettleMs);
  // For example, 3 clicks send 360; the clamp keeps the product within plus or minus 2147483640
  // (17895697 x 120).
  platform::Inserted in = p_.sendInput({mouse(kWheel, bounded * kWheelDelta)});
  if (in.count < 1) breakOff(kStatusBlocked, fmt("mouse input was blocked (%s)%s", in.error, hint()));
}

void Input::pause(std::int32_t ms) {
  // Negative waits become 0 and sleep nothing; waits above kMaxPauseMs are cut down to it.
  std::int32_t bounded = std::clamp(ms, 0, kMaxPauseMs);
  if (bounded > 0) p_.sleepMs(static_cast<std::uint32_t>(bounded));
}

CalmLook Input::calmLook(const std::set<std::uint32_t>& pids) {
  CalmLook look;
  // The strict comparison below keeps the first window seen among those of equal area.
  std::int64_t largest = -1;
  char hex[24];
  for (Win h : w_.topWindows(pids)) {
    std::string cls = w_.port().className(h);
    if (cls == "HH Parent") continue;  // help viewers
    Rect r = w_.port().rect(h);
    // Windows 40 pixels wide or narrower, or 20 high or lower, are left out, and so are untitled
    // windows other than dialogs.
    if (r.w() <= 40) continue;
    bool dialog = cls == "#32770";
    if (r.h() <= 20 || (!dialog && w_.port().title(h).empty())) continue;
    // Each kept handle adds its lower-case hex and a comma, e.g. "1a2b,". The signature therefore
    // changes when a kept window appears, goes or moves in the order.
    std::snprintf(hex, sizeof hex, "%llx,", static_cast<unsigned long long>(h.h));
    look.signature += hex;
    std::int64_t area = static_cast<std::int64_t>(r.w()) * r.h();
    if (!dialog && area > largest) {
      largest = area;
      look.main = h;
    }
  }
  return look;
}

bool Input::waitCalm(const std::set<std::uint32_t>& pids, std::int32_t ms) {
  // ms is clamped to 0..kMaxCalmMs; with 0 the loop never runs and the answer is false.
  std::int64_t deadline = p_.nowMs() + std::clamp(ms, 0, kMaxCalmMs);
  std::string previous;
  int calm = 0;
  while (p_.nowMs() < deadline) {
    CalmLook look = calmLook(pids);
    // A look counts only if it repeats the previous signature and its main window answers a null
    // message within kCalmAnswerMs. The first look never counts, since previous starts empty and a
    // look with a main window has a non-empty signature.
    if (look.main && look.signature == previous && w_.port().send(look.main, kWmNull, 0, 0, kCalmAnswerMs).ok)
      ++calm;
    else
      calm = 0;
    // Two counted looks in a row are followed by one immediate look that must match. If it
    // differs, the count resets and that look becomes the one compared next.
    if (calm >= 2) {
      CalmLook again = calmLook(pids);
      if (again.signature == look.signature) return true;
      calm = 0;
      look = std::move(again);
    }
    p_.sleepMs(kCalmLookMs);
    previous = std::move(look.signature);
  }
  return false;
}

std::pair<Win, bool> Input::focusedWindow() {
  std::optional<Win> f = p_.focused();
  if (!f) return {Win(), false};
  return {*f, true};
}

Word Input::keyboardLayout(Win h) { return p_.keyboardLayout(p_.windowThread(h)); }

}  // namespace orvik::desk
