/*
 * Writes files meant to be private. create deletes any old file, then creates a fresh one with
 * privateSecurity's attributes and no sharing. A HandleNewFile writes, flushes and closes that
 * file. replaceFile renames over an existing target; moveFileNoReplace fails if the target exists.
 */
#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/private_file.h"
#include "platform/win/private_security.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
namespace {

class HandleNewFile final : public NewFile {
 public:
  HandleNewFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  Status write(std::string_view data) override {
    while (!data.empty()) {
      // WriteFile takes a DWORD count, so data goes in chunks of at most 1 GiB. The loop continues
      // after partial writes, and a zero-byte write counts as failure so it cannot spin.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(h_.get(), data.data(), chunk, &n, nullptr) || n == 0) return winError("write", path_);
      data.remove_prefix(n);
    }
    return {};
  }
  Status flush() override {
    if (!FlushFileBuffers(h_.get())) return winError("flush", path_);
    return {};
  }
  Status close() override {
    // The handle is released first, so ScopedFile's destructor cannot close it a second time.
    HANDLE h = h_.release();
    if (!CloseHandle(h)) return winError("close", path_);
    return {};
  }

 private:
  ScopedFile h_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<NewFile>> NewFile::create(const std::string& path) {
  std::wstring w = toWide(path);
  // A file left from an earlier attempt would keep its own rights.
  DeleteFileW(w.c_str());
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, privateSecurity(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path);
  return std::unique_ptr<NewFile>(new HandleNewFile(h, path));
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return winError("rename", to);
  return {};
}

Status moveFileNoReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return winError("rename", to);
  return {};
}

}  // namespace orvik::platform
