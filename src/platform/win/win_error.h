// The error a failed file call leaves, worded the same by every file module.
#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

// "OP PATH: reason"; a missing file or folder is marked as such.
inline Error winError(const std::string& op, const std::string& path, DWORD code = GetLastError()) {
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(op + " " + path + ": " + errorText(code), missing);
}

}  // namespace orvik::platform
