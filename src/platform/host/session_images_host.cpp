/*
 * Listing session images always fails, since there are no sessions.
 */
#include "platform/session_images.h"

namespace orvik::platform {

Result<std::vector<std::string>> sessionImages() { return fail("no Windows sessions on this system"); }

}  // namespace orvik::platform
