// Closing the Notepad windows a program opened on a file it exported, so
// they do not pile up on the user's desktop.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/windows.h"
#include "platform/process_read.h"

namespace orvik::desk {

// Posts WM_CLOSE to the visible top-level windows of the Notepad processes
// of this session started within the last `seconds` whose title shows the
// file; gives how many.
std::int32_t closeExportView(platform::ProcessPort& procs, Windows& wins, const std::string& path,
                             std::int32_t seconds);

}  // namespace orvik::desk
