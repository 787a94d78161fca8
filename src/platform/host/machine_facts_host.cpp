// Linux stand-ins: only the host name is real; the Windows identifiers are
// absent, which the device description treats like unreadable values.
#include <unistd.h>

#include <climits>

#include "platform/machine_facts.h"

namespace orvik::platform {

std::optional<std::string> processUserSid() { return std::nullopt; }
std::optional<std::string> machineGuid() { return std::nullopt; }
std::string windowsEdition() { return {}; }

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool remoteSession() { return false; }

Result<std::unique_ptr<Wmi>> Wmi::connect() { return fail("WMI: not available on this system"); }

}  // namespace orvik::platform
