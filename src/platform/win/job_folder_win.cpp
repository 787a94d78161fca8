#include <windows.h>

#include "platform/job_folder.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
Result<std::uint64_t> regularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &facts)) return winError("stat", path);
  if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("read " + path + ": is a folder");
  return (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
}

}  // namespace orvik::platform
