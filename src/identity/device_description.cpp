#include "identity/device_description.h"

#include <array>
#include <cctype>

#include "identity/signer.h"
#include "platform/env.h"
#include "platform/local_address.h"
#include "platform/machine_facts.h"
#include "base/ascii.h"

namespace orvik {
namespace {

bool onlyOf(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// The first value of a query that is not empty once trimmed; a null value
// reads "<nil>". A failed query reads as empty.
std::string firstValue(const WmiQuery& query, const std::string& wql, const std::string& property) {
  auto values = query(wql, property);
  if (!values) return {};
  for (const auto& v : *values) {
    std::string t = v ? trimAsciiSpace(*v) : std::string("<nil>");
    if (!t.empty()) return t;
  }
  return {};
}

struct UrlParts {
  std::string scheme;    // lower case
  std::string hostname;  // without brackets
  std::string port;      // digits or empty
};

bool hostCharOk(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return false;
  return std::string_view("\"<>\\^`{|}/?#@[]").find(c) == std::string_view::npos;
}

// Reads scheme://[userinfo@]host[:port][/...] the way a URL parser does; the
// host is empty for a URL without an authority.
std::optional<UrlParts> parseUrl(std::string_view url) {
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts out;
  out.scheme = lowerAscii(url.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(out.scheme[0]))) return std::nullopt;
  for (char c : out.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return out;
  rest.remove_prefix(2);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string_view name = host, port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    for (char c : name) {
      if (!hostCharOk(c) && c != ':') return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
  } else {
    if (size_t c = host.rfind(':'); c != std::string_view::npos) {
      name = host.substr(0, c);
      port = host.substr(c + 1);
    }
    for (char c : name) {
      if (!hostCharOk(c) || c == ':') return std::nullopt;
    }
  }
  if (!onlyOf(port, "0123456789")) return std::nullopt;
  out.hostname = std::string(name);
  out.port = std::string(port);
  return out;
}

}  // namespace

bool junkSerial(std::string_view value) {
  std::string v = lowerAscii(trimAsciiSpace(value));
  static constexpr std::array<std::string_view, 7> kWords = {
      "to be filled", "default string", "not specified", "system serial", "none", "<nil>", "0123456789"};
  for (auto w : kWords) {
    if (v.find(w) != std::string::npos) return true;
  }
  return onlyOf(v, "0- .") || onlyOf(v, "f- .");
}

bool looksVirtual(std::string_view manufacturerModel) {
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
  auto present = [](const std::optional<std::string>& v) { return v && !trimAsciiSpace(*v).empty(); };
  if (auto sid = src.userSid(); present(sid)) d.ids["sid"] = *sid;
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
  auto u = parseUrl(url);
  if (!u || u->hostname.empty()) return {};
  std::uint32_t port = u->scheme == "wss" ? 443 : 80;
  if (!u->port.empty()) {
    if (u->port.size() > 5) return {};
    port = static_cast<std::uint32_t>(std::stoul(u->port));
    if (port > 65535) return {};
  }
  return towards(u->hostname, static_cast<std::uint16_t>(port)).value_or("");
}

std::string localIP(const std::string& url) { return localIP(url, platform::localAddressTowards); }

std::string serverOrigin(const std::string& url) {
  auto u = parseUrl(url);
  if (!u || u->hostname.empty()) return {};
  std::string scheme = u->scheme == "wss" ? "https" : "http";
  std::string host = lowerAscii(u->hostname);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string defaultPort = scheme == "https" ? "443" : "80";
  if (!u->port.empty() && u->port != defaultPort) host += ":" + u->port;
  return scheme + "://" + host;
}

}  // namespace orvik
