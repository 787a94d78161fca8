#include "platform/registry.h"

namespace orvik::platform {

// Linux has no registry.
std::vector<UninstallEntry> uninstallEntries() { return {}; }

// The user's keys live as long as the process: enough for the agent's own
// round trips, and for tests that look at what it left.
UserRegistry& userRegistry() {
  static MemoryRegistry registry;
  return registry;
}

}  // namespace orvik::platform
