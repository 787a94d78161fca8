/*
 * Registers the process, session, version-language, uninstall, export-view and registry operations
 * in the call table. Most of them forward to the given Processes object or straight to platform
 * reads, and each lambda's parameters become the operation's arguments.
 */
#include "desktop/process_calls.h"

#include <string>
#include <tuple>
#include <vector>

#include "desktop/export_view.h"
#include "platform/machine_reads.h"
#include "platform/registry.h"

namespace orvik::desk {

void addProcessOperations(CallTable& t, Processes& ps) {
  t.add("SessionProcesses", [&ps](const std::vector<std::string>& names, std::uint32_t session) {
    return ps.sessionProcesses(names, session);
  });
  // Holding is done by the listing and the start; the list is accepted as is.
  t.add("PinProcesses", [](const std::vector<std::uint32_t>&) {});
  t.add("ReleaseProcesses", [&ps] { ps.release(); });
  t.add("ProcessImage", [&ps](std::uint32_t pid) { return ps.processImage(pid); });
  t.add("StartProcess", [&ps](const std::string& path) { return ps.startProcess(path); });
  t.add("MySession", [&ps] { return ps.mySession(); });
  t.add("DesktopSession", [&ps](const std::vector<std::string>& names) { return ps.desktopSession(names); });
  t.add("VersionLanguage", [](const std::string& path) { return platform::versionLanguage(path); });
  t.add("UninstallEntries", [] {
    std::vector<UninstallEntry> out;
    // Only the display name and the install location of each platform entry are kept.
    for (auto& e : platform::uninstallEntries()) out.push_back({e.displayName, e.installLocation});
    return out;
  });
  t.add("CloseExportView", [](const std::string& path, std::int32_t seconds) {
    // This operation uses the platform process port and the shared windows() object rather than
    // `ps`, so it holds no processes.
    return closeExportView(platform::processPort(), windows(), path, seconds);
  });
  t.add("RegistryInt", [](const std::string& path, const std::string& name, bool view32) {
    auto v = platform::registryInt(path, name, view32);
    // On a failed read the value is 0 and the error explains why; a successful read pairs the
    // value with no error.
    if (!v) return std::tuple<std::uint64_t, ErrorValue>{0, v.error()};
    return std::tuple<std::uint64_t, ErrorValue>{*v, std::nullopt};
  });
}

}  // namespace orvik::desk
