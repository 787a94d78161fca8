/*
 * Shows the system Open dialog with one filter and a title from the request. It returns the chosen
 * path as UTF-8, or nothing on cancel or failure. infoBox shows a text in an information box.
 */
#include <windows.h>
#include <commdlg.h>

#include "platform/open_file_dialog.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

std::optional<std::string> openFileDialog(const OpenFileRequest& r) {
  // The filter is pairs of NUL-terminated texts, closed by one more NUL.
  std::wstring filter = toWide(r.filterName);
  filter += L'\0';
  filter += toWide(r.filterPattern);
  filter += L'\0';
  filter += L'\0';
  std::wstring title = toWide(r.title);
  // r.room sets the path buffer's length in characters, which becomes nMaxFile.
  std::wstring path(r.room, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = r.flags;
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  // Cuts the path at the first NUL the dialog wrote.
  path.resize(wcsnlen(path.c_str(), path.size()));
  return toUtf8(path);
}

void infoBox(const std::string& text) {
  MessageBoxW(nullptr, toWide(text).c_str(), L"Orvik", MB_ICONINFORMATION);
}

}  // namespace orvik::platform
