#include "autostart/autostart.h"

#include "base/log.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "platform/private_file.h"
#include "platform/self_update.h"

namespace orvik {

Autostart::Autostart(std::string folder)
    : dir(std::move(folder)), registry(&platform::userRegistry()), executable(platform::runningExecutable) {}

std::string Autostart::markerPath() const { return platform::joinPath(dir, kMarker); }

// The Run entries in the registry: turning on writes ours and drops the old
// one; turning off drops both.
Status Autostart::write(bool on) {
  auto run = registry->create(kRunKey);
  if (!run) return run.error();
  for (const std::string* value : {&old, &name}) {
    if (value->empty() || (on && value == &name)) continue;
    if (auto st = (*run)->remove(*value); !st && !st.error().not_exist) return st;
  }
  if (!on) return {};
  auto exe = executable ? executable() : Result<std::string>(Error("the running executable is not known"));
  if (!exe) return exe.error();
  // Quoted, as Windows splits an unquoted path with spaces into a program and
  // its arguments.
  if (auto st = (*run)->setText(name, "\"" + *exe + "\""); !st) return st;
  // A user who disabled the entry in Windows' start-up settings turned it
  // on again here: Windows' own flag goes.
  auto approved = registry->open(kApprovedKey, true);
  if (!approved) return {};
  if (auto st = (*approved)->remove(name); !st && !st.error().not_exist) return st;
  return {};
}

bool Autostart::readOn() {
  auto run = registry->open(kRunKey, false);
  if (!run) return false;
  auto approved = registry->open(kApprovedKey, false);
  for (const std::string* value : {&name, &old}) {
    if (value->empty() || !(*run)->text(*value)) continue;
    if (!approved) return true;
    // Windows marks an entry the user disabled with the lowest bit of the
    // flag's first byte.
    auto flag = (*approved)->binary(*value);
    return !flag || flag->empty() || (static_cast<unsigned char>((*flag)[0]) & 1) == 0;
  }
  return false;
}

void Autostart::apply() {
  std::lock_guard<std::mutex> l(mu_);
  auto marker = platform::fileStamp(markerPath());
  // A marker that cannot be looked at is no choice to act on.
  Status st = marker ? write(false) : marker.error().not_exist ? write(true) : Status(marker.error());
  if (!st) log::logf("autostart: %v", st.error());
}

Status Autostart::set(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  if (on) {
    if (auto st = write(true); !st) return st;
    if (auto st = platform::removeFile(markerPath()); !st && !st.error().not_exist) {
      // The marker still says off: the registry must say so too.
      (void)write(false);
      return st;
    }
    return {};
  }
  auto marker = platform::NewFile::create(markerPath());
  if (!marker) return marker.error();
  if (auto st = (*marker)->close(); !st) return st;
  return write(false);
}

bool Autostart::on() {
  std::lock_guard<std::mutex> l(mu_);
  return readOn();
}

void Autostart::report(const std::function<bool(const Msg&)>& send) {
  std::lock_guard<std::mutex> l(smu_);
  Msg m;
  m.type = "autostart";
  m.text = on() ? "on" : "off";
  send(m);
}

}  // namespace orvik
