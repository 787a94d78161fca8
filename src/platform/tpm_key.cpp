#include "platform/tpm_key.h"

#include "base/format.h"

namespace orvik::platform {

Status ncryptStatus(std::uint32_t code) {
  if (code == 0) return {};
  return fail(fmt("NCrypt 0x%08X", code));
}

}  // namespace orvik::platform
