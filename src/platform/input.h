// The raw input, focus and keyboard-layout facilities the desktop's input
// operations are built on: one Win32 call each, no decisions. The rules
// (the input check, the walks, the focus work-round, calm looks) live in
// desktop/input.h and desktop/focus.h so they can be tested with a fake.
// On the host there is no desktop: input is never ready and no window is in
// front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"

namespace orvik::platform {

// One INPUT record of SendInput.
struct InputRecord {
  enum Type : std::uint32_t { kMouse = 0, kKeyboard = 1 };
  Type type = kKeyboard;
  std::uint16_t vk = 0;     // keyboard: wVk
  std::uint16_t scan = 0;   // keyboard: wScan
  std::uint32_t flags = 0;  // dwFlags of either kind
  std::int32_t mouseData = 0;
  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// What SendInput inserted, and the system's text for its error when it
// inserted fewer than it was given.
struct Inserted {
  std::uint32_t count = 0;
  std::string error;
};

class InputPort {
 public:
  virtual ~InputPort() = default;

  // OpenInputDesktop(0, false, DESKTOP_SWITCHDESKTOP) gave a handle (closed
  // again at once).
  virtual bool inputDesktopReady() = 0;
  virtual bool remoteSession() = 0;  // GetSystemMetrics(SM_REMOTESESSION)
  virtual Inserted sendInput(const std::vector<InputRecord>& records) = 0;
  virtual void setCursorPos(std::int32_t x, std::int32_t y) = 0;

  // The pauses between steps, and a monotonic clock in milliseconds.
  virtual void sleepMs(std::uint32_t ms) = 0;
  virtual std::int64_t nowMs() = 0;

  virtual Win foreground() = 0;  // GetForegroundWindow
  // hwndFocus of GetGUIThreadInfo for the foreground thread; nullopt when
  // the call fails.
  virtual std::optional<Win> focused() = 0;
  virtual bool setForeground(Win h) = 0;
  virtual void bringToTop(Win h) = 0;
  virtual bool iconic(Win h) = 0;
  virtual void restoreAsync(Win h) = 0;  // ShowWindowAsync(SW_RESTORE)
  virtual std::uint32_t windowThread(Win h) = 0;
  virtual std::uint32_t currentThread() = 0;
  virtual bool attachInput(std::uint32_t from, std::uint32_t to, bool attach) = 0;
  virtual std::uint32_t exStyle(Win h) = 0;  // GWL_EXSTYLE
  // SetWindowPos to HWND_TOPMOST or HWND_NOTOPMOST without moving, sizing
  // or activating.
  virtual void setTopmost(Win h, bool topmost) = 0;

  virtual Word keyboardLayout(std::uint32_t thread) = 0;        // GetKeyboardLayout
  virtual Word loadKeyboardLayout(const std::string& name) = 0;  // LoadKeyboardLayoutW(name, 0)
};

// The platform's input, made once.
InputPort& inputPort();

}  // namespace orvik::platform
