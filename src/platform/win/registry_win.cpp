/*
 * Reads and writes values under the current user's registry keys, and lists installed programs
 * from the machine's uninstall key in both registry views. userRegistry() hands out WinUserKey
 * objects that own their open key and close it when destroyed. Their reads go through read(),
 * which sizes the buffer with a first query and retries when the value grows. Failures become
 * Error values naming the operation and key path, with a missing key or value marked as such.
 */
#include <windows.h>

#include <cstring>

#include "platform/registry.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// Lets ScopedGeneric close registry keys with RegCloseKey; a null key is the empty state.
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
  // Only text types are read, and a value larger than 65536 bytes is treated as missing.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 65536) return "";
  // One character more than the stored size, so a value saved without its terminating NUL still
  // ends in one: 10 bytes give 6 characters, the last left as NUL.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = size;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
    return "";
  buf.resize(wcsnlen(buf.c_str(), got / sizeof(wchar_t)));
  return toUtf8(buf);
}

// "OP registry NAME: reason"; a missing key or value is marked as such.
Error registryError(const std::string& op, const std::string& name, LONG code) {
  bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(op + " registry " + name + ": " + errorText(static_cast<DWORD>(code)), missing);
}

class WinUserKey : public UserKey {
 public:
  WinUserKey(HKEY key, std::string path) : key_(key), path_(std::move(path)) {}

  Result<std::string> text(const std::string& name) override {
    // Only REG_SZ passes; a REG_EXPAND_SZ value is reported as not of the type asked for.
    auto raw = read(name, REG_SZ);
    if (!raw) return raw.error();
    // The bytes are UTF-16, usually with a NUL at the end, which is no part of the text.
    std::wstring w(raw->size() / sizeof(wchar_t), L'\0');
    // An odd trailing byte is dropped by the division above. An empty value skips the copy and
    // yields an empty string.
    if (!w.empty()) std::memcpy(w.data(), raw->data(), w.size() * sizeof(wchar_t));
    w.resize(wcsnlen(w.c_str(), w.size()));
    return toUtf8(w);
  }

  Result<std::string> binary(const std::string& name) override { return read(name, REG_BINARY); }

  Status setText(const std::string& name, const std::string& value) override {
    std::wstring w = toWide(value);
    // The size counts the terminating NUL: "ab" is stored as 6 bytes.
    LONG rc = RegSetValueExW(key_.get(), toWide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                             static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return registryError("set", path_ + "\\" + name, rc);
    return {};
  }

  Status remove(const std::string& name) override {
    LONG rc = RegDeleteValueW(key_.get(), toWide(name).c_str());
    if (rc != ERROR_SUCCESS) return registryError("delete", path_ + "\\" + name, rc);
    return {};
  }

 private:
  // The value's bytes when it has the type asked for.
  Result<std::string> read(const std::string& name, DWORD want) {
    std::wstring wname = toWide(name);
    std::string data;
    // The first pass has an empty buffer and only asks for the size; a value of size 0 is returned
    // empty on that pass. Four passes bound the retries when the value keeps growing between
    // queries.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0, size = static_cast<DWORD>(data.size());
      LONG rc = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type,
                                 data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
      if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
        // Asked for the size, or the value grew since: once more with room for it.
        data.resize(size);
        continue;
      }
      if (rc != ERROR_SUCCESS) return registryError("read", path_ + "\\" + name, rc);
      // A wrong type is marked missing, like an absent value.
      if (type != want) return Error("read registry " + path_ + "\\" + name + ": not of the type asked for", true);
      data.resize(size);
      return data;
    }
    return Error("read registry " + path_ + "\\" + name + ": it keeps changing");
  }

  ScopedKey key_;
  std::string path_;
};

class WinUserRegistry : public UserRegistry {
 public:
  Result<std::unique_ptr<UserKey>> open(const std::string& path, bool write) override {
    HKEY raw = nullptr;
    // A writable key asks only to query and set values; otherwise it is opened for reading.
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, write ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_READ,
                            &raw);
    if (rc != ERROR_SUCCESS) return registryError("open", path, rc);
    return std::unique_ptr<UserKey>(new WinUserKey(raw, path));
  }

  Result<std::unique_ptr<UserKey>> create(const std::string& path) override {
    HKEY raw = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, toWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (rc != ERROR_SUCCESS) return registryError("create", path, rc);
    return std::unique_ptr<UserKey>(new WinUserKey(raw, path));
  }
};

}  // namespace

UserRegistry& userRegistry() {
  static WinUserRegistry registry;
  return registry;
}

std::vector<UninstallEntry> uninstallEntries() {
  std::vector<UninstallEntry> out;
  // Both views, so entries stored for 64-bit and for 32-bit programs are found; a view that cannot
  // be opened is skipped.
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
      // A subkey that cannot be enumerated or opened is skipped; only ERROR_NO_MORE_ITEMS ends the
      // loop.
      if (rc != ERROR_SUCCESS) continue;
      HKEY subRaw = nullptr;
      if (RegOpenKeyExW(root.get(), name, 0, KEY_QUERY_VALUE | view, &subRaw) != ERROR_SUCCESS) continue;
      ScopedKey sub(subRaw);
      UninstallEntry e{textValue(sub.get(), L"DisplayName"), textValue(sub.get(), L"InstallLocation")};
      // Entries without a display name are left out.
      if (!e.displayName.empty()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace orvik::platform
