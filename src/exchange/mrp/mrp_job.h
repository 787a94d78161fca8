// The server's "mrp" message: the checks that come before any run, the run
// itself (or the hand-over to the API service), the kept refusals, and the
// "mrpreply" answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "exchange/mrp/mrp.h"
#include "exchange/mrp/mrp_run.h"
#include "session/client.h"
#include "session/msg.h"

namespace orvik {

// The kept "mrp" login as a run needs it.
struct MRPKept {
  MRPConn conn;
  std::string password;
  std::vector<std::string> denied;  // the kept refusals
  std::string apiKey;                // the API service's key, 32 bytes
};

// What a job needs beyond the session. Both login functions are called with
// the login lock held.
struct MRPJobSeams {
  // The kept login; nothing when none is kept or it cannot be loaded.
  std::function<std::optional<MRPKept>()> loadLogin;
  // Stores new kept refusals in the kept login.
  std::function<Status(const std::vector<std::string>& denied)> saveDenied;
  // The program in use as the guard knows it: its path and product key.
  std::function<std::pair<std::string, std::string>()> target;
  // The API service's road; unset, the service is asked (`mrpAPIRun`).
  std::function<Result<MRPReply>(const MRPConn&, const MRPKept&, const MRPRequest&)> apiRun;
  MRPRunner runner;
};

Result<MRPReply> runMRP(Client& client, const Client::Connection& conn, const Msg& m, const MRPJobSeams& seams);
// The "mrpreply" for the message: the reply's JSON or the error alone.
Msg mrpAnswer(Client& client, const Client::Connection& conn, const Msg& m, const MRPJobSeams& seams);
// Adds or forgets the refusal of `command` after an export with result `code`.
void mrpDenyNote(Client& client, const MRPJobSeams& seams, const MRPConn& conn, const std::string& command,
                 std::int64_t code);
// Clears what an earlier run left behind, once at start-up.
void mrpCleanupAtStart(Client& client, const MRPRunner& runner = MRPRunner());
// Serves "mrp" messages on `client` with these seams.
void serveMRP(Client& client, MRPJobSeams seams);

}  // namespace orvik
