// The description of this computer sent to the server in `hello`, the local
// address used to reach the server, and the server's web origin.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "session/msg.h"

namespace orvik {

class Signer;

// The hardware identifiers read through WMI ("uuid", "board", "bios",
// "disk", each only when it is not a placeholder), and the manufacturer and
// model joined by a space (used only to recognise a virtual machine).
struct WmiFacts {
  std::map<std::string, std::string> ids;
  std::string manufacturerModel;
};

// One WMI query: the property of every object in order, nullopt for null.
using WmiQuery = std::function<Result<std::vector<std::optional<std::string>>>(const std::string& wql,
                                                                               const std::string& property)>;

// Where the description's facts come from; `system()` reads this computer.
struct MachineSources {
  std::function<std::optional<std::string>()> userSid, machineGuid;
  std::function<std::string()> windows, hostName, userName;
  std::function<bool()> remoteSession;
  std::function<WmiFacts()> wmi;
  static MachineSources system();
};

// A serial or id that firmware and virtual machines fill in as a placeholder
// ("To Be Filled By O.E.M.", "0", "None", all zeros or all F...).
bool junkSerial(std::string_view value);
// The manufacturer and model name a virtual machine.
bool looksVirtual(std::string_view manufacturerModel);

// WMI of this computer; empty when WMI cannot be reached.
WmiFacts wmiIDs();
// The rules over the given queries (also used by `wmiIDs`).
WmiFacts wmiIDsFrom(const WmiQuery& query);

// Never fails: a fact that cannot be read is left out.
Device identity(Signer& signer, const std::vector<std::string>& found);
Device identity(Signer& signer, const std::vector<std::string>& found, const MachineSources& sources);

// The local IP address from which this computer reaches the URL's host
// (port: the URL's, else 443 for "wss" and 80 otherwise); empty when none.
std::string localIP(const std::string& url);
using LocalAddressFn = std::function<std::optional<std::string>(const std::string& host, std::uint16_t port)>;
std::string localIP(const std::string& url, const LocalAddressFn& towards);

// The web origin of a WebSocket URL: "https" for "wss", "http" otherwise,
// the host in lower case without the scheme's default port. Empty when the
// URL cannot be read or names no host.
std::string serverOrigin(const std::string& url);

}  // namespace orvik
