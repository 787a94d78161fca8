/*
 * Host automation: every creation fails and names the progId, as there is no COM.
 */
#include "platform/automation.h"

namespace orvik::platform {

Result<AutoRef> createAutoObject(const std::string& progId) {
  return fail("create " + progId + ": no COM automation on this system");
}

}  // namespace orvik::platform
