// The demo's second half: the agent at work on the chosen program. It
// starts the program, reads its windows, types into its edit, clicks its
// button and captures it once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "standin_server.h"

namespace standin {

// Drives the chosen program `exe` through the agent; `print` shows each
// step. True when every step was answered without a failure status.
bool demoAct(Server& srv, const std::string& exe, std::chrono::milliseconds limit,
             const std::function<void(const std::string&)>& print);

// The demo's end: the journal the agent kept of the run, read from its data
// folder, one printed line per journal line ("journal: ..."), oldest first.
// Waits up to `settle` for the line of the last call to arrive. Gives the
// number of lines printed.
int printJournal(const std::string& dataFolder, std::chrono::milliseconds settle,
                 const std::function<void(const std::string&)>& print);

}  // namespace standin
