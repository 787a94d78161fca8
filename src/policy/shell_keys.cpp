// Keys the Windows shell takes before any program sees them. One batch of
// Win+R and typed text would run a command line outside the chosen program,
// whatever window is in front; so these are refused for every program.
#include <optional>
#include <string>

#include "base/format.h"
#include "policy/guard.h"

namespace orvik::policy {
// Kept apart from the MRP-K/S key rules' names, which share a compiled unit
// with these in a unity build.
namespace shell_keys {

constexpr std::uint32_t kExtended = 1, kKeyUp = 2, kUnicode = 4, kScanCode = 8;

enum : std::uint16_t {
  kVkTab = 0x09,
  kVkControl = 0x11,
  kVkMenu = 0x12,  // Alt
  kVkEscape = 0x1B,
  kVkLWin = 0x5B,
  kVkRWin = 0x5C,
  kVkLControl = 0xA2,
  kVkRControl = 0xA3,
  kVkLMenu = 0xA4,
  kVkRMenu = 0xA5,
};

// The browser keys (0xA6-0xAC) and the mail, media-player and two
// application keys (0xB4-0xB7) start programs through the shell.
bool launchKey(std::uint16_t vk) { return (vk >= 0xA6 && vk <= 0xAC) || (vk >= 0xB4 && vk <= 0xB7); }

// The key an event presses, as a virtual key: with the scan-code flag
// Windows ignores the virtual key and the scan code alone decides.
std::uint16_t keyOf(const KeybdInput& k) {
  if (!(k.flags & kScanCode)) {
    switch (k.vk) {
      case kVkLControl:
      case kVkRControl:
        return kVkControl;
      case kVkLMenu:
      case kVkRMenu:
        return kVkMenu;
      default:
        return k.vk;
    }
  }
  bool extended = k.flags & kExtended;
  switch (k.scan & 0xFF) {
    case 0x01: return kVkEscape;
    case 0x0F: return kVkTab;
    case 0x1D: return kVkControl;
    case 0x38: return kVkMenu;
    case 0x5B: return extended ? kVkLWin : 0;
    case 0x5C: return extended ? kVkRWin : 0;
    default: return 0;
  }
}

bool heldNow(const std::function<bool(std::uint16_t)>& held, std::uint16_t vk) { return held && held(vk); }

std::optional<std::string> refusal(const std::vector<KeybdInput>& keys,
                                   const std::function<bool(std::uint16_t)>& held) {
  bool ctrl = heldNow(held, kVkControl), alt = heldNow(held, kVkMenu);
  bool win = heldNow(held, kVkLWin) || heldNow(held, kVkRWin);
  for (const KeybdInput& k : keys) {
    // A character typed as Unicode arrives as a packet, never as a key.
    if (k.flags & kUnicode) continue;
    std::uint16_t key = keyOf(k);
    bool down = !(k.flags & kKeyUp);
    if (key == kVkLWin || key == kVkRWin || (win && down))
      return std::string("keys: the Windows key reaches the shell, not the program");
    if (launchKey(key)) return fmt("keys: the key 0x%02X starts programs outside the chosen one", key);
    if (key == kVkControl) ctrl = down;
    if (key == kVkMenu) alt = down;
    if (down && ((key == kVkEscape && (ctrl || alt)) || (key == kVkTab && alt)))
      return std::string("keys: Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab and Alt+Esc reach the shell, not the program");
  }
  return std::nullopt;
}

}  // namespace shell_keys

std::optional<std::string> shellKeyRefusal(const std::vector<KeybdInput>& keys,
                                           const std::function<bool(std::uint16_t)>& held) {
  return shell_keys::refusal(keys, held);
}

}  // namespace orvik::policy
