#include "platform/registry.h"

namespace orvik::platform {

// Linux has no registry.
std::vector<UninstallEntry> uninstallEntries() { return {}; }

}  // namespace orvik::platform
