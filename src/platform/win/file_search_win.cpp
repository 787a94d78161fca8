/*
 * Read-only queries against the file system: listing a folder, a path's type and time, reading a
 * small file whole, resolving a path to its final form, and mapping drive letters to UNC shares.
 * Each query that touches a path first runs refuseNetworkLinks, and failures carry a missing flag
 * that findError sets more widely than resolveError. mpr.dll is loaded once, on the first
 * drive-to-share lookup, and a single static instance serves all callers.
 */
#include <windows.h>

#include "platform/file_search.h"
#include "platform/win/network_links.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

Error findError(const std::string& what) {
  DWORD code = GetLastError();
  // Bad names and unreachable network paths count as missing here, as well as absent files and
  // folders.
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
                 code == ERROR_BAD_NETPATH;
  return Error(what + ": " + errorText(code), missing);
}

// For the resolution the folder rules rest on: only what is not there is
// missing. A name Windows rejects (a wildcard, say) or a server it cannot
// reach says nothing about where the path leads.
Error resolveError(const std::string& what) {
  DWORD code = GetLastError();
  return Error(what + ": " + errorText(code), code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
}

// Nanoseconds since 1970 from 100-nanosecond units since 1601.
std::int64_t foundTimeNs(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  constexpr std::uint64_t kEpochDiff = 116444736000000000ULL;
  // Times before the Unix epoch give 0 instead of a negative count; one unit past the offset gives
  // 100 ns.
  if (u.QuadPart < kEpochDiff) return 0;
  return static_cast<std::int64_t>((u.QuadPart - kEpochDiff) * 100);
}

using WNetGetConnectionFn = DWORD(WINAPI*)(LPCWSTR, LPWSTR, LPDWORD);

// mpr.dll is loaded when first needed, from the system folder only.
WNetGetConnectionFn wnetGetConnection() {
  // Initialized once even with many threads calling; if the library or the function cannot be
  // found the pointer stays null, and uncPath then returns paths unchanged.
  static WNetGetConnectionFn fn = [] {
    HMODULE mpr = LoadLibraryExW(L"mpr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!mpr) return WNetGetConnectionFn{};
    // Kept for the whole run: the function is used from many tasks.
    return reinterpret_cast<WNetGetConnectionFn>(reinterpret_cast<void*>(GetProcAddress(mpr, "WNetGetConnectionW")));
  }();
  return fn;
}

class WindowsFiles final : public FileSearch {
 public:
  // Each read first walks the path's links (network_links.h): resolving a
  // path on this computer must not connect to a server.
  Result<std::vector<std::string>> list(const std::string& folder) override {
    if (auto st = refuseNetworkLinks("list", folder, true); !st) return st.error();
    std::wstring pattern = toWide(folder);
    // C:\dir becomes the pattern C:\dir\*; a folder already ending in a separator just gets the *.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    ScopedFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return findError("list " + folder);
    std::vector<std::string> names;
    do {
      std::wstring_view name(data.cFileName);
      // Inside a do-while, continue jumps to the FindNextFileW test, so skipped dot entries still
      // advance the search.
      if (name == L"." || name == L"..") continue;
      names.push_back(toUtf8(name));
    } while (FindNextFileW(find.get(), &data));
    // Anything but ERROR_NO_MORE_FILES means the listing stopped partway.
    if (GetLastError() != ERROR_NO_MORE_FILES) return findError("list " + folder);
    return names;
  }

  Result<FileFacts> stat(const std::string& path) override {
    if (auto st = refuseNetworkLinks("stat", path, false); !st) return st.error();
    // Opening the reparse point itself means a link reports itself, not its target.
    ScopedFile f(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) return findError("stat " + path);
    FileFacts facts;
    DWORD type = GetFileType(f.get());
    BY_HANDLE_FILE_INFORMATION info;
    // Handles that are not on disk keep the default facts.
    if (type == FILE_TYPE_DISK) {
      if (!GetFileInformationByHandle(f.get(), &info)) return findError("stat " + path);
      facts.dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      facts.regular = !facts.dir && !facts.link && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
      facts.modifiedNs = foundTimeNs(info.ftLastWriteTime);
    }
    return facts;
  }

  Result<std::string> read(const std::string& path) override {
    if (auto st = refuseNetworkLinks("read", path, true); !st) return st.error();
    ScopedFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return findError("read " + path);
    if (GetFileType(f.get()) != FILE_TYPE_DISK) return fail("read " + path + ": not a file");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.get(), &size)) return findError("read " + path);
    // The size is read once; if the file then shrinks, the loop ends at n == 0 and the text is cut
    // to what arrived.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > kSmallFileLimit)
      return fail("read " + path + ": the file is too large");
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t got = 0;
    while (got < data.size()) {
      DWORD n = 0;
      if (!ReadFile(f.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
        return findError("read " + path);
      if (n == 0) break;
      got += n;
    }
    data.resize(got);
    return data;
  }

  Result<std::string> finalPath(const std::string& path) override {
    if (auto st = refuseNetworkLinks("open", path, true); !st) return st.error();
    ScopedFile f(CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f) return resolveError("open " + path);
    constexpr DWORD kRoom = 32768;
    std::wstring buf(kRoom, L'\0');
    DWORD n = GetFinalPathNameByHandleW(f.get(), buf.data(), kRoom, 0);
    if (n == 0) return resolveError("final path of " + path);
    // A too-small buffer makes the call return the needed size including the NUL, so anything
    // above kRoom - 1 is refused.
    if (n > kRoom - 1) return fail("the path is too long");
    buf.resize(n);
    if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) buf = L"\\\\" + buf.substr(8);
    else if (buf.rfind(L"\\\\?\\", 0) == 0) buf = buf.substr(4);
    return toUtf8(buf);
  }

  std::string uncPath(const std::string& path) override {
    std::wstring w = toWide(path);
    bool driveForm = w.size() > 3 && ((w[0] >= L'a' && w[0] <= L'z') || (w[0] >= L'A' && w[0] <= L'Z')) &&
                     w[1] == L':' && w[2] == L'\\';
    if (!driveForm) return path;
    if (GetDriveTypeW(w.substr(0, 3).c_str()) != DRIVE_REMOTE) return path;
    WNetGetConnectionFn get = wnetGetConnection();
    if (!get) return path;
    std::wstring remote(1024, L'\0');
    DWORD len = 1024;
    // Example: Z:\docs\a.txt with Z: mapped to \\srv\share returns \\srv\share\docs\a.txt;
    // trailing backslashes of the share are trimmed first.
    if (get(w.substr(0, 2).c_str(), remote.data(), &len) != NO_ERROR) return path;
    remote.resize(wcsnlen(remote.c_str(), remote.size()));
    while (!remote.empty() && remote.back() == L'\\') remote.pop_back();
    // Remote names not in the \\server form are left alone.
    if (remote.rfind(L"\\\\", 0) != 0) return path;
    return toUtf8(remote + w.substr(2));
  }

  std::vector<std::string> mappedShares() override {
    std::vector<std::string> shares;
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      // Bit i of the mask stands for drive letter A plus i.
      if (!(drives & (1u << i))) continue;
      std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
      // A file name is added since uncPath ignores bare roots; the two trailing characters, \x,
      // are cut off again, so Z: gives \\srv\share.
      std::string unc = uncPath(root + "x");
      if (unc.rfind("\\\\", 0) == 0 && unc.size() > 2) shares.push_back(unc.substr(0, unc.size() - 2));
    }
    return shares;
  }
};

}  // namespace

FileSearch& systemFiles() {
  // One instance, built on first use.
  static WindowsFiles files;
  return files;
}

}  // namespace orvik::platform
