// Keys, clicks, the wheel and waiting for the program to settle, as a person
// at the keyboard would. Input goes to whatever window is in front, so every
// operation first checks that Windows takes input at all, and the targeted
// ones check that the target will receive it. Failures break off with
// status "blocked"; in a Remote Desktop session their messages end with a
// hint on keeping input working.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "desktop/windows.h"
#include "platform/input.h"

namespace orvik::desk {

inline constexpr std::uint32_t kCursorSettleMs = 20;
inline constexpr std::uint32_t kAfterClickMs = 30;
inline constexpr int kClickAncestors = 8;
inline constexpr int kFocusSteps = 32;
inline constexpr std::int32_t kMaxPauseMs = 2000;
inline constexpr std::int32_t kMaxCalmMs = 60000;
inline constexpr std::uint32_t kCalmLookMs = 30;
inline constexpr std::uint32_t kCalmAnswerMs = 200;
// More clicks than this are not a click any more: refused rather than
// holding every later call up for count x 30 ms.
inline constexpr std::int32_t kMaxClicks = 10;

inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkMenu = 0x12;
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkLWin = 0x5B;
inline constexpr std::uint16_t kVkRWin = 0x5C;
inline constexpr std::uint32_t kKeyUp = 0x0002;

inline constexpr const char* kNoInputDesktop =
    "no input desktop: the Windows session is disconnected or locked (reconnect RDP or move the session to the "
    "console)%s";

// The Remote Desktop hint: "" outside a Remote Desktop session.
std::string rdpHint(bool remoteSession);

// One look at the program's windows while waiting for calm: the handles of
// its main windows and dialogs in Z order, and the largest non-dialog.
struct CalmLook {
  std::string signature;
  Win main;
};

class Input {
 public:
  Input(platform::InputPort& port, Windows& windows) : p_(port), w_(windows) {}

  bool inputDesktopReady() { return p_.inputDesktopReady(); }
  bool remoteSession() { return p_.remoteSession(); }
  std::string hint() { return rdpHint(p_.remoteSession()); }
  // The input check: breaks off ("blocked") when there is no input desktop.
  void needInput();

  void sendKeys(const std::vector<KeybdInput>& events);
  bool sendKeysTo(const std::vector<KeybdInput>& events, Win h);
  void clickAt(std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count);
  bool clickAtIf(std::int32_t x, std::int32_t y, std::int32_t button, std::int32_t count, Win h);
  void wheelAt(std::int32_t x, std::int32_t y, std::int32_t clicks);
  void pause(std::int32_t ms);
  bool waitCalm(const std::set<std::uint32_t>& pids, std::int32_t ms);
  CalmLook calmLook(const std::set<std::uint32_t>& pids);

  // The window with the keyboard focus and whether it could be asked.
  std::pair<Win, bool> focusedWindow();
  Word keyboardLayout(Win h);
  Word loadKeyboardLayout(const std::string& name) { return p_.loadKeyboardLayout(name); }

  platform::InputPort& port() { return p_; }

 private:
  platform::InputPort& p_;
  Windows& w_;
};

}  // namespace orvik::desk
