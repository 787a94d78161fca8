// The window's MRP-K/S setups: the command-line connection, proved by a test
// export before it is kept, and the API service, proved by a test call. The
// password and the key stay in the kept login; the server sees the
// connection's JSON only.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/wipe.h"
#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_envelope.h"
#include "exchange/mrp/mrp_run.h"
#include "logins/login_store.h"
#include "logins/mrp_setup_texts.h"
#include "programs/products.h"
#include "session/client.h"
#include "text/simple_case.h"
#include "text/winpath.h"

namespace orvik {
namespace {

using logins::MRPText;
using logins::mrpText;

// Applies twice: when the command-line connection is set, and when the API setup starts. In the
// second case a kept login with a shorter password counts as having no command-line setup.
constexpr std::size_t kMinPassword = 8;
// The base64 key must decode to exactly this many bytes. For example, 43 characters plus one '='
// pad give 32 bytes. A 24-byte key is refused with kKeyForm.
constexpr std::size_t kKeySize = 32;

// What the window sends for the API setup.
struct MRPAPISetup {
  // Stays 0 when "port" is absent. mrpAPILogin treats 0 as a request to remove the API setup.
  std::int64_t port = 0;
  std::vector<std::string> groups;
};

// Any JSON syntax error or wrong member type gives nullopt, and the caller then returns without a
// message. Unknown members are skipped. Absent ones keep the defaults, port 0 and no groups.
std::optional<MRPAPISetup> readAPISetup(std::string_view text) {
  using namespace jsonfields;
  MRPAPISetup s;
  try {
    json v = json::parse(text);
    eachMember(v, "setup", [&s](const std::string& k, const json& m) {
      if (keyIs(k, "port")) readInt(m, k, s.port);
      else if (keyIs(k, "groups")) readTexts(m, k, s.groups);
    });
  } catch (const json::exception&) {
    return std::nullopt;
  } catch (const JsonFieldError&) {
    return std::nullopt;
  }
  return s;
}

// The fields of the window's connection that are kept, in the form they are
// kept: blanks trimmed, the data folder without trailing backslashes.
MRPConn typedConn(const MRPConn& from) {
  MRPConn c;
  c.server = trimAsciiSpace(from.server);
  c.database = trimAsciiSpace(from.database);
  while (!c.database.empty() && c.database.back() == '\\') c.database.pop_back();
  c.firm = from.firm;
  c.profFV = trimAsciiSpace(from.profFV);
  c.profFP = trimAsciiSpace(from.profFP);
  c.profPDF = trimAsciiSpace(from.profPDF);
  return c;
}

// MRP-K/S's program by its full path.
bool mrpProgramPath(const std::string& exe) {
  // All three tests must pass. A relative path to mrpks.exe fails, and the base name is compared
  // in lower case, so "MRPKS.EXE" passes.
  return programs::product(exe) == programs::kMRP && winpath::isAbs(exe) &&
         lowerText(winpath::baseName(exe)) == "mrpks.exe";
}

// The API settings are carried over, or accepted by mrpSave, only while this comparison holds.
bool sameConn(const logins::Login& a, const logins::Login& b) { return a.mrpConn().id() == b.mrpConn().id(); }

}  // namespace

// Sets the command-line connection. It checks that a usable program is chosen, decodes and trims
// the window's fields, and prompts for the user and password. It then runs a test export under the
// exclusive work_ lock, merges the result with the kept login under loginMu_ and replaces it. Each
// failure shows one message and returns. Undecodable window text returns silently.
void Client::mrpLogin(const std::string& lang, const std::string& text, void* window) {
  if (loginDir.empty()) return;
  logins::TextChooser pick(lang);
  // The program the test export runs with the password: never one from the
  // agent's own folder, where calls write files of their choosing.
  auto chosenMRP = [this] {
    std::string exe = chosenExe();
    if (!mrpProgramPath(exe)) return std::string();
    if (!programs::programPlaceAllowed(exe, dataFolder)) {
      log::logf("mrp login: %q is not run: it lies in the app's own folder", exe);
      return std::string();
    }
    return exe;
  };
  // Checked before prompting so no password is asked for that cannot be tested. It is checked
  // again under the lock, because the choice may change while the prompt is open.
  if (chosenMRP().empty()) {
    message(mrpText(MRPText::kChooseProgram, pick));
    return;
  }
  auto given = decodeMRPConn(text);
  if (!given) return;
  MRPConn conn = typedConn(*given);

  // Every field but the user's is checked before the prompt opens.
  conn.user = "X";
  if (std::string shown = logins::mrpFieldText(conn.field(), pick); !shown.empty()) {
    message(shown);
    return;
  }
  // A null result means the prompt was cancelled, and nothing is shown.
  auto typed = promptLogin(window, logins::kMRPCaption, logins::mrpPromptText(conn.firm, conn.server, pick));
  if (!typed) return;
  logins::Login next;
  logins::LoginWipe wiped(next);
  // The typed password moves into next without a copy. The typed buffer then holds next's earlier,
  // empty contents, and it is wiped anyway.
  next.password.swap(typed->password);
  wipe(typed->password);
  // The user is trimmed and then upper-cased, so " jnovak " becomes "JNOVAK". The full field check
  // runs again with it.
  conn.user = upperText(trimAsciiSpace(typed->user));
  if (std::string shown = logins::mrpFieldText(conn.field(), pick); !shown.empty()) {
    message(shown);
    return;
  }
  if (next.password.size() < kMinPassword) {
    message(mrpText(MRPText::kPasswordShort, pick));
    return;
  }

  MRPRequest request;
  request.command = "EXPCISRAD";
  std::optional<Error> failure;
  std::int64_t code = 0;
  {
    // The exclusive hold keeps other work off while MRP-K/S runs with the password. The lock is
    // released early only to show the program message.
    std::unique_lock<std::shared_mutex> work(work_);
    touch();
    // The program in use may have changed while the prompt was open.
    std::string exe = chosenMRP();
    if (exe.empty()) {
      work.unlock();
      message(mrpText(MRPText::kChooseProgram, pick));
      return;
    }
    // When the mrpSetupRun hook is set, it takes the place of mrpRun.
    auto run = mrpSetupRun ? mrpSetupRun(exe, conn, next.password, request)
                           : mrpRun(exe, conn, next.password, request);
    touch();
    // The first failing step wins: the run itself, then an unparsable result, then a result code
    // above 1, then an export with no files. Codes 0 and 1 pass. A code of 2 fails, and it reaches
    // mrpCheckText through code.
    if (!run) {
      failure = run.error();
    } else if (auto result = parseMRPResult(run->result, request.command); !result) {
      failure = result.error();
    } else if (code = result->code; code > 1) {
      failure = Error(fmt("result %d %s %s", result->code, result->message, result->detail));
    } else if (run->files.empty()) {
      failure = Error("no export");
    }
  }
  // Shown after the work_ lock has gone out of scope. The detail comes from mrpCheckText, using
  // the error and the result code.
  if (failure) {
    log::logf("mrp login: check: %v", *failure);
    message(mrpText(MRPText::kCheckFailed, pick) + logins::mrpCheckText(*failure, code, pick));
    return;
  }

  next.user = conn.user;
  next.url = conn.server;
  next.db = conn.database;
  next.firm = conn.firm;
  next.profFV = conn.profFV;
  next.profFP = conn.profFP;
  next.profPDF = conn.profPDF;
  // loginMu_ covers loading, merging, replacing and the login message. It is released early only
  // for the save-failure message.
  std::unique_lock<std::mutex> l(loginMu_);
  logins::Login kept = logins::loadLogin(loginDir, programs::kMRP);
  logins::LoginWipe keptWiped(kept);
  // The API service belongs to the connection: a new user, server, data
  // folder or company needs its own setup, a new profile does not.
  if (kept.kept() && sameConn(kept, next)) {
    next.api = kept.api;
    next.apiUser = kept.apiUser;
    next.apiReads = kept.apiReads;
    next.apiKey = kept.apiKey;
  }
  if (auto st = logins::replaceMRPConn(loginDir, next); !st) {
    l.unlock();
    log::logf("mrp login: save: %v", st.error());
    message(mrpText(MRPText::kNotSaved, pick));
    return;
  }
  // A tested and saved connection drops MRP's entry from programBad_.
  programBad_.erase(programs::kMRP);
  send(loginMsg(programs::kMRP, next.shownMRP()));
}

// Sets up or removes the API service on top of a kept command-line connection. It reads the port
// and groups, requires a kept connection with a long enough password, and prompts for the API user
// and a base64 key. It then tests a call on the local port and refuses a service that also answers
// unencrypted. The result is saved through mrpSave, which checks that the kept connection did not
// change while the prompt was open.
void Client::mrpAPILogin(const std::string& lang, const std::string& text, void* window) {
  if (loginDir.empty()) return;
  logins::TextChooser pick(lang);
  auto setup = readAPISetup(text);
  if (!setup) return;
  logins::Login login;
  logins::LoginWipe wiped(login);
  {
    // The lock is held only while loading. mrpSave compares against a fresh load later.
    std::lock_guard<std::mutex> l(loginMu_);
    login = logins::loadLogin(loginDir, programs::kMRP);
  }
  if (!login.mrpConn().check() || login.password.size() < kMinPassword) {
    message(mrpText(MRPText::kCommandLineFirst, pick));
    return;
  }
  // Port 0 clears all four API fields, wiping the key first, and saves without prompting or
  // testing.
  if (setup->port == 0) {
    login.api.clear();
    login.apiUser.clear();
    login.apiReads.clear();
    wipe(login.apiKey);
    login.apiKey.clear();
    mrpSave(login, pick);
    return;
  }
  // Any non-zero value outside 1..65535 is refused, for example 70000 or -1.
  if (setup->port < 1 || setup->port > 65535) {
    message(mrpText(MRPText::kPortRange, pick));
    return;
  }
  const auto& known = mrpAPIGroups();
  // Each requested group must appear in mrpAPIGroups(). An empty list passes this check.
  for (const auto& g : setup->groups) {
    if (std::find(known.begin(), known.end(), g) == known.end()) {
      message(mrpText(MRPText::kUnknownGroup, pick));
      return;
    }
  }
  auto typed = promptLogin(window, logins::kMRPAPICaption,
                           logins::mrpAPIPromptText(login.firm, static_cast<int>(setup->port), setup->groups, pick));
  if (!typed) return;
  WipeOnExit typedWiped(typed->password);
  std::string key;
  WipeOnExit keyWiped(key);
  {
    std::string trimmed = trimAsciiSpace(typed->password);
    WipeOnExit trimmedWiped(trimmed);
    auto decoded = base64Decode(trimmed);
    if (decoded) key.swap(*decoded);
    if (decoded) wipe(*decoded);
    if (!decoded || key.size() != kKeySize) {
      message(mrpText(MRPText::kKeyForm, pick));
      return;
    }
  }
  const std::string address = "127.0.0.1:" + std::to_string(setup->port);
  MRPConn conn = login.mrpConn();
  conn.api = address;
  conn.apiUser = upperText(trimAsciiSpace(typed->user));
  conn.apiReads = mrpAPIGroupOf(setup->groups);
  // Any field fault with the API values in place is reported as the API user message.
  if (!conn.field().empty()) {
    message(mrpText(MRPText::kAPIUser, pick));
    return;
  }

  MRPRequest request;
  request.command = "EXPCISRAD0";
  request.api = true;
  Result<MRPReply> reply = fail("not run");
  std::optional<Error> failure;
  bool plainServes = false;
  {
    using namespace std::chrono_literals;
    std::unique_lock<std::shared_mutex> work(work_);
    touch();
    // One 30-second deadline covers both the keyed call and the plain-answer probe.
    auto deadline = MRPAPIClock::now() + 30s;
    reply = mrpAPIDo(deadline, address, key, request);
    if (!reply) {
      failure = reply.error();
    } else if (!reply->error) {
      // The probe runs only after the keyed call succeeds without a service error. It asks whether
      // the same port also answers without encryption.
      auto plain = mrpAPIPlainServes(deadline, address);
      if (!plain) failure = plain.error();
      else plainServes = *plain;
    }
    touch();
  }
  // The error goes through mrpAPIErrClean with the password and key before it is logged or
  // matched.
  failure = mrpAPIErrClean(failure, login.password, key);
  // These checks run only when no failure has been set. That also means reply holds a value
  // whenever it is dereferenced here.
  if (!failure && mrpAPILeaks(*reply, login.password, key))
    failure = Error("the answer holds the MRP password or the key");
  if (!failure && reply->error)
    failure = Error(fmt("%s %s %s", reply->error->code, reply->error->errorClass, reply->error->message));
  if (!failure && reply->data.find("<SeriesList") == std::string::npos)
    failure = Error("no number series in the answer");
  if (failure) {
    log::logf("mrp api login: check: %v", *failure);
    MRPText detail = MRPText::kDetailsInLog;
    // The detail text is chosen from the error's message. A service that is not running gets its
    // own text. A plain answer, or a message that mentions "authentication code", is reported as a
    // key mismatch. Everything else points to the log.
    if (failure->message == kMRPAPINotRunning) detail = MRPText::kNotRunning;
    else if (failure->message == kMRPPlainAnswer || failure->message.find("authentication code") != std::string::npos)
      detail = MRPText::kKeyMismatch;
    message(mrpText(MRPText::kCallFailed, pick) + mrpText(detail, pick));
    return;
  }
  // The keyed test passed, but a service that also serves plain answers is not saved.
  if (plainServes) {
    message(mrpText(MRPText::kUnencrypted, pick));
    return;
  }
  login.api = address;
  login.apiUser = conn.apiUser;
  login.apiReads = conn.apiReads;
  // The key moves into login without a copy. The wipe guard on key then covers only what swap left
  // there.
  login.apiKey.swap(key);
  mrpSave(login, pick);
}

// Shared by the removal and the setup paths. It reloads the kept login under loginMu_ and refuses
// to save if that login is gone, has another connection, or has another password. Otherwise it
// replaces only the four API fields.
void Client::mrpSave(const logins::Login& login, const logins::TextChooser& pick) {
  std::unique_lock<std::mutex> l(loginMu_);
  logins::Login kept = logins::loadLogin(loginDir, programs::kMRP);
  logins::LoginWipe wiped(kept);
  // The command line may have been set up anew while the prompt was open:
  // the API settings were tested for the connection and password loaded then.
  if (!kept.kept() || !sameConn(kept, login) || kept.password != login.password) {
    l.unlock();
    message(mrpText(MRPText::kChangedMeanwhile, pick));
    return;
  }
  // The old key is wiped before it is overwritten. It is copied rather than swapped because login
  // is const.
  wipe(kept.apiKey);
  kept.api = login.api;
  kept.apiUser = login.apiUser;
  kept.apiReads = login.apiReads;
  kept.apiKey = login.apiKey;
  if (auto st = logins::saveLogin(loginDir, programs::kMRP, kept); !st) {
    l.unlock();
    log::logf("mrp: save: %v", st.error());
    message(mrpText(MRPText::kNotSaved, pick));
    return;
  }
  send(loginMsg(programs::kMRP, kept.shownMRP()));
}

}  // namespace orvik
