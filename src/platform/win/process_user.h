// The user a process runs as, read from its token once and kept in a buffer
// aligned for TOKEN_USER (GetTokenInformation writes pointers into it).
#pragma once

#include <windows.h>

#include <sddl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/scoped_handle.h"

namespace orvik::platform {

class ProcessUser {
 public:
  // The user of `process` (a handle opened with at least
  // PROCESS_QUERY_LIMITED_INFORMATION); nothing when its token is closed to us.
  static std::optional<ProcessUser> of(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
    ScopedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    ProcessUser u;
    u.buf_.resize((size + sizeof(unsigned long long) - 1) / sizeof(unsigned long long));
    if (!GetTokenInformation(token.get(), TokenUser, u.buf_.data(),
                             static_cast<DWORD>(u.buf_.size() * sizeof(unsigned long long)), &size))
      return std::nullopt;
    return u;
  }
  static std::optional<ProcessUser> ofThisProcess() { return of(GetCurrentProcess()); }

  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buf_.data())->User.Sid; }
  bool same(const ProcessUser& o) const { return EqualSid(sid(), o.sid()) != FALSE; }

  // The SID as "S-1-5-21-...".
  std::optional<std::wstring> sidText() const {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid(), &text)) return std::nullopt;
    ScopedLocal owner(text);
    return std::wstring(text, wcslen(text));
  }

 private:
  std::vector<unsigned long long> buf_;
};

}  // namespace orvik::platform
