#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <mutex>

#include "platform/fs.h"
#include "platform/win/process_user.h"
#include "platform/win/private_security.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "platform/win/win_error.h"

namespace orvik::platform {
namespace {

// A protected DACL that grants the current user and SYSTEM full access and
// nobody else, inherited by what is created inside.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    std::wstring sid = userSid();
    std::wstring sddl = L"D:P(A;OICI;FA;;;SY)";
    if (!sid.empty()) sddl += L"(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!sid.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      sd_.reset(sd);
      attrs_.nLength = sizeof attrs_;
      attrs_.lpSecurityDescriptor = sd;
      attrs_.bInheritHandle = FALSE;
    }
  }
  // Null (default security) when the user's SID cannot be learnt.
  SECURITY_ATTRIBUTES* get() { return sd_ ? &attrs_ : nullptr; }

 private:
  static std::wstring userSid() {
    auto user = ProcessUser::ofThisProcess();
    auto text = user ? user->sidText() : std::nullopt;
    return text.value_or(L"");
  }

  ScopedLocal sd_;
  SECURITY_ATTRIBUTES attrs_{};
};

SECURITY_ATTRIBUTES* privateAttributes() {
  static PrivateSecurity security;
  return security.get();
}

class HandleFile final : public AppendFile {
 public:
  explicit HandleFile(HANDLE h) : h_(h) {}
  void write(std::string_view data) override {
    while (!data.empty()) {
      DWORD n = 0;
      if (!WriteFile(h_.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr) || n == 0) return;
      data.remove_prefix(n);
    }
  }

 private:
  ScopedFile h_;
};

HANDLE crashLog = INVALID_HANDLE_VALUE;

LONG WINAPI crashReport(EXCEPTION_POINTERS* info) {
  if (crashLog != INVALID_HANDLE_VALUE) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[160];
    int n = std::snprintf(line, sizeof line, "%04u/%02u/%02u %02u:%02u:%02u crash: exception 0x%08lx at %p\n",
                          t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                          static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                          info->ExceptionRecord->ExceptionAddress);
    DWORD written = 0;
    if (n > 0) WriteFile(crashLog, line, static_cast<DWORD>(n), &written, nullptr);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

SECURITY_ATTRIBUTES* privateSecurity() { return privateAttributes(); }

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (!p.empty() && p.back() != '\\' && p.back() != '/') p += '\\';
  p.append(name);
  return p;
}

Status createPrivateDirs(const std::string& path) {
  if (path.empty()) return fail("mkdir: empty path");
  std::wstring w = toWide(path);
  for (size_t i = 0; i <= w.size(); ++i) {
    if (i < w.size() && w[i] != L'\\' && w[i] != L'/') continue;
    std::wstring part = w.substr(0, i);
    // Skip drive roots ("C:") and the empty start of a UNC path.
    if (part.empty() || (part.size() == 2 && part[1] == L':') || part == L"\\") continue;
    if (!CreateDirectoryW(part.c_str(), privateAttributes())) {
      DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return winError("mkdir", toUtf8(part), e);
    }
  }
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return winError("mkdir", path);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail("mkdir " + path + ": not a directory");
  return {};
}

Result<std::string> readFile(const std::string& path) {
  ScopedFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return winError("open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &n, nullptr)) return winError("read", path);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status writePrivateFile(const std::string& path, std::string_view data) {
  std::wstring target = toWide(path);
  std::wstring tmp = target + L".tmp";
  {
    ScopedFile f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, privateAttributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (!f) return winError("open", path + ".tmp");
    std::string_view rest = data;
    while (!rest.empty()) {
      DWORD n = 0;
      if (!WriteFile(f.get(), rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) || n == 0) {
        Error e = winError("write", path + ".tmp");
        f.reset();
        DeleteFileW(tmp.c_str());
        return e;
      }
      rest.remove_prefix(n);
    }
    FlushFileBuffers(f.get());
  }
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = winError("rename", path);
    DeleteFileW(tmp.c_str());
    return e;
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(toWide(path).c_str())) return winError("remove", path);
  return {};
}

Result<std::unique_ptr<AppendFile>> AppendFile::openPrivate(const std::string& path) {
  HANDLE h = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         privateAttributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path);
  return std::unique_ptr<AppendFile>(new HandleFile(h));
}

void redirectStderr(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [&] {
    HANDLE h = CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           privateAttributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    crashLog = h;  // kept for the life of the process
    SetStdHandle(STD_ERROR_HANDLE, h);
    _wfreopen(toWide(path).c_str(), L"a", stderr);
    SetUnhandledExceptionFilter(crashReport);
  });
}

}  // namespace orvik::platform
