/*
 * Gives the self-update steps their Windows pieces. They are the resolved path of the running
 * executable, a bounded wait for an old process to end, starting a new one without waiting,
 * copying a file with a flush to disk, and listing a folder's files. Command lines are built with
 * quotedForArgv so each argument reaches the child unchanged.
 */
#include <windows.h>

#include "platform/self_update.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
namespace {

// One argument as CommandLineToArgvW reads it back unchanged.
std::wstring quotedForArgv(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'"') out.append(slashes + 1, L'\\');
    slashes = c == L'\\' ? slashes + 1 : 0;
    out += c;
  }
  out.append(slashes, L'\\');
  return out + L"\"";
}

std::wstring modulePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return L"";
    // A result equal to the buffer size means the path was cut off. The buffer doubles, 260 then
    // 520, and the call is repeated.
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<std::string> runningExecutable() {
  std::wstring path = modulePath();
  if (path.empty()) return fail("the running executable: " + errorText(GetLastError()));
  ScopedFile f(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!f) return winError("open", toUtf8(path));
  // The first call gives the length with the NUL, the second the length without it. A second
  // answer as large as the buffer means the path changed between the calls.
  DWORD n = GetFinalPathNameByHandleW(f.get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (n == 0) return winError("resolve", toUtf8(path));
  std::wstring final(n, L'\0');
  n = GetFinalPathNameByHandleW(f.get(), final.data(), n, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= final.size()) return winError("resolve", toUtf8(path));
  final.resize(n);
  // The answer comes as "\\?\C:\..." or "\\?\UNC\server\share\...": the
  // plain forms are what the rest of the agent compares with.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) final = L"\\\\" + final.substr(8);
  else if (final.rfind(L"\\\\?\\", 0) == 0) final = final.substr(4);
  return toUtf8(final);
}

void waitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit) {
  ScopedHandle p(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!p) return;
  WaitForSingleObject(p.get(), static_cast<DWORD>(limit.count()));
}

Status startDetached(const std::string& exe, const std::vector<std::string>& args) {
  std::wstring cmd = quotedForArgv(toWide(exe));
  for (const auto& a : args) cmd += L" " + quotedForArgv(toWide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return fail("start " + exe + ": " + errorText(GetLastError()));
  // The handles close at once; the new process goes on running, and nothing waits for it.
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  return {};
}

Status copyFile(const std::string& from, const std::string& to) {
  std::wstring wto = toWide(to);
  if (!CopyFileW(toWide(from).c_str(), wto.c_str(), FALSE)) return winError("copy", to);
  // Reopened and flushed, so the copy is on disk before success is reported.
  ScopedFile f(CreateFileW(wto.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f || !FlushFileBuffers(f.get())) return winError("flush", to);
  return {};
}

Result<std::vector<std::string>> listFiles(const std::string& folder) {
  WIN32_FIND_DATAW d{};
  ScopedFind find(FindFirstFileW(toWide(folder + "\\*").c_str(), &d));
  if (!find) return winError("list", folder);
  std::vector<std::string> names;
  do {
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    names.push_back(toUtf8(d.cFileName));
  } while (FindNextFileW(find.get(), &d));
  return names;
}

}  // namespace orvik::platform
