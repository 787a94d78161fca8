// The file system as program discovery and the folder policy see it:
// Windows paths as text. The Windows build asks Windows; the host build has
// no Windows drives and answers as an empty computer; tests give fakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

struct FileFacts {
  bool dir = false;
  // The path itself is a link or another reparse point (not followed).
  bool link = false;
  // A file on a disk: not a folder, link, device or pipe.
  bool regular = false;
  std::int64_t modifiedNs = 0;  // Unix time in nanoseconds
};

class FileSearch {
 public:
  virtual ~FileSearch() = default;
  // The names in a folder, without "." and "..".
  virtual Result<std::vector<std::string>> list(const std::string& folder) = 0;
  // Facts of the path itself; an error with not_exist when it is missing.
  virtual Result<FileFacts> stat(const std::string& path) = 0;
  // A small file whole (settings files); larger ones are an error.
  virtual Result<std::string> read(const std::string& path) = 0;
  // The final path of an existing file or folder, links resolved, with a
  // drive letter or as "\\server\share\...". Only a path that is not found
  // is an error with not_exist; a name Windows rejects or a server it cannot
  // reach is another error.
  virtual Result<std::string> finalPath(const std::string& path) = 0;
  // A path on a mapped network drive in its UNC form; others unchanged.
  virtual std::string uncPath(const std::string& path) = 0;
  // The shares this computer has mapped to drive letters, as
  // "\\server\share".
  virtual std::vector<std::string> mappedShares() { return {}; }
};

// Files larger than this are not read as settings.
constexpr std::uint64_t kSmallFileLimit = 1 << 20;

FileSearch& systemFiles();

}  // namespace orvik::platform
