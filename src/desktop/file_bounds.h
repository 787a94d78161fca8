// What the file operations ask about the file or folder they actually opened,
// judged by its final path (links resolved) after the policy guard has passed
// the path as given: a link swapped in between must not win. At run time the
// guard answers (startup); tests give their own. A rule that is not set
// refuses.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvik::desk {

struct FileBounds {
  // The call may read what lies at this final path.
  std::function<bool(const std::string& call, const std::string& finalPath)> readable;
  // Calls may write or remove at this final path.
  std::function<bool(const std::string& finalPath)> writable;
  // Nothing when documents may be copied into this folder (its final path),
  // else the reason they may not.
  std::function<std::optional<std::string>(const std::string& finalFolder)> copyTarget;
  // Nothing when the call may use the file or folder it opened, judged by
  // every rule of the call on its final path (a document whose link leads to
  // a server the program does not use, say), else the refusal.
  std::function<std::optional<std::string>(const std::string& call, const std::string& finalPath)> opened;
  // The guard's answer for a call on one concrete path: nothing to allow.
  std::function<std::optional<std::string>(const std::string& call, const std::string& path)> allowed;
};

// The bounds in use, on the executor's thread.
FileBounds& fileBounds();

// Installs bounds for the life of the object.
class ScopedFileBounds {
 public:
  explicit ScopedFileBounds(FileBounds b) : saved_(std::move(fileBounds())) { fileBounds() = std::move(b); }
  ~ScopedFileBounds() { fileBounds() = std::move(saved_); }
  ScopedFileBounds(const ScopedFileBounds&) = delete;
  ScopedFileBounds& operator=(const ScopedFileBounds&) = delete;

 private:
  FileBounds saved_;
};

}  // namespace orvik::desk
