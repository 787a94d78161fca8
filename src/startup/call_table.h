// The agent's calls put together: every operation that is built, by name, in
// one table, the executor that runs them and its place in the session.
#pragma once

#include <memory>

#include "calls/action.h"
#include "calls/executor.h"
#include "session/client.h"

namespace orvik {

// The real call table.
CallTable buildCallTable();

// The agent's executor with the call table of every operation built.
std::unique_ptr<Executor> newExecutor();

// Lets the session run its calls, and close databases, through `ex`.
void attachExecutor(Client& client, Executor& ex);

}  // namespace orvik
