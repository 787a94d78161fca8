// POHODA and PAMICA XML jobs: the server's "xml" message becomes a run of the
// chosen program in its XML mode over a private job folder, and its response
// (or the error) goes back as "xmlreply".
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/program_run.h"
#include "policy/guard.h"
#include "session/client.h"

namespace orvik::xmljob {

inline constexpr size_t kRequestMax = 8u << 20;
inline constexpr std::uint64_t kResponseMax = 32u << 20;
inline constexpr std::chrono::milliseconds kRunLimit{300000};

using ProgramRunner = std::function<platform::ProgramRun(const std::string& exe, const std::string& commandLine,
                                                         const std::string& folder, std::chrono::milliseconds limit)>;

// What a job needs from the guard and the system.
struct XMLJobSetup {
  std::function<policy::Target()> target;                        // the chosen program and its product
  std::function<std::string(const std::string& name)> database;  // the database name the program expects
  std::string workFolder;                                         // job folders go into its "xml"
  ProgramRunner run = platform::runProgram;
  std::chrono::milliseconds limit = kRunLimit;
};

// One job for the message that came on `conn`: the response bytes or the
// error text for the server.
Result<std::string> runXML(Client& c, const Client::Connection& conn, const Msg& m, const XMLJobSetup& s);
// Runs the job and answers on the connection it came from.
void xmlJob(Client& c, const Client::Connection& conn, const Msg& m, const XMLJobSetup& s);
// Lets the session start a job for every "xml" message.
void attachXMLJobs(Client& c, XMLJobSetup s);

}  // namespace orvik::xmljob
