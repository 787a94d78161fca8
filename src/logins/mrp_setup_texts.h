// What the MRP-K/S setups in the window tell the user, in Czech, Slovak or
// English. None of these texts ever holds a password or a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logins/login_texts.h"

namespace orvik::logins {

enum class MRPText {
  kChooseProgram,
  kPasswordShort,
  kCheckFailed,  // followed by mrpCheckText
  kNotSaved,
  kCommandLineFirst,
  kPortRange,
  kUnknownGroup,
  kKeyForm,
  kAPIUser,
  kCallFailed,  // followed by one of the three details below
  kNotRunning,
  kKeyMismatch,
  kDetailsInLog,
  kUnencrypted,
  kChangedMeanwhile,
};
std::string mrpText(MRPText which, const TextChooser& pick);

// The credential prompts' captions and texts.
inline constexpr char kMRPCaption[] = "Orvik – MRP-K/S";
inline constexpr char kMRPAPICaption[] = "Orvik – MRP-K/S API";
std::string mrpPromptText(std::int64_t firm, const std::string& server, const TextChooser& pick);
// `groups` in any order; they are named in the window's order.
std::string mrpAPIPromptText(std::int64_t firm, int port, const std::vector<std::string>& groups,
                             const TextChooser& pick);

// The text for a key of MRPConn::field; empty for "api" and anything unknown.
std::string mrpFieldText(std::string_view key, const TextChooser& pick);
// The text after the failed-test prefix for the test export's failure and
// result code (0 when none was read).
std::string mrpCheckText(const Error& failure, std::int64_t code, const TextChooser& pick);

}  // namespace orvik::logins
