// The facts of one file or folder as the file operations answer them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/values.h"
#include "platform/file_handles.h"

namespace orvik::desk {

struct FileInfo {
  std::string name;  // base name
  std::int64_t size = 0;
  bool dir = false;
  Time mtime;

  static constexpr const char* kRecord = "FileInfo";
  static constexpr auto fields() {
    return std::tuple{field("Name", &FileInfo::name), field("Size", &FileInfo::size), field("Dir", &FileInfo::dir),
                      field("MTime", &FileInfo::mtime)};
  }
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// A moment in Unix nanoseconds as a time in the local zone.
Time localTime(std::int64_t unixNs, platform::FileHandles& fs);
FileInfo fileInfo(std::string name, const platform::HandleFacts& f, platform::FileHandles& fs);

}  // namespace orvik::desk
