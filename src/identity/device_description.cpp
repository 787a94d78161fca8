/*
 * Gathers the facts a Device description carries: the signer's public key and kind, host and user
 * names, the user SID, machine GUID and WMI hardware serials, the Windows edition, the
 * remote-session flag and a virtual-machine guess. Each fact comes from a MachineSources function,
 * so system() binds them to the platform while other callers can supply their own. WMI answers
 * pass through firstValue and junkSerial before they count as identifiers. The URL helpers parse a
 * server URL and derive either the local address towards it or its web origin.
 */
#include "identity/device_description.h"

#include <array>

#include "identity/signer.h"
#include "platform/env.h"
#include "platform/local_address.h"
#include "platform/machine_facts.h"
#include "base/ascii.h"
#include "platform/web_url.h"

namespace orvik {
namespace {

// True also for an empty string, since find_first_not_of finds nothing to reject.
bool onlyOf(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// The first value of a query that is not empty once trimmed; a null value
// reads "<nil>". A failed query reads as empty.
std::string firstValue(const WmiQuery& query, const std::string& wql, const std::string& property) {
  auto values = query(wql, property);
  // A failed query, and an answer whose values are all blank, both give the empty string, which
  // junkSerial then treats as a placeholder.
  if (!values) return {};
  for (const auto& v : *values) {
    // A null value ends the search with "<nil>" even when a later object holds a real value, and
    // junkSerial then drops it.
    std::string t = v ? trimAsciiSpace(*v) : std::string("<nil>");
    if (!t.empty()) return t;
  }
  return {};
}

}  // namespace

bool junkSerial(std::string_view value) {
  std::string v = lowerAscii(trimAsciiSpace(value));
  static constexpr std::array<std::string_view, 7> kWords = {
      "to be filled", "default string", "not specified", "system serial", "none", "<nil>", "0123456789"};
  for (auto w : kWords) {
    if (v.find(w) != std::string::npos) return true;
  }
  // Example: "To Be Filled By O.E.M." lowers to a string containing "to be filled"; "0000-0000"
  // and "FFFF FFFF" use only the characters of the last two sets; an empty value passes onlyOf and
  // so counts as junk too.
  return onlyOf(v, "0- .") || onlyOf(v, "f- .");
}

bool looksVirtual(std::string_view manufacturerModel) {
  // Matching is by substring on the lower-cased text, so "Virtual Machine" matches "virtual".
  std::string v = lowerAscii(manufacturerModel);
  static constexpr std::array<std::string_view, 9> kWords = {"virtual", "vmware",   "kvm",       "qemu", "xen",
                                                             "virtualbox", "hyper-v", "parallels", "bochs"};
  for (auto w : kWords) {
    if (v.find(w) != std::string::npos) return true;
  }
  return false;
}

WmiFacts wmiIDsFrom(const WmiQuery& query) {
  static const std::array<std::array<const char*, 3>, 4> kIds = {{
      {"uuid", "SELECT UUID FROM Win32_ComputerSystemProduct", "UUID"},
      {"board", "SELECT SerialNumber FROM Win32_BaseBoard", "SerialNumber"},
      {"bios", "SELECT SerialNumber FROM Win32_BIOS", "SerialNumber"},
      {"disk", "SELECT SerialNumber FROM Win32_DiskDrive WHERE Index = 0", "SerialNumber"},
  }};
  WmiFacts out;
  // Each id is kept under its short key only when its first value is not a placeholder, so a
  // missing or failed query leaves the key out.
  for (const auto& [key, wql, property] : kIds) {
    std::string v = firstValue(query, wql, property);
    if (!junkSerial(v)) out.ids[key] = v;
  }
  std::string manufacturer = firstValue(query, "SELECT Manufacturer FROM Win32_ComputerSystem", "Manufacturer");
  std::string model = firstValue(query, "SELECT Model FROM Win32_ComputerSystem", "Model");
  out.manufacturerModel = manufacturer + " " + model;
  return out;
}

WmiFacts wmiIDs() {
  auto wmi = platform::Wmi::connect();
  // Without a WMI connection every id is left out and manufacturerModel is empty, so looksVirtual
  // gives false.
  if (!wmi) return {};
  return wmiIDsFrom([&](const std::string& wql, const std::string& property) { return (*wmi)->query(wql, property); });
}

MachineSources MachineSources::system() {
  MachineSources s;
  s.userSid = platform::processUserSid;
  s.machineGuid = platform::machineGuid;
  s.windows = platform::windowsEdition;
  s.hostName = platform::hostName;
  s.userName = [] { return platform::getEnv("USERNAME").value_or(""); };
  s.remoteSession = platform::remoteSession;
  s.wmi = [] { return wmiIDs(); };
  return s;
}

Device identity(Signer& signer, const std::vector<std::string>& found, const MachineSources& src) {
  Device d;
  d.key = signer.publicKey();
  d.keyKind = signer.kind();
  d.installed = found;
  d.computer = src.hostName();
  d.user = src.userName();
  // An empty optional, or one holding only spaces, is left out of ids.
  auto present = [](const std::optional<std::string>& v) { return v && !trimAsciiSpace(*v).empty(); };
  if (auto sid = src.userSid(); present(sid)) d.ids["sid"] = *sid;
  // WMI is read once: its ids are merged into the map and its manufacturer and model feed the vm
  // flag below.
  WmiFacts wmi = src.wmi();
  for (auto& [k, v] : wmi.ids) d.ids[k] = v;
  if (auto guid = src.machineGuid(); present(guid)) d.ids["machineGuid"] = *guid;
  d.windows = src.windows();
  d.remote = src.remoteSession();
  d.vm = looksVirtual(wmi.manufacturerModel);
  return d;
}

Device identity(Signer& signer, const std::vector<std::string>& found) {
  return identity(signer, found, MachineSources::system());
}

std::string localIP(const std::string& url, const LocalAddressFn& towards) {
  auto u = platform::readWebUrl(url);
  if (!u) return {};
  // Both an unreadable URL and no address towards the host give an empty string.
  return towards(u->host, u->portNumber()).value_or("");
}

std::string localIP(const std::string& url) { return localIP(url, platform::localAddressTowards); }

std::string serverOrigin(const std::string& url) {
  auto u = platform::readWebUrl(url);
  if (!u) return {};
  // ws and wss have the default ports of http and https.
  u->scheme = u->scheme == "wss" || u->scheme == "https" ? "https" : "http";
  return u->origin();
}

}  // namespace orvik
