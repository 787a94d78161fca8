// The file and document operations of the call table. Each opens what it
// works on once, judges the opened file by its final path (FileBounds) and
// then reads, writes or lists through that same handle. Failures are error
// results; errors of the file system keep the system's own text.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "calls/action.h"
#include "base/cancel.h"
#include "base/values.h"
#include "desktop/document_file.h"
#include "desktop/file_bounds.h"
#include "desktop/file_info.h"
#include "platform/clock.h"
#include "platform/file_handles.h"

namespace orvik::desk {

// The largest file ReadFile gives whole, and the cap of FileTail: the
// session's own bound of one message.
inline constexpr std::int64_t kReadFileLimit = 64LL << 20;
inline constexpr std::int64_t kReadDocumentLimit = 20LL << 20;
inline constexpr std::int64_t kCopyDocumentLimit = 64LL << 20;
inline constexpr size_t kFolderFilesLimit = 20000;
inline constexpr size_t kSameFileBlock = 64 << 10;
// Glob's bounds: a pattern may reach at most this many folders deep from its
// first wildcard folder on, look at this many entries in all and take this
// long, so that a pattern over a large tree cannot hold the executor (which
// runs one call at a time) for minutes.
inline constexpr int kGlobDepthLimit = 8;
inline constexpr size_t kGlobEntryLimit = 100000;
inline constexpr std::int64_t kGlobTimeLimitNs = 3LL * 1000 * 1000 * 1000;

// The folder WorkFolder answers: the executable's folder (or ".") until
// start-up sets the agent's work folder.
std::string workFolder();
void setWorkFolder(std::string folder);

class FileCalls {
 public:
  explicit FileCalls(platform::FileHandles& fs = platform::systemFileHandles(), FileBounds& bounds = fileBounds(),
                     platform::Clock& clock = platform::systemClock())
      : fs_(fs), bounds_(bounds), clock_(clock) {}

  // Long walks (Glob) end early once `stop` is cancelled.
  void stopWith(CancelToken stop) { stop_ = std::move(stop); }

  std::tuple<Bytes, ErrorValue> readFile(const std::string& path);
  ErrorValue writeFile(const std::string& path, const Bytes& data);
  ErrorValue remove(const std::string& path);
  ErrorValue mkdirAll(const std::string& path);
  // The paths that match; folders matched by a wildcard are entered only
  // when they are real folders, never through a link or junction. An error
  // for a malformed pattern or one that goes past Glob's bounds.
  std::tuple<std::vector<std::string>, ErrorValue> glob(const std::string& pattern);
  std::tuple<FileInfo, ErrorValue> stat(const std::string& path);
  std::tuple<std::vector<FileInfo>, ErrorValue> readDir(const std::string& path);
  std::tuple<Bytes, ErrorValue> fileTail(const std::string& path, std::int32_t n);

  std::tuple<std::vector<FileInfo>, ErrorValue> folderFiles(const std::string& path);
  std::tuple<bool, ErrorValue> sameFile(const std::string& a, const std::string& b);
  std::tuple<Bytes, ErrorValue> readDocument(const std::string& path);
  std::tuple<FileInfo, ErrorValue> copyDocument(const std::string& source, const std::string& folder);

 private:
  platform::FileHandles& fs_;
  FileBounds& bounds_;
  platform::Clock& clock_;
  CancelToken stop_;
};

// Adds ReadFile, WriteFile, Remove, MkdirAll, Glob, Getenv, WorkFolder, Stat,
// ReadDir, FileTail, FolderFiles, SameFile, ReadDocument and CopyDocument.
void addFileOperations(CallTable& t, FileCalls& calls);
// The instance the call table uses: the system's files and fileBounds().
FileCalls& fileCalls();

}  // namespace orvik::desk
