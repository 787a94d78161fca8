#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/machine_reads.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

Result<std::uint64_t> registryInt(const std::string& path, const std::string& name, bool view32) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, toWide(path).c_str(), 0,
                          KEY_QUERY_VALUE | (view32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY), &key);
  if (rc != ERROR_SUCCESS) return fail(Error(errorText(static_cast<unsigned long>(rc)), rc == ERROR_FILE_NOT_FOUND));
  std::uint64_t value = 0;
  DWORD type = 0, size = sizeof value;
  rc = RegQueryValueExW(key, toWide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return fail(Error(errorText(static_cast<unsigned long>(rc)), rc == ERROR_FILE_NOT_FOUND));
  if (type == REG_DWORD && size == sizeof(DWORD)) return static_cast<std::uint64_t>(static_cast<std::uint32_t>(value));
  if (type == REG_QWORD && size == sizeof(std::uint64_t)) return value;
  return fail("the registry value is not a number");
}

std::uint16_t versionLanguage(const std::string& path) {
  std::wstring p = toWide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(p.c_str(), &ignored);
  if (size == 0) return 0;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(p.c_str(), 0, size, data.data())) return 0;
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &len) || !value || len < 4) return 0;
  WORD lang = 0;
  std::memcpy(&lang, value, sizeof lang);
  return lang;
}

}  // namespace orvik::platform
