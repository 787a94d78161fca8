#include "platform/win/network_links.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

constexpr int kReparseLimit = 63;  // Windows itself follows no more in one path
constexpr DWORD kTagSymlink = 0xA000000C;
constexpr DWORD kTagMountPoint = 0xA0000003;
constexpr DWORD kTagNameSurrogate = 0x20000000;  // the tag's "names another file" bit
constexpr DWORD kSymlinkRelative = 1;
constexpr DWORD kReparseRoom = 16 * 1024;  // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

// The head of REPARSE_DATA_BUFFER (ntifs.h, which the headers here lack):
// the symbolic-link and mount-point forms share it; a symbolic link has a
// DWORD of flags after it, then both forms hold their names.
struct ReparseHead {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

std::wstring lowered(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return s;
}

bool headIs(const std::wstring& s, const wchar_t* prefix) { return s.compare(0, std::wcslen(prefix), prefix) == 0; }

bool driveAt(const std::wstring& s, size_t at) {
  return s.size() >= at + 2 && ((s[at] >= L'a' && s[at] <= L'z') || (s[at] >= L'A' && s[at] <= L'Z')) &&
         s[at + 1] == L':';
}

bool remoteRoot(const std::wstring& root) { return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE; }

// The length of the local root a walk starts from: "C:\", "\\?\C:\",
// "\\?\Volume{...}\" or "\\?\GLOBALROOT\Device\HarddiskVolumeN\"; 0 for
// every other form (UNC paths, devices), which is not walked.
size_t localRoot(const std::wstring& path) {
  std::wstring l = lowered(path);
  size_t at = headIs(l, L"\\\\?\\") || headIs(l, L"\\\\.\\") ? 4 : 0;
  if (driveAt(l, at)) return l.size() > at + 2 && l[at + 2] == L'\\' ? at + 3 : 0;
  if (at == 0) return 0;
  if (l.compare(at, 7, L"volume{") == 0) {
    size_t end = l.find(L"}\\", at);
    return end == std::wstring::npos ? 0 : end + 2;
  }
  const wchar_t kDisk[] = L"globalroot\\device\\harddiskvolume";
  if (l.compare(at, std::wcslen(kDisk), kDisk) == 0) {
    size_t end = l.find(L'\\', at + std::wcslen(kDisk));
    return end == std::wstring::npos ? 0 : end + 1;
  }
  return 0;
}

}  // namespace

bool linkLeadsToNetwork(const std::wstring& target) {
  std::wstring t = lowered(target);
  if (headIs(t, L"\\\\") && !headIs(t, L"\\\\?\\") && !headIs(t, L"\\\\.\\")) return true;
  bool prefixed = false;
  for (const wchar_t* p : {L"\\??\\", L"\\\\?\\", L"\\\\.\\", L"\\dosdevices\\", L"\\global??\\"}) {
    if (headIs(t, p)) {
      t = t.substr(std::wcslen(p));
      prefixed = true;
      break;
    }
  }
  std::wstring device;
  if (prefixed && headIs(t, L"globalroot\\")) device = t.substr(11);
  else if (!prefixed && headIs(t, L"\\device\\")) device = t.substr(1);
  if (!device.empty()) return !headIs(device, L"device\\harddiskvolume");
  if (!prefixed) return false;  // relative to the link, or to the root of its drive
  if (headIs(t, L"unc\\")) return true;
  if (driveAt(t, 0)) return remoteRoot(t.substr(0, 2) + L"\\");
  if (headIs(t, L"volume{")) {
    size_t end = t.find(L'}');
    return end == std::wstring::npos || remoteRoot(L"\\\\?\\" + target.substr(target.size() - t.size(), end + 1) + L"\\");
  }
  return true;  // another device's name: nothing says it stays here
}

namespace {

// The target as a Win32 path the walk can go on from.
std::wstring win32Form(const std::wstring& target, const std::wstring& root) {
  std::wstring t = lowered(target);
  for (const wchar_t* p : {L"\\??\\", L"\\dosdevices\\", L"\\global??\\"})
    if (headIs(t, p)) return L"\\\\?\\" + target.substr(std::wcslen(p));
  if (headIs(t, L"\\\\?\\") || headIs(t, L"\\\\.\\")) return target;
  if (headIs(t, L"\\device\\")) return L"\\\\?\\GLOBALROOT" + target;
  return root + target.substr(1);  // "\x": from the root of the link's own drive
}

// The target as people write it, for the message.
std::string shownTarget(const std::wstring& target) {
  std::wstring l = lowered(target);
  if (headIs(l, L"\\??\\unc\\")) return toUtf8(L"\\\\" + target.substr(8));
  if (headIs(l, L"\\??\\")) return toUtf8(target.substr(4));
  return toUtf8(target);
}

// Adds the elements of `rest` so that the first is walked next.
void pushElements(std::vector<std::wstring>& todo, const std::wstring& rest) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    if (end > start) parts.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
}

std::wstring fullPath(const std::wstring& path) {
  if (headIs(path, L"\\\\?\\")) return path;  // taken as written, as Windows takes it
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return L"";
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return L"";
  full.resize(n);
  return full;
}

}  // namespace

Status refuseNetworkLinks(const std::string& op, const std::string& path, bool followLast) {
  std::wstring full = fullPath(toWide(path));
  size_t rootLen = localRoot(full);
  if (rootLen == 0) return {};
  std::wstring root = full.substr(0, rootLen);
  if (remoteRoot(root)) return {};
  std::vector<std::wstring> dirs, todo;
  pushElements(todo, full.substr(rootLen));
  std::vector<DWORD> room(kReparseRoom / sizeof(DWORD));
  int followed = 0;
  while (!todo.empty()) {
    std::wstring e = std::move(todo.back());
    todo.pop_back();
    if (e == L".") continue;
    if (e == L"..") {
      if (!dirs.empty()) dirs.pop_back();
      continue;
    }
    if (todo.empty() && !followLast) break;
    std::wstring at = root;
    for (const auto& d : dirs) at += d + L"\\";
    at += e;
    ScopedFile h(CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return {};
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      dirs.push_back(std::move(e));
      continue;
    }
    DWORD got = 0;
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, room.data(), kReparseRoom, &got, nullptr) ||
        got < sizeof(ReparseHead))
      return Error(op + " " + path + ": where " + toUtf8(at) + " leads cannot be read: " + errorText(GetLastError()));
    ReparseHead head;
    std::memcpy(&head, room.data(), sizeof head);
    // Other reparse points (cloud files, deduplicated files) are the file
    // itself, served by their own driver: nothing to follow.
    if (!(head.tag & kTagNameSurrogate)) {
      dirs.push_back(std::move(e));
      continue;
    }
    if (head.tag != kTagSymlink && head.tag != kTagMountPoint)
      return Error(op + " " + path + ": " + toUtf8(at) + " is a link of a kind that is not followed");
    size_t names = sizeof head + (head.tag == kTagSymlink ? sizeof(DWORD) : 0);
    DWORD flags = 0;
    if (head.tag == kTagSymlink) std::memcpy(&flags, reinterpret_cast<const char*>(room.data()) + sizeof head, sizeof flags);
    if (names + head.substituteOffset + head.substituteLength > got)
      return Error(op + " " + path + ": where " + toUtf8(at) + " leads cannot be read");
    std::wstring target(head.substituteLength / sizeof(wchar_t), L'\0');
    std::memcpy(target.data(), reinterpret_cast<const char*>(room.data()) + names + head.substituteOffset,
                target.size() * sizeof(wchar_t));
    if (linkLeadsToNetwork(target))
      return Error(op + " " + path + ": the link " + toUtf8(at) + " leads to the network path " + shownTarget(target) +
                   ", which is not followed");
    if (++followed > kReparseLimit) return {};
    if ((flags & kSymlinkRelative) || target.empty() || target[0] != L'\\') {
      pushElements(todo, target);
      continue;
    }
    std::wstring next = win32Form(target, root);
    size_t nextRoot = localRoot(next);
    if (nextRoot == 0) return {};
    root = next.substr(0, nextRoot);
    dirs.clear();
    pushElements(todo, next.substr(nextRoot));
  }
  return {};
}

}  // namespace orvik::platform
