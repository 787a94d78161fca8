#include "platform/popup_menu.h"

#include <windows.h>

#include <string>

#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// MN_GETHMENU: a popup menu window answers with the menu it shows.
constexpr UINT kMnGetHMenu = 0x01E1;
// A menu window that does not answer at once is not waited for.
constexpr UINT kAnswerMs = 500;

}  // namespace

bool popupMenuShown() {
  HWND h = nullptr;
  while ((h = FindWindowExW(nullptr, h, L"#32768", nullptr)) != nullptr)
    if (IsWindowVisible(h)) return true;
  return false;
}

Result<std::string> popupMenuItemAt(std::uintptr_t menuWindow, std::int32_t x, std::int32_t y) {
  HWND h = reinterpret_cast<HWND>(menuWindow);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(h, kMnGetHMenu, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &answer) || answer == 0)
    return Error("the menu of the window cannot be read");
  HMENU menu = reinterpret_cast<HMENU>(answer);
  POINT pt{x, y};
  int index = MenuItemFromPoint(h, menu, pt);
  if (index < 0) return Error("no menu item lies under the point");
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &info)) return Error("the menu item cannot be read: " + errorText(GetLastError()));
  if (info.fType & MFT_SEPARATOR) return std::string();
  // An owner-drawn or bitmap item shows no text of its own: what it says
  // cannot be known.
  if (info.fType & (MFT_OWNERDRAW | MFT_BITMAP)) return Error("the menu item draws itself: its text cannot be read");
  int length = GetMenuStringW(menu, static_cast<UINT>(index), nullptr, 0, MF_BYPOSITION);
  if (length <= 0) return Error("the menu item's text cannot be read");
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetMenuStringW(menu, static_cast<UINT>(index), text.data(), length + 1, MF_BYPOSITION);
  if (got <= 0) return Error("the menu item's text cannot be read");
  text.resize(static_cast<size_t>(got));
  return toUtf8(text);
}

}  // namespace orvik::platform
