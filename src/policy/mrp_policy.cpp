#include "policy/guard.h"

namespace orvik::policy {

// MRP-K/S's own, stricter rules come here; until they are built the general
// rules alone judge its calls.
std::optional<std::string> Guard::checkMRP(const GuardQuery&) { return std::nullopt; }

}  // namespace orvik::policy
