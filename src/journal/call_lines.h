// The journal's line for one call the server made: which argument names the
// call's target is decided per operation (a window handle, a file path, a
// database, an API path), and no other argument ever reaches the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calls/action.h"
#include "calls/dispatch.h"
#include "calls/json_ref.h"
#include "journal/journal_line.h"

namespace orvik::journal {

// What the call touched, as the server named it; empty when the call names
// nothing that identifies a target (or only free text, which stays out).
std::string callTarget(std::string_view name, const Action* action, const std::vector<JsonRef>& args);

// The line of a call that ended with `reply` after `micros`: refused with
// the policy's text, failed with the status word (or "error" for an error
// result), or ran. Database queries and ONIX API requests get their own
// kinds; a batch is one line of its own after the lines of its calls.
Entry callEntry(std::string_view name, const Action* action, const std::vector<JsonRef>& args, const Reply& reply,
                std::int64_t micros, bool failedResult);

}  // namespace orvik::journal
