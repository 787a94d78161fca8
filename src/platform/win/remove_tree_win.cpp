#include <windows.h>

#include <vector>

#include "platform/remove_tree.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
// Iterative, so a deep tree cannot exhaust the stack; a failure is kept and
// the rest is still removed.
Status removeTree(const std::string& path) {
  std::wstring root = toWide(path);
  DWORD rootAttrs = GetFileAttributesW(root.c_str());
  if (rootAttrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return winError("remove", path, e);
  }
  // Folders in the order found; emptied and removed from the deepest up.
  std::vector<std::wstring> folders{root};
  Status first;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0 || !(rootAttrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      WIN32_FIND_DATAW d;
      HANDLE h = FindFirstFileW((folders[i] + L"\\*").c_str(), &d);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = folders[i] + L"\\" + name;
        bool dir = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        // A link to a folder is removed itself, never followed.
        if (dir && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          folders.push_back(full);
          continue;
        }
        if (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
          SetFileAttributesW(full.c_str(), d.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        BOOL ok = dir ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
        if (!ok && first) first = winError("remove", toUtf8(full));
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
  }
  for (size_t i = folders.size(); i-- > 0;)
    if (!RemoveDirectoryW(folders[i].c_str()) && first) first = winError("remove", toUtf8(folders[i]));
  return first;
}

}  // namespace orvik::platform
