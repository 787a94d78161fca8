// How a desktop operation breaks off: it throws a Failure, and the dispatcher
// answers the call with exactly this status word and message, no results.
#pragma once

#include <exception>
#include <string>

namespace orvik {

// Status words of an answer besides the empty one (the operation ran).
inline constexpr const char* kStatusError = "error";
inline constexpr const char* kStatusRefused = "refused";
inline constexpr const char* kStatusBlocked = "blocked";

class Failure : public std::exception {
 public:
  Failure(std::string status, std::string msg) : status(std::move(status)), msg(std::move(msg)) {}
  const char* what() const noexcept override { return msg.c_str(); }

  std::string status;
  std::string msg;
};

[[noreturn]] inline void breakOff(std::string status, std::string msg) {
  throw Failure(std::move(status), std::move(msg));
}

}  // namespace orvik
