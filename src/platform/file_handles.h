// Files reached through open handles, for the file operations of the call
// table: every fact and every byte comes from the handle that was opened, so
// what was judged is what is read, written or removed. Paths are Windows text;
// the host build takes them as POSIX paths ("\" read as "/") so that the
// operations run on real files there too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// Facts of an open file, or of one entry of a folder (not followed).
struct HandleFacts {
  std::string name;  // entries only
  std::int64_t size = 0;
  bool dir = false;
  bool link = false;     // a link or another reparse point
  bool regular = false;  // a plain file on a disk: not a folder, link, device or pipe
  std::int64_t modifiedNs = 0;  // Unix time in nanoseconds
};

// An open file or folder, closed with the object.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // Where the handle leads, links resolved: "C:\..." or "\\server\share\...".
  // "the path is too long" when it has 32768 UTF-16 units or more.
  virtual Result<std::string> finalPath() = 0;
  virtual Result<HandleFacts> facts() = 0;
  // Up to `n` bytes from the current position; 0 at the end of the file.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  virtual Status seek(std::int64_t offset) = 0;
  virtual Status write(std::string_view data) = 0;
  virtual Status flush() = 0;
  // Sets the access and modification times.
  virtual Status setTimes(std::int64_t modifiedNs) = 0;
  // The hidden mark; false gives the file its plain attributes back.
  virtual Status setHidden(bool hidden) = 0;
  // The entries of an open folder without "." and "..", in no set order.
  virtual Result<std::vector<HandleFacts>> entries() = 0;
  // Removes the opened file or empty folder itself (a link, not its target).
  virtual Status remove() = 0;
  // Gives the open file (made by createNew) the name `to`; without `replace`
  // an existing target makes it fail.
  virtual Status renameTo(const std::string& to, bool replace) = 0;
  // Closes now, with the error of closing.
  virtual Status close() = 0;
};

enum class OpenFor {
  read,     // the bytes; folders open too, so their facts can be told
  facts,    // facts only, following links
  folder,   // a folder to list or to create in, kept from being renamed or removed while open
  removal,  // the path itself, not followed, to be removed
};

class FileHandles {
 public:
  virtual ~FileHandles() = default;
  // Opens an existing file or folder; errors of the system carry its text,
  // not_exist set for a missing one.
  virtual Result<std::unique_ptr<OpenFile>> open(const std::string& path, OpenFor how) = 0;
  // Creates a file that must not exist yet (mode 0644), open for writing,
  // renaming and removal.
  virtual Result<std::unique_ptr<OpenFile>> createNew(const std::string& path) = 0;
  // Facts of the path itself, not following a link.
  virtual Result<HandleFacts> linkFacts(const std::string& path) = 0;
  // Creates one folder (mode 0755); an existing one is an error.
  virtual Status makeFolder(const std::string& path) = 0;
  // The local zone's offset east of UTC at a moment, in seconds.
  virtual std::int32_t zoneOffset(std::int64_t unixSeconds) = 0;
};

FileHandles& systemFileHandles();

}  // namespace orvik::platform
