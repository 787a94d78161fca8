// Facts about this computer and this process that describe the device to
// the server. Each may be missing; none of these fails loudly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// The security identifier of the process token's user (S-1-5-...).
// Host: none, Linux has no SIDs.
std::optional<std::string> processUserSid();
// "MachineGuid" of HKLM\SOFTWARE\Microsoft\Cryptography, read in the 64-bit
// view of the registry (the agent is a 32-bit process). Host: none.
std::optional<std::string> machineGuid();
// "ProductName", a space and "CurrentBuild" of the key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion (64-bit view), white
// space trimmed; empty when the key cannot be opened. Host: empty.
std::string windowsEdition();
// The computer's host name; empty when it cannot be read.
std::string hostName();
// Whether this process runs in a Remote Desktop session
// (GetSystemMetrics(SM_REMOTESESSION)). Host: false.
bool remoteSession();

// WMI of this computer (namespace root\cimv2) through the scripting objects.
// An object belongs to the thread that connected it: COM is set up for that
// thread (multithreaded apartment) and released with the object.
class Wmi {
 public:
  virtual ~Wmi() = default;
  // "ExecQuery" of `wql`: the property of each object in order, in its plain
  // text form; nullopt for a null value.
  virtual Result<std::vector<std::optional<std::string>>> query(const std::string& wql,
                                                                const std::string& property) = 0;
  // "WbemScripting.SWbemLocator" and its "ConnectServer" on this computer.
  // Host: an error, there is no WMI.
  static Result<std::unique_ptr<Wmi>> connect();
};

}  // namespace orvik::platform
