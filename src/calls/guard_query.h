// What the policy guard is asked about one operation: the call's name, its
// table entry and its arguments, already decoded to their types.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls/action.h"

namespace orvik {

// The window handles among the arguments: the value of each argument at a
// position of `action.win`, in that order, skipping positions past the end.
std::vector<Word> argWindows(const Action& action, const std::vector<std::any>& args);

// The unsigned value of an integer or window argument; nullopt for others.
std::optional<std::uint64_t> unsignedOf(const std::any& v);

struct GuardQuery {
  std::string name;
  const Action* action = nullptr;
  const std::vector<std::any>* args = nullptr;

  size_t argCount() const { return args ? args->size() : 0; }
  // The argument at `i` if it has the type T, else null.
  template <class T>
  const T* arg(size_t i) const {
    if (!args || i >= args->size()) return nullptr;
    return std::any_cast<T>(&(*args)[i]);
  }
  std::vector<Word> windows() const {
    if (!action || !args) return {};
    return argWindows(*action, *args);
  }
};

}  // namespace orvik
