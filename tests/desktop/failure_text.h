// "status: message" of the Failure an operation breaks off with, or
// "no failure".
#pragma once

#include <functional>
#include <string>

#include "calls/failure.h"

namespace orvik::test {

inline std::string failureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.status + ": " + e.msg;
  }
  return "no failure";
}

}  // namespace orvik::test
