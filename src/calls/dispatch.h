// The dispatcher: one call by name, from its JSON arguments to its answer,
// through the checks in their fixed order (batch, table, count, decoding, the
// window-message rule, the guard), the operation, the chain filter and the
// encoding of the results. Runs on the executor's thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calls/action.h"
#include "calls/call_guard.h"
#include "calls/guard_query.h"
#include "calls/json_ref.h"

namespace orvik {

// The answer to a call: results as JSON texts, a status word (empty when the
// operation ran) and the message that goes with a status.
struct Reply {
  std::vector<std::string> results;
  std::string status;
  std::string msg;
};

// {"r":[...],"s":"...","m":"..."}, each key left out when empty.
std::string encodeReply(const Reply& r);

// One call as it arrives: a name and its arguments, still JSON. The views
// point into the document the call was read from.
struct CallView {
  std::string name;
  std::vector<JsonRef> args;
};
// An object with the name under "n" and the list of arguments under "a".
Result<CallView> decodeCall(JsonRef j);

// The fixed rule on the messages SendTimeout and Post may carry. `targetClass`
// is asked only for mouse messages.
bool messageAllowed(std::string_view name, std::uint32_t msg, Word wparam,
                    const std::function<std::string()>& targetClass);

class Dispatcher {
 public:
  explicit Dispatcher(const CallTable& table) : table_(table) {}

  // A guard that is empty allows everything (internal calls).
  Reply dispatch(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard);
  // Reads a call from JSON and dispatches it ("bad call: " when unreadable).
  Reply dispatchJSON(std::string_view call, const CallGuard& guard);

  // The named operation ends in an error result and `results` carries one
  // (anything but the empty text).
  bool failedResult(std::string_view name, const std::vector<std::string>& results) const;

  const CallTable& table() const { return table_; }

 private:
  // dispatch without the journal's line.
  Reply answer(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard);
  Reply run(std::string_view name, const std::vector<JsonRef>& args, const CallGuard& guard);
  Reply batch(const std::vector<JsonRef>& args, const CallGuard& guard);
  void filterChain(const Action& a, std::vector<std::any>& results, const CallGuard& guard);
  // Drops the windows of a list that the guard refuses.
  void filterList(std::vector<std::any>& results, const CallGuard& guard);
  const Action& entryOr(std::string_view name, const Action& fallback) const;

  const CallTable& table_;
};

}  // namespace orvik
