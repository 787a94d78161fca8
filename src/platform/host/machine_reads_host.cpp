/*
 * Registry reads always fail, and every version-language lookup gives 0.
 */
#include "platform/machine_reads.h"

namespace orvik::platform {

Result<std::uint64_t> registryInt(const std::string&, const std::string&, bool) {
  return fail("there is no Windows registry here");
}

std::uint16_t versionLanguage(const std::string&) { return 0; }

}  // namespace orvik::platform
