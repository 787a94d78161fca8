// What the ABRA Flexi sign-in in the window tells the user, in Czech, Slovak
// or English. No text ever holds the password.
#pragma once

#include <string>

#include "logins/login_texts.h"

namespace orvik::logins {

enum class FlexiText {
  kBadAddress,   // followed by the reason
  kPrompt,       // names the address
  kCheckFailed,  // followed by the error
  kRefused,
  kNoAPI,
  kNotFlexi,     // names the address
  kSaveFailed,   // followed by the error
};

inline constexpr char kFlexiCaption[] = "Orvik – ABRA Flexi";

// `address` is the normalised server address (used by kPrompt and kNotFlexi).
std::string flexiText(FlexiText which, const std::string& address, const TextChooser& pick);

}  // namespace orvik::logins
