/*
 * No menu is ever shown, and asking for an item always fails.
 */
#include "platform/popup_menu.h"

namespace orvik::platform {

bool popupMenuShown() { return false; }

Result<std::string> popupMenuItemAt(std::uintptr_t, std::int32_t, std::int32_t) {
  return Error("no menus on this system");
}

}  // namespace orvik::platform
