// The call-table operation ONIXAPI and the hook it hands each request to.
// The session installs the hook when it has a login folder; the operation
// runs on the executor's thread and never sees the token itself.
#pragma once

#include <functional>
#include <string>

#include "base/values.h"
#include "calls/action.h"
#include "exchange/onix/onix_exchange.h"

namespace orvik::onix {

using ONIXAPIHook = std::function<ONIXAnswer(const std::string& method, const std::string& path, const Bytes& body,
                                             const std::string& conn)>;

// Installs the hook (an empty one removes it); any thread.
void setONIXAPIHook(ONIXAPIHook hook);

// One request through the hook; "Err" "no_connection" while none is installed.
ONIXAnswer onixAPICall(const std::string& method, const std::string& path, const Bytes& body,
                       const std::string& conn);

// Adds ONIXAPI (method, path, body, connection id) → ONIXAnswer.
void addONIXAPIOperation(CallTable& t);

}  // namespace orvik::onix
