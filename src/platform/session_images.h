// The image paths of the processes of this agent's Windows session.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::platform {

// This process's session (ProcessIdToSessionId) and every process id
// (EnumProcesses, room for 4096): a failure of either is an error. Processes
// whose image cannot be read are left out; paths on mapped drives come in
// their UNC form. On host an error: there are no Windows sessions.
Result<std::vector<std::string>> sessionImages();

}  // namespace orvik::platform
