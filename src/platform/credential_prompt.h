// Windows' own dialog for a user name and password (the credential prompt).
#pragma once

#include <optional>
#include <string>

namespace orvik::platform {

// What the user typed. The holder wipes both texts once it has used them
// (logins::Login::wipeSecrets, or wipe() of base/wipe.h).
struct TypedLogin {
  std::string user, password;
};

// Shows the prompt for generic credentials with `caption` and `message`,
// owned by `parent` (an HWND; null for none), and blocks the calling task
// until the user answers. Nothing when the user cancels, the prompt cannot be
// shown or unpacked, or the user name is empty; the texts are given as typed,
// neither trimmed nor checked. Host: never given.
std::optional<TypedLogin> promptLogin(void* parent, const std::string& caption, const std::string& message);

}  // namespace orvik::platform
