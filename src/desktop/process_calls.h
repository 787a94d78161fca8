// The process and session operations of the call table.
#pragma once

#include "calls/action.h"
#include "desktop/processes.h"

namespace orvik::desk {

// Adds SessionProcesses, PinProcesses, ReleaseProcesses, ProcessImage,
// StartProcess, MySession, DesktopSession, VersionLanguage,
// UninstallEntries and RegistryInt, holding processes in `ps`.
void addProcessOperations(CallTable& t, Processes& ps);

}  // namespace orvik::desk
