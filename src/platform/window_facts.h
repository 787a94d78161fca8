// A few plain facts about windows and the session that the call dispatcher
// needs before the window operations exist. On the host there is no desktop:
// the stand-ins answer as for a window that does not exist.
#pragma once

#include <cstdint>
#include <string>

namespace orvik::platform {

// GetClassNameW (256 UTF-16 units) as UTF-8; "" when it fails.
std::string windowClassName(std::uintptr_t hwnd);
// GetWindowLongW with GWL_STYLE; 0 when it fails.
std::uint32_t windowStyle(std::uintptr_t hwnd);
// GetForegroundWindow; 0 when there is none.
std::uintptr_t foregroundWindow();
// The key is held down on the keyboard now (GetAsyncKeyState).
bool keyHeld(std::uint16_t vk);

}  // namespace orvik::platform
