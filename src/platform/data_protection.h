// Encryption of small secrets for the current Windows user (the data
// protection API: CryptProtectData / CryptUnprotectData, no prompt, no extra
// entropy, user scope). Only this user on this computer can read the result.
//
// Linux has no such service. The host build is for development and tests
// only, and its stand-in keeps the form of the protected data, not its
// secrecy: an opaque blob with a marker, the owner's user id and a SHA-256
// check over both and the bytes. `unprotect` refuses what Windows would
// refuse (empty, damaged, foreign or another user's data), so the callers'
// failure paths behave as on Windows; the bytes themselves are only as safe
// as the file's own permissions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

Result<std::string> protect(std::string_view clear);
Result<std::string> unprotect(std::string_view protectedBytes);

}  // namespace orvik::platform
