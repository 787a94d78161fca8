/*
 * Reads a path's last-write time, as nanoseconds since the Unix epoch, and its size without
 * opening the file; not-found errors are flagged as missing.
 */
#include <windows.h>

#include "platform/file_stamp.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

Result<FileStamp> fileStamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD e = GetLastError();
    return Error("stat " + path + ": " + errorText(e), e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND);
  }
  // FILETIME counts 100 ns from 1601.
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  const std::int64_t from1601 = 116444736000000000LL;
  // A raw time equal to the offset gives 0; earlier times come out negative.
  std::int64_t ns = (static_cast<std::int64_t>(t.QuadPart) - from1601) * 100;
  std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return FileStamp{ns, size};
}

}  // namespace orvik::platform
