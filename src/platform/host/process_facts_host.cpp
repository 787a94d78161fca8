/*
 * Every process query gives an empty answer, whatever the argument: zero ids, no start time and an
 * empty image path.
 */
#include "platform/process_facts.h"

namespace orvik::platform {

std::uint32_t windowProcessId(std::uintptr_t) { return 0; }
std::optional<std::int64_t> sessionProcessStarted(std::uint32_t) { return std::nullopt; }
std::uint32_t parentProcessId(std::uint32_t) { return 0; }
std::string processImagePath(std::uint32_t) { return {}; }

}  // namespace orvik::platform
