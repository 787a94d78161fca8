#include <windows.h>

#include "platform/registry.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

struct KeyTraits {
  using Handle = HKEY;
  static Handle invalid() { return nullptr; }
  static void close(Handle h) { RegCloseKey(h); }
};
using ScopedKey = ScopedGeneric<KeyTraits>;

// A REG_SZ or REG_EXPAND_SZ value as it is stored; "" when missing.
std::string textValue(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "";
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 65536) return "";
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
    return "";
  buf.resize(wcsnlen(buf.c_str(), got / sizeof(wchar_t)));
  return toUtf8(buf);
}

}  // namespace

std::vector<UninstallEntry> uninstallEntries() {
  std::vector<UninstallEntry> out;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | view, &raw) != ERROR_SUCCESS)
      continue;
    ScopedKey root(raw);
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];  // the longest key name the registry allows, with its NUL
      DWORD len = static_cast<DWORD>(sizeof name / sizeof name[0]);
      LONG rc = RegEnumKeyExW(root.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      HKEY subRaw = nullptr;
      if (RegOpenKeyExW(root.get(), name, 0, KEY_QUERY_VALUE | view, &subRaw) != ERROR_SUCCESS) continue;
      ScopedKey sub(subRaw);
      UninstallEntry e{textValue(sub.get(), L"DisplayName"), textValue(sub.get(), L"InstallLocation")};
      if (!e.displayName.empty()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace orvik::platform
