// The policy guard as the call machinery sees it: one question per operation.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvik {

struct GuardQuery;  // what the executor asks the guard about one operation

// Answers nothing when the operation may run, or the reason it may not.
using CallGuard = std::function<std::optional<std::string>(const GuardQuery&)>;

}  // namespace orvik
