// Small readers and makers of values that several test files share.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "base/values.h"
#include "logins/login.h"

namespace orvik {

// The message of a failed status; "" when it succeeded.
inline std::string errorOf(const Status& s) { return s ? "" : s.error().message; }

// The message an operation left; "" when it left none.
inline std::string msg(const ErrorValue& e) { return e ? e->message : ""; }

// "ORQ" and 16 upper-case hex digits.
inline bool isOrqId(const std::string& s) {
  return s.size() == 19 && s.rfind("ORQ", 0) == 0 && s.find_first_not_of("0123456789ABCDEF", 3) == std::string::npos;
}

inline logins::Login login(std::string user, std::string password) {
  logins::Login l;
  l.user = std::move(user);
  l.password = std::move(password);
  return l;
}

}  // namespace orvik
