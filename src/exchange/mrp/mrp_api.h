// Requests to MRP-K/S's API service: what may be sent, the request XML, the
// sealed HTTP exchange on a connection of its own, the checks that an answer
// is the answer to this request, and the test that keeps the MRP password
// and the service's key out of everything passed on. Failures of imports
// whose outcome cannot be known carry the "outcome_unknown: " prefix.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/mrp/mrp.h"
#include "exchange/mrp/mrp_job.h"

namespace orvik {

using MRPAPIClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kMRPAPIConnectLimit{10000};
inline constexpr std::chrono::milliseconds kMRPAPIExchangeLimit{120000};
inline constexpr std::chrono::milliseconds kMRPAPIRunLimit{130000};
// 40 MiB of base64 and a MiB for the rest of the envelope.
inline constexpr std::size_t kMRPAPIBodyMax = 41943040 / 3 * 4 + 1048576;
inline constexpr std::size_t kMRPAPIPlainMax = 41943040;

inline constexpr std::string_view kMRPOutcomeUnknown = "outcome_unknown: ";
inline constexpr std::string_view kMRPAPINotRunning =
    "MRP-K/S's API does not run on this computer now (no answer on its port): the user's administrator starts it "
    "(mrpks.exe -A)";
inline constexpr std::string_view kMRPAPILeak =
    "the API's answer holds the MRP password or the API's key: it is not passed on";

// The kept login's part of a run: the connection with its API address, and
// the password, key and kept refusals that never leave the agent.
Result<MRPReply> mrpAPIRun(const MRPConn& conn, const MRPKept& login, const MRPRequest& request);

// No error when the request may be sent to the service.
Status mrpAPIAllowed(const MRPConn& conn, std::string_view serviceKey, const MRPRequest& request,
                     const std::vector<std::string>& refusals);

// One sealed request and its answer, within `deadline`: the reply (Data and
// Error only) or the failure's text for the server.
Result<MRPReply> mrpAPIDo(MRPAPIClock::time_point deadline, const std::string& address, std::string_view serviceKey,
                          const MRPRequest& request);

// The request XML (UTF-8) with this request id.
Result<std::string> mrpAPIBody(const MRPRequest& request, std::string_view requestId);

// The document without its XML declaration, in UTF-8, trimmed of white space.
Result<std::string> mrpUTF8(std::string_view document);

// The reply of a plain answer that must answer `command` and `requestId`.
Result<MRPReply> mrpAPIAnswer(std::string_view plain, std::string_view command, std::string_view requestId);

// "ORQ" and 16 upper-case hex digits from the cryptographic random source.
std::string mrpAPIID();

// Whether the reply's data, log or error holds the password or the key (as
// base64 with or without padding, or hex in either case).
bool mrpAPILeaks(const MRPReply& reply, std::string_view password, std::string_view serviceKey);

// The error, or one that says it was withheld when it holds either secret.
std::optional<Error> mrpAPIErrClean(const std::optional<Error>& error, std::string_view password,
                                    std::string_view serviceKey);

// Whether the service answers an unencrypted request with data.
Result<bool> mrpAPIPlainServes(MRPAPIClock::time_point deadline, const std::string& address);

}  // namespace orvik
