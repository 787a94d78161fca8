// Linux has no CNG key storage: the device key is always the software one.
#include "platform/tpm_key.h"

namespace orvik::platform {

Result<std::unique_ptr<KeyStorage>> openKeyStorage(const std::string&) { return fail("no NCrypt"); }

}  // namespace orvik::platform
