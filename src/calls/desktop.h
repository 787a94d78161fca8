// The desktop facilities the dispatcher itself leans on: the window message
// rule, the window chains, the modifier release of a broken-off batch and the
// Remote Desktop hint. Each is a replaceable function so the rules can be
// tested without a desktop; the window and input operations plug theirs in
// when they are built (startup/call_table.cpp). An unset entry means the
// facility is not built yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/values.h"

namespace orvik {

// The cheap text read used in window lists.
struct QuickText {
  std::string text;
  bool complete = false;
  bool answered = false;
};

struct Desktop {
  std::function<std::string(Win)> className;         // GetClassNameW
  std::function<std::uint32_t(Win)> windowStyle;     // GetWindowLongW(GWL_STYLE)
  std::function<bool()> remoteSession;               // SM_REMOTESESSION
  std::function<Win()> foregroundWindow;             // GetForegroundWindow
  std::function<bool()> inputDesktopReady;           // InputDesktopReady
  std::function<WinInfo(Win)> info;                  // Info
  std::function<QuickText(Win)> quickText;           // quickText
  std::function<Win(std::int32_t, std::int32_t)> windowAtPoint;  // WindowAtPoint
  std::function<std::pair<Win, bool>()> focusedWindow;           // FocusedWindow
  std::function<void(const std::vector<KeybdInput>&)> sendKeys;  // SendKeys
};

// The facilities in use: the platform's at start, replaced by tests and by
// the operations as they are added. Used on the executor's thread.
Desktop& desktop();
// The ones the platform layer gives by itself.
Desktop platformDesktop();

// Swaps the desktop for the life of the object (tests).
class ScopedDesktop {
 public:
  explicit ScopedDesktop(Desktop d) : saved_(std::move(desktop())) { desktop() = std::move(d); }
  ~ScopedDesktop() { desktop() = std::move(saved_); }
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;

 private:
  Desktop saved_;
};

// The capability list of `Caps`, fixed in the build.
std::vector<std::string> caps();
// Whether this process runs in a Remote Desktop session.
bool remoteSession();
// The one text that tells how to keep input working in a Remote Desktop
// session: ". This is a Remote Desktop session: ...".
std::string remoteDesktopHint();
// That hint when input cannot reach the desktop of a Remote Desktop
// session, else "".
std::string inputHint();
// Whether the window is a password edit field.
bool passwordField(Win h);

// The facts of a window, its parent, and so on up: at most 8, ending at a
// null handle.
std::vector<WinInfo> chainOf(Win h);
// The window at a screen point and its chain.
std::tuple<Win, std::vector<WinInfo>> pointChain(std::int32_t x, std::int32_t y);
// The window with the keyboard focus, whether there is one, and its chain.
std::tuple<Win, bool, std::vector<WinInfo>> focusChain();

}  // namespace orvik
