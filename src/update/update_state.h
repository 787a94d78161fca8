// The update state: one small JSON file in the per-user data folder that
// carries a swap across the restart it causes, and the builds never to be
// installed again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvik::update {

struct UpdateState {
  std::int64_t from = 0;           // the build running when the last swap began
  std::int64_t to = 0;             // the build swapped in and not yet confirmed; 0 when none is pending
  std::string prev;                // the previous executable kept for a roll-back; "" when none
  std::string exe;                 // the executable that the swap replaced
  std::int64_t starts = 0;         // starts of the unconfirmed build `to`
  std::vector<std::int64_t> skip;  // builds rolled back, never installed again
  std::string lastError;           // the last failed swap or roll-back

  bool skips(std::int64_t build) const;
};

// "<dir>\update-<name>.json".
std::string statePath(const std::string& dir, const std::string& name);

// A missing, unreadable or malformed file reads as the empty state: a file
// that cannot be read must not stop the agent from starting.
UpdateState loadState(const std::string& path);
// Written to "<path>.tmp" (owner only, flushed) and moved over `path`, so a
// reader sees the old state or the new one whole.
Status saveState(const std::string& path, const UpdateState& s);

// The file's text: indented by two spaces, "Skip" null when empty.
std::string stateText(const UpdateState& s);
Result<UpdateState> parseState(const std::string& text);

}  // namespace orvik::update
