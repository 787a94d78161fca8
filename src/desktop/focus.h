// Which window is in front and has the keyboard focus, raising a window
// without activating it, and bringing a window of the program to the front
// past the shell surfaces (start menu, search, task view) that can hold the
// foreground.
#pragma once

#include <string>

#include "base/values.h"
#include "desktop/input.h"
#include "desktop/windows.h"

namespace orvik::desk {

inline constexpr std::uint32_t kRestoreMs = 150;
inline constexpr std::uint32_t kBringMs = 100;
inline constexpr std::uint32_t kRaiseMs = 80;
inline constexpr std::uint32_t kFocusMs = 80;
inline constexpr std::uint32_t kEscapeMs = 200;
inline constexpr std::uint32_t kRetryMs = 120;

// A window of Windows' own task view, search or start surfaces, by its title
// (English, Slovak, Czech) or class.
bool shellSurface(const std::string& title, const std::string& className);

class Focus {
 public:
  Focus(Input& input, Windows& windows) : in_(input), w_(windows) {}

  Win foregroundWindow() { return in_.port().foreground(); }
  bool setForegroundWindow(Win h) { return in_.port().setForeground(h); }
  // Whether h, or another window of its process, is in front afterwards.
  bool bringToFront(Win h);
  bool raiseWindow(Win h);
  // Makes h the foreground window or breaks off ("blocked").
  void focusWindow(Win h);

 private:
  bool sameProcess(Win a, Win b);

  Input& in_;
  Windows& w_;
};

}  // namespace orvik::desk
