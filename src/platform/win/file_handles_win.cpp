/*
 * Handle-based file access on Windows: the factory checks each path (no NUL, no network links) and
 * opens it with access fitted to its purpose, then hands back a WinOpenFile that owns the handle.
 * Every later operation, including listing, removal and renaming, acts on that handle, so it keeps
 * touching the same object even if the name changes; the stored path text only labels errors and
 * follows renames. Times cross between FILETIME and Unix nanoseconds through one fixed epoch
 * offset, and one static factory serves the whole program.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/file_handles.h"
#include "platform/win/network_links.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
namespace {

// Lets others read, write, delete or rename the file while this handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kPathRoom = 32768;  // UTF-16 units of the longest final path
// The count of 100-nanosecond FILETIME units between the FILETIME epoch and the Unix epoch.
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;

// A path with a NUL would name less to Windows than it says.
Result<std::wstring> widePath(const std::string& op, const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return winError(op, path, ERROR_INVALID_NAME);
  return toWide(path);
}

std::int64_t unixNs(const FILETIME& ft) {
  std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A FILETIME equal to the offset gives 0, one unit more gives 100 ns, and earlier times come out
  // negative.
  return (t - kEpochDiff100ns) * 100;
}

FILETIME fileTime(std::int64_t ns) {
  // Division truncates toward zero and times before the FILETIME epoch clamp to 0; e.g.
  // 1,000,000,000 ns becomes the offset plus 10,000,000.
  std::int64_t t = ns / 100 + kEpochDiff100ns;
  if (t < 0) t = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
  return ft;
}

HandleFacts factsOf(DWORD attrs, std::int64_t size, const FILETIME& written) {
  HandleFacts f;
  f.dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  f.link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Only a plain file: folders, any reparse point and devices are excluded, and folders report
  // size 0.
  f.regular = !f.dir && !f.link && (attrs & FILE_ATTRIBUTE_DEVICE) == 0;
  f.size = f.dir ? 0 : size;
  f.modifiedNs = unixNs(written);
  return f;
}

class WinOpenFile final : public OpenFile {
 public:
  WinOpenFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  Result<std::string> finalPath() override {
    std::wstring buf(kPathRoom, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h_.get(), buf.data(), kPathRoom, 0);
    if (n == 0) return winError("final path of", path_);
    // When the buffer is too small the call returns the size it needs, counting the NUL, so any n
    // of kPathRoom or more means no complete path.
    if (n >= kPathRoom) return fail("the path is too long");
    buf.resize(n);
    // Drops the long-path prefix: \\?\UNC\srv\share\a becomes \\srv\share\a and \\?\C:\a becomes
    // C:\a.
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
    return toUtf8(buf);
  }

  Result<HandleFacts> facts() override {
    // Consoles, pipes and other devices are no files on a disk.
    if (GetFileType(h_.get()) != FILE_TYPE_DISK) return HandleFacts{};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h_.get(), &info)) return winError("stat", path_);
    std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return factsOf(info.dwFileAttributes, size, info.ftLastWriteTime);
  }

  Result<size_t> read(char* buf, size_t n) override {
    DWORD got = 0;
    // One request is capped at 1 GiB to fit a DWORD, so callers may get fewer bytes than asked and
    // must read again; 0 means end of file or a closed pipe.
    DWORD ask = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(h_.get(), buf, ask, &got, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
      return winError("read", path_, e);
    }
    return static_cast<size_t>(got);
  }

  Status seek(std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN)) return winError("seek", path_);
    return {};
  }

  Status write(std::string_view data) override {
    while (!data.empty()) {
      DWORD n = 0;
      DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      if (!WriteFile(h_.get(), data.data(), ask, &n, nullptr)) return winError("write", path_);
      // A write that succeeds with no progress would loop forever, so it is turned into
      // ERROR_WRITE_FAULT.
      if (n == 0) return winError("write", path_, ERROR_WRITE_FAULT);
      data.remove_prefix(n);
    }
    return {};
  }

  Status flush() override {
    if (!FlushFileBuffers(h_.get())) return winError("flush", path_);
    return {};
  }

  Status setTimes(std::int64_t modifiedNs) override {
    FILETIME ft = fileTime(modifiedNs);
    // Last access and last write both take the time; the null leaves the creation time alone.
    if (!SetFileTime(h_.get(), nullptr, &ft, &ft)) return winError("set times of", path_);
    return {};
  }

  Status setHidden(bool hidden) override {
    FILE_BASIC_INFO info{};  // zero times stay as they are
    // Replaces the whole attribute set: hidden leaves only the hidden bit, and
    // FILE_ATTRIBUTE_NORMAL clears every bit.
    info.FileAttributes = hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h_.get(), FileBasicInfo, &info, sizeof info))
      return winError("set attributes of", path_);
    return {};
  }

  Result<std::vector<HandleFacts>> entries() override {
    std::vector<HandleFacts> out;
    // DWORD-aligned room for many entries per round trip.
    std::vector<std::uint64_t> room(64 * 1024 / sizeof(std::uint64_t));
    // The restart class begins the listing at the first entry; each later call continues where the
    // last stopped until ERROR_NO_MORE_FILES.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h_.get(), kind, room.data(), static_cast<DWORD>(room.size() * sizeof room[0]))) {
        DWORD e = GetLastError();
        if (e == ERROR_NO_MORE_FILES) break;
        return winError("list", path_, e);
      }
      kind = FileIdBothDirectoryInfo;
      const char* at = reinterpret_cast<const char*>(room.data());
      for (;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
        // FileName has no NUL and its length is in bytes, so it is halved into UTF-16 units.
        std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          HandleFacts f = factsOf(e->FileAttributes, e->EndOfFile.QuadPart,
                                  FILETIME{e->LastWriteTime.LowPart, static_cast<DWORD>(e->LastWriteTime.HighPart)});
          f.name = toUtf8(name);
          out.push_back(std::move(f));
        }
        // Entries are chained by byte offset; 0 marks the last one in this buffer.
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
      }
    }
    return out;
  }

  Status remove() override {
    FILE_DISPOSITION_INFO info{};
    // The file is only marked: it disappears when the last handle to it closes, and the handle
    // must hold DELETE access.
    info.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h_.get(), FileDispositionInfo, &info, sizeof info))
      return winError("remove", path_);
    return {};
  }

  Status renameTo(const std::string& to, bool replace) override {
    auto wide = widePath("rename " + path_ + " to", to);
    if (!wide) return wide.error();
    // The system's own form of the name: nothing in it is read as a device
    // name, a trailing dot or a relative part.
    if (wide->rfind(L"\\\\", 0) == 0) *wide = L"\\??\\UNC\\" + wide->substr(2);
    else *wide = L"\\??\\" + *wide;
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + (wide->size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(wide->size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wide->c_str(), (wide->size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(h_.get(), FileRenameInfo, info, static_cast<DWORD>(buf.size())))
      return winError("rename " + path_ + " to", to);
    // Only after success does the label follow the file to its new name.
    path_ = to;
    return {};
  }

  Status close() override {
    if (!h_) return {};
    // The handle is released first so its owner never closes it again; a second close succeeds
    // without doing anything.
    if (!CloseHandle(h_.release())) return winError("close", path_);
    return {};
  }

 private:
  ScopedFile h_;
  std::string path_;
};

class WinFileHandles final : public FileHandles {
 public:
  Result<std::unique_ptr<OpenFile>> open(const std::string& path, OpenFor how) override {
    auto wide = widePath("open", path);
    if (!wide) return wide.error();
    if (auto st = refuseNetworkLinks("open", path, how != OpenFor::removal); !st) return st.error();
    // FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a folder at all.
    DWORD access = 0, share = kShareAll, flags = FILE_FLAG_BACKUP_SEMANTICS;
    switch (how) {
      case OpenFor::read: access = GENERIC_READ; break;
      case OpenFor::facts: access = FILE_READ_ATTRIBUTES; break;
      case OpenFor::folder:
        access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;  // nobody renames or removes it meanwhile
        break;
      case OpenFor::removal:
        access = DELETE | FILE_READ_ATTRIBUTES;
        // Removal opens a reparse point itself rather than what it points to, so a link is
        // removed, not its target.
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        break;
    }
    HANDLE h = CreateFileW(wide->c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return winError("open", path);
    return std::unique_ptr<OpenFile>(new WinOpenFile(h, path));
  }

  Result<std::unique_ptr<OpenFile>> createNew(const std::string& path) override {
    auto wide = widePath("create", path);
    if (!wide) return wide.error();
    if (auto st = refuseNetworkLinks("create", path, false); !st) return st.error();
    // CREATE_NEW fails when the name exists, and share mode 0 keeps every other opener out while
    // the handle lives.
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return winError("create", path);
    return std::unique_ptr<OpenFile>(new WinOpenFile(h, path));
  }

  Result<HandleFacts> linkFacts(const std::string& path) override {
    auto wide = widePath("lstat", path);
    if (!wide) return wide.error();
    if (auto st = refuseNetworkLinks("lstat", path, false); !st) return st.error();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return winError("lstat", path);
    std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return factsOf(data.dwFileAttributes, size, data.ftLastWriteTime);
  }

  Status makeFolder(const std::string& path) override {
    auto wide = widePath("mkdir", path);
    if (!wide) return wide.error();
    if (auto st = refuseNetworkLinks("mkdir", path, false); !st) return st.error();
    if (!CreateDirectoryW(wide->c_str(), nullptr)) return winError("mkdir", path);
    return {};
  }

  std::int32_t zoneOffset(std::int64_t unixSeconds) override {
    // Converts the instant to local time under the zone rules and subtracts; a zone one hour ahead
    // gives 3600, and any failure gives 0.
    FILETIME utc = fileTime(unixSeconds * 1000000000LL), local;
    SYSTEMTIME su, sl;
    if (!FileTimeToSystemTime(&utc, &su) || !SystemTimeToTzSpecificLocalTime(nullptr, &su, &sl) ||
        !SystemTimeToFileTime(&sl, &local))
      return 0;
    return static_cast<std::int32_t>((unixNs(local) - unixNs(utc)) / 1000000000LL);
  }
};

}  // namespace

FileHandles& systemFileHandles() {
  // One instance for the whole program, built on first use.
  static WinFileHandles handles;
  return handles;
}

}  // namespace orvik::platform
