/*
 * Brings a window to the front or gives it the foreground. Restore, foreground and topmost calls
 * go through the platform input port, and process, title and class lookups go through the window
 * port. bringToFront and focusWindow both restore a minimised window first, and both count any
 * window of the same process as success. bringToFront borrows the foreground thread's input for
 * its one attempt. focusWindow instead retries once after releasing modifiers, dismissing a shell
 * surface and tapping Alt, and breaks off if that fails.
 */
#include "desktop/focus.h"

#include <array>
#include <string_view>

#include "base/format.h"
#include "calls/failure.h"

namespace orvik::desk {
namespace {

constexpr std::uint32_t kWsExTopmost = 0x00000008;

// Detaches the calling thread's input again on every way out.
class AttachedInput {
 public:
  // on_ holds what attachInput answered, so an attach that failed is not undone by the destructor.
  AttachedInput(platform::InputPort& p, std::uint32_t self, std::uint32_t other)
      : p_(p), self_(self), other_(other), on_(p.attachInput(self, other, true)) {}
  ~AttachedInput() {
    if (on_) p_.attachInput(self_, other_, false);
  }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;

 private:
  platform::InputPort& p_;
  std::uint32_t self_, other_;
  bool on_;
};

KeybdInput key(std::uint16_t vk, std::uint32_t flags = 0) { return {vk, 0, flags}; }

}  // namespace

// Matches exact, case-sensitive text only; an empty title or class matches nothing, since no entry
// is empty.
bool shellSurface(const std::string& title, const std::string& className) {
  static constexpr std::array<std::string_view, 7> kTitles = {
      "Task View", "Zobrazenie úloh", "Zobrazení úloh", "Search", "Vyhľadávanie", "Hledat", "Start"};
  static constexpr std::array<std::string_view, 3> kClasses = {
      "MultitaskingViewFrame", "XamlExplorerHostIslandWindow", "Windows.UI.Core.CoreWindow"};
  for (auto t : kTitles)
    if (title == t) return true;
  for (auto c : kClasses)
    if (className == c) return true;
  return false;
}

// A process id of 0 is treated as a failed lookup, so two failed lookups never count as the same
// process.
bool Focus::sameProcess(Win a, Win b) {
  std::uint32_t pa = w_.port().processId(a);
  return pa != 0 && pa == w_.port().processId(b);
}

bool Focus::bringToFront(Win h) {
  platform::InputPort& p = in_.port();
  if (p.iconic(h)) {
    p.restoreAsync(h);
    p.sleepMs(kRestoreMs);
  }
  Win fg = p.foreground();
  if (fg == h) return true;
  std::uint32_t self = p.currentThread();
  std::uint32_t other = fg ? p.windowThread(fg) : 0;
  std::optional<AttachedInput> attached;
  // The attach is skipped when there is no foreground window or it belongs to this thread;
  // otherwise it is undone when attached leaves scope, on every return below.
  if (other != 0 && other != self) attached.emplace(p, self, other);
  p.bringToTop(h);
  p.setForeground(h);
  p.sleepMs(kBringMs);
  Win now = p.foreground();
  // Success also covers another window of h's process taking the front, not only h itself.
  return now && (now == h || sameProcess(now, h));
}

bool Focus::raiseWindow(Win h) {
  platform::InputPort& p = in_.port();
  if (!w_.port().isWindow(h)) return false;
  std::uint32_t ex = p.exStyle(h);
  // Setting and then clearing topmost lifts h in the Z order; the clearing is skipped when h
  // already had the topmost style, so that style is kept.
  p.setTopmost(h, true);
  if ((ex & kWsExTopmost) == 0) p.setTopmost(h, false);
  p.sleepMs(kRaiseMs);
  return true;
}

void Focus::focusWindow(Win h) {
  platform::InputPort& p = in_.port();
  if (p.iconic(h)) {
    p.restoreAsync(h);
    p.sleepMs(kRestoreMs);
  }
  if (p.foreground() == h) return;
  p.setForeground(h);
  p.sleepMs(kFocusMs);
  Win f = p.foreground();
  if (f != h && !sameProcess(f, h)) {
    // Windows' own surfaces or another program hold the foreground: let go
    // of any held modifier, close a shell surface, and tap Alt, which lets
    // this process take the foreground.
    in_.sendKeys({key(kVkLWin, kKeyUp), key(kVkRWin, kKeyUp), key(kVkShift, kKeyUp), key(kVkControl, kKeyUp),
                  key(kVkMenu, kKeyUp)});
    if (shellSurface(w_.port().title(f), w_.port().className(f))) {
      in_.sendKeys({key(kVkEscape), key(kVkEscape, kKeyUp)});
      p.sleepMs(kEscapeMs);
    }
    in_.sendKeys({key(kVkMenu), key(kVkMenu, kKeyUp)});
    p.setForeground(h);
    p.sleepMs(kRetryMs);
    f = p.foreground();
  }
  // After the single retry, only h or a window of its process in front counts; anything else
  // breaks off with the title of the window holding the foreground.
  if (f == h || sameProcess(f, h)) return;
  breakOff(kStatusBlocked,
           fmt("could not bring POHODA to the front (another window has focus: %s)", w_.port().title(f)));
}

}  // namespace orvik::desk
