// The registry: read-only facts of the machine, and the current user's keys
// that the agent changes itself (the sign-in Run entry).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// One program registered for uninstalling.
struct UninstallEntry {
  std::string displayName;
  std::string installLocation;
};

// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall in
// the 64-bit view and then the 32-bit view: the entries with a display name,
// in enumeration order. Keys that cannot be opened are skipped. The same
// program can appear in both views. Empty on host.
std::vector<UninstallEntry> uninstallEntries();

// An open key of the current user's part of the registry; closed when it
// goes. A value that is missing, or of another type than asked for, gives an
// error with not_exist set.
class UserKey {
 public:
  virtual ~UserKey() = default;
  // A REG_SZ value, as UTF-8.
  virtual Result<std::string> text(const std::string& name) = 0;
  // A REG_BINARY value's bytes (possibly none).
  virtual Result<std::string> binary(const std::string& name) = 0;
  // Needs a key opened for setting values.
  virtual Status setText(const std::string& name, const std::string& value) = 0;
  virtual Status remove(const std::string& name) = 0;
};

// HKEY_CURRENT_USER. Paths are below it, parts separated by "\".
class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  // Opens a key for reading, or with `write` for setting values too; an
  // error with not_exist set when it is missing.
  virtual Result<std::unique_ptr<UserKey>> open(const std::string& path, bool write) = 0;
  // Opens a key for setting values, creating it and its parents when missing.
  virtual Result<std::unique_ptr<UserKey>> create(const std::string& path) = 0;
};

// The current user's registry. On host, where there is none, a registry in
// memory that starts empty.
UserRegistry& userRegistry();

// A registry in memory with the same answers as Windows' for what the agent
// does: key paths match without regard to ASCII case, value names too. The
// host's registry, and the tests' on every build, which read it back and make
// single operations fail.
class MemoryRegistry : public UserRegistry {
 public:
  struct Value {
    bool binary = false;
    std::string data;
  };
  // The operations a test can make fail: "open", "create", "text", "binary",
  // "set", "remove"; each with the key path it acts on ("" for any key).
  struct Failure {
    std::string op, path;
  };

  Result<std::unique_ptr<UserKey>> open(const std::string& path, bool write) override;
  Result<std::unique_ptr<UserKey>> create(const std::string& path) override;

  // For tests: read and arrange what a key holds, make operations fail.
  bool hasKey(const std::string& path) const;
  std::map<std::string, Value> values(const std::string& path) const;  // names in lower case
  void put(const std::string& path, const std::string& name, Value v);
  void failOn(std::string op, std::string path = "");
  void clearFailures();

 private:
  friend class MemoryKey;
  std::optional<Error> failure(const std::string& op, const std::string& key) const;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, Value>> keys_;  // lower-case paths and names
  std::vector<Failure> failures_;
};

}  // namespace orvik::platform
