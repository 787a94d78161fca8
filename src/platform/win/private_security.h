// The security attributes of the agent's private files and folders: a
// protected DACL for the user and SYSTEM (null when the user's SID is unknown).
#pragma once

#include <windows.h>

namespace orvik::platform {

SECURITY_ATTRIBUTES* privateSecurity();

}  // namespace orvik::platform
