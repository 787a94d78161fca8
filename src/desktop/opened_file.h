// Helpers shared by the file and document operations: reading an open file
// in bounded steps, the temporary names, and the judging of what was opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/values.h"
#include "desktop/file_bounds.h"
#include "platform/file_handles.h"

namespace orvik::desk::detail {

using Opened = std::unique_ptr<platform::OpenFile>;

inline ErrorValue errorOf(const Error& e) { return e; }
inline ErrorValue errorOf(std::string text) { return Error(std::move(text)); }

// Reads until `limit` bytes are read or the file ends.
// `expected`, the size the file said it had, sizes the result once: every
// new block of memory costs a fault per page (under Wine a slow one), so a
// result grown step by step pays for its bytes several times.
Result<std::string> readUpTo(platform::OpenFile& f, std::int64_t limit, std::int64_t expected = 0);
// Fills up to `n` bytes; `end` tells whether the end of the file was hit.
Result<size_t> readFull(platform::OpenFile& f, char* buf, size_t n, bool& end);
// "~orvik-" + 8 lower-case hexadecimal digits from 4 random bytes + ".tmp".
std::string tempName();

// Opens `path` and judges the final path of what was opened with
// bounds.readable; the refusal names the call and the path as given.
Result<Opened> openReadable(platform::FileHandles& fs, const FileBounds& bounds, const std::string& call,
                            const std::string& path, platform::OpenFor how);
// Opens the folder `path` (kept from being renamed or removed while open)
// and gives its final path beside it.
struct OpenFolder {
  Opened handle;
  std::string finalPath;
};
Result<OpenFolder> openFolder(platform::FileHandles& fs, const std::string& path);

}  // namespace orvik::desk::detail
