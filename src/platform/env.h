// Facts of the process and its user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::platform {

// An environment variable as UTF-8; nullopt when unset.
std::optional<std::string> getEnv(std::string_view name);
unsigned long processId();
// GetUserDefaultUILanguage on Windows; on host derived from LANG (cs, sk, else
// English) so that the language choice can be exercised.
unsigned short userDefaultUILanguage();
// The folder of the running executable, "" when it cannot be learnt.
std::string executableDir();

}  // namespace orvik::platform
