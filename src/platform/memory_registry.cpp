// The registry in memory (see registry.h): the host's, and the tests'.
#include "base/ascii.h"
#include "platform/registry.h"

namespace orvik::platform {
namespace {

// "a\\b\\" and "a\\b" are one key, as in Windows.
std::string memoryKeyPath(const std::string& path) {
  // Lower-casing makes key lookups ignore case, and the loop strips any number of trailing
  // backslashes, so "Software\\App\\\\" becomes "software\\app".
  std::string k = lowerAscii(path);
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

// This carries the same second argument as open's missing-key error.
Error missingRegistryValue(const std::string& name) { return Error("registry value " + name + ": not found", true); }

}  // namespace

// A view of one normalised key path. It holds a reference to the registry, which must outlive it,
// and takes the registry's mutex for each call. Reads work either way; setText and remove need
// write.
class MemoryKey : public UserKey {
 public:
  MemoryKey(MemoryRegistry& reg, std::string key, bool write) : reg_(reg), key_(std::move(key)), write_(write) {}

  Result<std::string> text(const std::string& name) override { return read(name, false, "text"); }
  Result<std::string> binary(const std::string& name) override { return read(name, true, "binary"); }

  Status setText(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> l(reg_.mu_);
    // An injected failure is checked before the access right, so it wins over "Access denied".
    if (auto e = reg_.failure("set", key_)) return *e;
    if (!write_) return Error("set registry value " + name + ": Access denied.");
    // Value names are lower-cased, and the stored value is text, so it replaces a binary value of
    // the same name. operator[] brings the key back if it was removed while open.
    reg_.keys_[key_][lowerAscii(name)] = MemoryRegistry::Value{false, value};
    return {};
  }

  Status remove(const std::string& name) override {
    std::lock_guard<std::mutex> l(reg_.mu_);
    if (auto e = reg_.failure("remove", key_)) return *e;
    if (!write_) return Error("delete registry value " + name + ": Access denied.");
    // If the key vanished, operator[] makes an empty entry, the erase finds nothing and the call
    // reports the value missing.
    auto& values = reg_.keys_[key_];
    if (values.erase(lowerAscii(name)) == 0) return missingRegistryValue(name);
    return {};
  }

 private:
  Result<std::string> read(const std::string& name, bool binary, const char* op) {
    std::lock_guard<std::mutex> l(reg_.mu_);
    if (auto e = reg_.failure(op, key_)) return *e;
    auto key = reg_.keys_.find(key_);
    if (key == reg_.keys_.end()) return missingRegistryValue(name);  // the key went while open
    auto v = key->second.find(lowerAscii(name));
    // A value of the other kind counts as missing, so text() on a binary value fails "not found".
    if (v == key->second.end() || v->second.binary != binary) return missingRegistryValue(name);
    return v->second.data;
  }

  MemoryRegistry& reg_;
  std::string key_;
  bool write_;
};

// Stored paths are normalised before comparing, so case and trailing backslashes do not matter. An
// empty path matches every key for that operation.
std::optional<Error> MemoryRegistry::failure(const std::string& op, const std::string& key) const {
  for (const auto& f : failures_)
    if (f.op == op && (f.path.empty() || memoryKeyPath(f.path) == key))
      return Error(op + " registry " + key + ": failure made by the test");
  return std::nullopt;
}

Result<std::unique_ptr<UserKey>> MemoryRegistry::open(const std::string& path, bool write) {
  std::string key = memoryKeyPath(path);
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto e = failure("open", key)) return *e;
    // Unlike create, open needs the key to exist already.
    if (!keys_.count(key)) return Error("open registry key " + path + ": not found", true);
  }
  return std::unique_ptr<UserKey>(new MemoryKey(*this, key, write));
}

Result<std::unique_ptr<UserKey>> MemoryRegistry::create(const std::string& path) {
  std::string key = memoryKeyPath(path);
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto e = failure("create", key)) return *e;
    // Its parents come into being with it.
    for (size_t at = key.find('\\'); at != std::string::npos; at = key.find('\\', at + 1)) keys_[key.substr(0, at)];
    keys_[key];
  }
  return std::unique_ptr<UserKey>(new MemoryKey(*this, key, true));
}

bool MemoryRegistry::hasKey(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  return keys_.count(memoryKeyPath(path)) > 0;
}

std::map<std::string, MemoryRegistry::Value> MemoryRegistry::values(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  auto key = keys_.find(memoryKeyPath(path));
  // The map is returned as a copy made under the lock.
  return key == keys_.end() ? std::map<std::string, Value>{} : key->second;
}

void MemoryRegistry::put(const std::string& path, const std::string& name, Value v) {
  (void)create(path);
  std::lock_guard<std::mutex> l(mu_);
  keys_[memoryKeyPath(path)][lowerAscii(name)] = std::move(v);
}

void MemoryRegistry::failOn(std::string op, std::string path) {
  std::lock_guard<std::mutex> l(mu_);
  // Failures pile up until clearFailures.
  failures_.push_back({std::move(op), std::move(path)});
}

void MemoryRegistry::clearFailures() {
  std::lock_guard<std::mutex> l(mu_);
  failures_.clear();
}

}  // namespace orvik::platform
