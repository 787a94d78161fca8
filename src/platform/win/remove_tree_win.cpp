#include <windows.h>

#include "platform/remove_tree.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

Error removeError(const std::wstring& path, DWORD code) {
  return Error("remove " + toUtf8(path) + ": error " + std::to_string(code),
               code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

struct FindHandle {
  HANDLE h;
  ~FindHandle() {
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
};

Status removeAll(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  FindHandle find{FindFirstFileW((dir + L"\\*").c_str(), &fd)};
  if (find.h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return removeError(dir, e);
  } else {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      bool isDir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
      bool isLink = fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      if (isDir && !isLink) {
        if (auto st = removeAll(path); !st) return st;
      } else if (isDir) {
        // A junction or directory link: remove the link only.
        if (!RemoveDirectoryW(path.c_str())) return removeError(path, GetLastError());
      } else if (!DeleteFileW(path.c_str())) {
        return removeError(path, GetLastError());
      }
    } while (FindNextFileW(find.h, &fd));
  }
  if (!RemoveDirectoryW(dir.c_str())) return removeError(dir, GetLastError());
  return {};
}

}  // namespace

Status removeTree(const std::string& path) {
  std::wstring w = toWide(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return removeError(w, e);
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
    if (!ok) return removeError(w, GetLastError());
    return {};
  }
  return removeAll(w);
}

}  // namespace orvik::platform
