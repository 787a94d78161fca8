// Read-only facts of the machine's registry.
#pragma once

#include <string>
#include <vector>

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

}  // namespace orvik::platform
