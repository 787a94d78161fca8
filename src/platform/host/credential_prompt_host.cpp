#include "platform/credential_prompt.h"

namespace orvik::platform {

// Host prompt: every call answers nothing, just as a cancel would.
std::optional<TypedLogin> promptLogin(void*, const std::string&, const std::string&) { return std::nullopt; }

}  // namespace orvik::platform
