/*
 * Handles one "mrp" message from start to reply. runMRP decodes and checks the request, then takes
 * the client's exclusive work lock and confirms the sending connection is still current. It
 * confirms the program in use, loads the kept login under the login lock and compares its id and
 * revision with the request's. Only then does it hand the request to the API runner or run the
 * command line. After a command-line export, mrpDenyNote reloads the login and updates its kept
 * refusals. mrpAnswer wraps the outcome in an "mrpreply" with the message's seq and journals it,
 * and serveMRP installs that as the client's job.
 */
#include "exchange/mrp/mrp_job.h"

#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "exchange/mrp/mrp_api.h"
#include "journal/journal.h"
#include "text/simple_case.h"
#include "platform/file_tree.h"
#include "text/winpath.h"

namespace orvik {
namespace {

// These are the commands MRPConn::profile maps to a profile, so for them an empty profile means
// none is named.
bool profileCommand(std::string_view command) {
  return command == "IMPFAKVY1" || command == "IMPFAKPR1" || command == "EXPFAKVYPDF";
}

// Needs the product key "mrp" and an absolute path whose file name, case-folded, is mrpks.exe. A
// relative path or an empty pair from an unset target seam fails.
bool mrpProgram(const std::string& exe, const std::string& product) {
  return product == "mrp" && winpath::isAbs(exe) && lowerText(winpath::baseName(exe)) == "mrpks.exe";
}

// The login lock is held for the whole call to loadLogin. An unset seam gives nothing, which
// runMRP reports as "no connection is kept".
std::optional<MRPKept> loadKept(Client& client, const MRPJobSeams& seams) {
  if (!seams.loadLogin) return std::nullopt;
  std::lock_guard<std::mutex> l(client.loginMu());
  return seams.loadLogin();
}

// Marks the time of the last call at the start and on every way out.
struct Touch {
  Client& client;
  explicit Touch(Client& c) : client(c) { client.touch(); }
  ~Touch() { client.touch(); }
};

}  // namespace

// Every check runs before anything is run, in this order: decoding, the request rules, the work
// lock with the connection check, the program, the kept login and its id and revision. isImport
// uses the API write table for API requests and the command-line import table otherwise.
Result<MRPReply> runMRP(Client& client, const Client::Connection& conn, const Msg& m, const MRPJobSeams& seams) {
  auto request = decodeMRPRequest(m.text);
  if (!request) return fail("not a request");
  if (auto st = mrpRequestOK(*request); !st) return st.error();
  const bool isImport = request->api ? mrpAPIWrite(request->command) != nullptr : mrpImport(request->command) != nullptr;

  // The exclusive lock serialises runs with each other and with start-up cleanup. The connection
  // is tested only after the lock is taken, because it may have ended while this call waited.
  std::unique_lock<std::shared_mutex> work(client.work());
  if (!client.isCurrent(conn)) return fail("the connection this command came from ended: nothing done");
  Touch touch(client);

  auto [exe, product] = seams.target ? seams.target() : std::pair<std::string, std::string>();
  if (!mrpProgram(exe, product)) return fail("MRP-K/S is not the program in use");
  // An empty m.exe skips this test; otherwise the two paths must agree apart from case.
  if (!m.exe.empty() && lowerText(m.exe) != lowerText(exe))
    return fail("the program in use changed before the command started");

  auto kept = loadKept(client, seams);
  // A password shorter than 8 bytes is treated the same as no kept login.
  if (!kept || !kept->conn.check() || kept->password.size() < 8)
    return fail("no MRP-K/S connection is kept: the user enters it in orvik-mcp's window");
  // conn and rev are hashes of the kept connection (MRPConn::id and rev). Any edit to the
  // connection, its profiles or its API settings after the server read them stops the run here.
  if (request->conn != kept->conn.id() || request->rev != kept->conn.rev())
    return fail(
        "connection_changed: the MRP-K/S connection or its profiles were changed in orvik-mcp's window since the "
        "server checked them; nothing was done");

  if (request->api) {
    // The API path returns here, so neither the profile check nor the refusal bookkeeping below
    // applies to it.
    Result<MRPReply> out = seams.apiRun ? seams.apiRun(kept->conn, *kept, *request) : mrpAPIRun(kept->conn, *kept, *request);
    log::logf("mrp api: %s: %v", request->command, out ? std::optional<Error>() : std::optional<Error>(out.error()));
    return out;
  }

  if (profileCommand(request->command) && kept->conn.profile(request->command).empty())
    return fail(fmt("no command line profile is named for %s in orvik-mcp's window; nothing was done", request->command));

  // The kept password goes to the runner alone; the request never carries it.
  auto run = mrpRun(exe, kept->conn, kept->password, *request, seams.runner);
  std::optional<Error> err = run ? std::nullopt : std::optional<Error>(run.error());
  log::logf("mrp: %s: %v", request->command, err);

  // Only successful exports are considered. A result file with code 3 adds the refusal, and a
  // returned document with code 0 or 1 removes it (see mrpDenyUpdate). A result that does not
  // parse changes nothing.
  if (run && !isImport) {
    if (auto parsed = parseMRPResult(run->result, request->command)) {
      bool document = false;
      for (const auto& f : run->files) document = document || f.data.find("<MRPKSData") != std::string::npos;
      if (parsed->code == 3 || document) mrpDenyNote(client, seams, kept->conn, request->command, parsed->code);
    }
  }
  // When mrpOutcome gives an outcome for this import flag and error, that outcome replaces the
  // run's reply; otherwise the reply is moved out.
  if (auto outcome = mrpOutcome(isImport, err)) return *outcome;
  return std::move(*run);
}

Msg mrpAnswer(Client& client, const Client::Connection& conn, const Msg& m, const MRPJobSeams& seams) {
  Msg answer;
  answer.type = "mrpreply";
  answer.seq = m.seq;
  // The time spans the whole of runMRP, including any wait for the work lock.
  auto start = std::chrono::steady_clock::now();
  auto reply = runMRP(client, conn, m, seams);
  if (reply) answer.text = encodeMRPReply(*reply);
  else answer.err = reply.error().message;
  if (journal::active()) {
    // The request is decoded a second time only to name its command in the journal, so a message
    // that does not decode is journaled with an empty command.
    auto request = decodeMRPRequest(m.text);
    std::string command = request ? request->command : std::string();
    journal::record(journal::jobEntry(journal::kMRP, command, request && request->api ? "API" : "",
                                      reply ? nullptr : &answer.err, journal::microsSince(start)));
  }
  return answer;
}

// The login is loaded afresh under the login lock rather than reusing runMRP's copy, because it
// may have changed since. The refusal key is the connection id, a slash and the command, and
// nothing is saved when the list is unchanged.
void mrpDenyNote(Client& client, const MRPJobSeams& seams, const MRPConn& conn, const std::string& command,
                 std::int64_t code) {
  if (!seams.loadLogin || !seams.saveDenied) return;
  std::lock_guard<std::mutex> l(client.loginMu());
  auto kept = seams.loadLogin();
  // The user changed the connection meanwhile: the refusal is of another one.
  if (!kept || kept->conn.id() != conn.id()) return;
  auto updated = mrpDenyUpdate(kept->denied, conn.id() + "/" + command, code);
  if (updated == kept->denied) return;
  if (auto st = seams.saveDenied(updated); !st)
    log::logf("mrp: the refusal of %s could not be kept: %v", command, st.error());
}

// Holding the work lock keeps any run from starting while the leftover folder is removed. A base
// folder that cannot be found or sized means nothing is left behind.
void mrpCleanupAtStart(Client& client, const MRPRunner& runner) {
  std::unique_lock<std::shared_mutex> work(client.work());
  auto base = mrpBase(runner);
  if (!base || !platform::fileSize(*base)) return;  // no folder left behind
  if (auto st = mrpCleanup(*base, runner); !st) log::logf("mrp: %v", st.error());
}

void serveMRP(Client& client, MRPJobSeams seams) {
  // The handler keeps a reference to the client, so the client must outlive it; the seams are
  // moved into the handler and shared by every message.
  client.mrpJob = [&client, seams = std::move(seams)](const Client::Connection& conn, const Msg& m) {
    client.sendOn(conn, mrpAnswer(client, conn, m, seams));
  };
}

}  // namespace orvik
