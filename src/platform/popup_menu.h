// The popup menus a program shows (a grid's right-click menu, a window's
// system menu): whether one is open, and the text of the item under a
// screen point. The MRP-K/S rules read them before a click or a key may
// choose an item. On the host there is no desktop: no menu is ever open and
// no item can be read.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// The window class of every popup menu.
inline constexpr char kPopupMenuClass[] = "#32768";

// A popup menu window is shown on this desktop.
bool popupMenuShown();

// The text of the item under the screen point in the popup menu window
// `menuWindow`: MN_GETHMENU, MenuItemFromPoint, GetMenuStringW. An error when
// the menu, the item or its text cannot be read; "" for an item without text
// (a separator).
Result<std::string> popupMenuItemAt(std::uintptr_t menuWindow, std::int32_t x, std::int32_t y);

}  // namespace orvik::platform
