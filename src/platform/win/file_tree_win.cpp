/*
 * Plain path-based file helpers: listing a folder with each entry's size and whether it is a
 * regular file, reading a range while others keep the file open, writing a file that must not
 * exist yet, and making a folder only the current user can reach. Failures come back as errors
 * built from the Windows code; the owner-only folder depends on the process user's SID text.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "platform/file_tree.h"
#include "platform/fs.h"
#include "platform/win/process_user.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
namespace {

bool regularFile(DWORD attrs) {
  // Regular means no folder, reparse point or device bit is set.
  return !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

Result<std::wstring> userSidText() {
  auto user = ProcessUser::ofThisProcess();
  if (!user) return Error("token user: " + errorText(GetLastError()));
  auto text = user->sidText();
  if (!text) return Error("user SID: " + errorText(GetLastError()));
  return *text;
}

}  // namespace

Result<std::vector<DirEntry>> listEntries(const std::string& folder) {
  WIN32_FIND_DATAW fd{};
  ScopedFind find(FindFirstFileW(toWide(joinPath(folder, "*")).c_str(), &fd));
  if (!find) return winError("list", folder);
  std::vector<DirEntry> out;
  do {
    std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry e{toUtf8(name)};
    e.regular = regularFile(fd.dwFileAttributes);
    e.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    out.push_back(std::move(e));
  } while (FindNextFileW(find.get(), &fd));
  // Any code other than ERROR_NO_MORE_FILES means the listing broke off.
  if (DWORD e = GetLastError(); e != ERROR_NO_MORE_FILES) return winError("list", folder, e);
  return out;
}

Result<std::int64_t> fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return winError("stat", path);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

Result<std::string> readShared(const std::string& path, std::int64_t offset, std::size_t max) {
  ScopedFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return winError("open", path);
  LARGE_INTEGER at{};
  at.QuadPart = offset;
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return winError("seek", path);
  // Reads at most max bytes from offset in chunks of up to 1 MiB; the result is shorter at end of
  // file, and an offset past the end gives empty text.
  std::string out(max, '\0');
  size_t got = 0;
  while (got < max) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(max - got, 1u << 20));
    if (!ReadFile(f.get(), out.data() + got, want, &n, nullptr)) return winError("read", path);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

Status writeNewFile(const std::string& path, std::string_view data) {
  // CREATE_NEW with share mode 0 fails if the name exists and keeps others out while writing.
  ScopedFile f(CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return winError("create", path);
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 20));
    // A write that makes no progress counts as a failure rather than looping.
    if (!WriteFile(f.get(), data.data(), want, &n, nullptr) || n == 0) return winError("write", path);
    data.remove_prefix(n);
  }
  return {};
}

Status createOwnerOnlyDir(const std::string& path) {
  auto sid = userSidText();
  if (!sid) return sid.error();
  // A protected DACL with one entry: full access for this user, inherited by files and subfolders,
  // and nothing taken from the parent.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr))
    return Error("security descriptor: " + errorText(GetLastError()));
  // Owns the descriptor until return, since sa and dacl point into it.
  ScopedLocal sd(raw);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = raw;
  std::wstring w = toWide(path);
  if (CreateDirectoryW(w.c_str(), &sa)) return {};
  DWORD e = GetLastError();
  // An existing folder gets the same protected DACL, replacing its entries and cutting inheritance
  // from above.
  if (e != ERROR_ALREADY_EXISTS) return winError("mkdir", path, e);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present)
    return Error("security descriptor: no DACL");
  DWORD rc = SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   dacl, nullptr);
  if (rc != ERROR_SUCCESS) return winError("set access", path, rc);
  return {};
}

}  // namespace orvik::platform
