// The kept ONIX API connection: the request hook of the ONIXAPI operation,
// the sign-in from the window and the removal. The token never leaves this
// computer except towards the ONIX API; the server learns the database only.
#include <algorithm>

#include "base/ascii.h"
#include "base/log.h"
#include "base/wipe.h"
#include "exchange/onix/onix_call.h"
#include "exchange/onix/onix_exchange.h"
#include "exchange/onix/onix_rules.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "session/client.h"
#include "text/name_case.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// The path without its query, for the log.
std::string pathOnly(const std::string& path) { return path.substr(0, path.find('?')); }

// What the user is told when a sign-in fails; `base` is the base address.
std::string onixSignInProblem(const onix::ONIXCheck& check, const std::string& base, const std::string& database,
                              const logins::TextChooser& pick) {
  // 401: the ONIX API refused the token.
  if (check.status == 401)
    return pick("ONIX API odmítlo token.", "ONIX API odmietlo token.", "The ONIX API refused the token.");
  // A 500 whose problem text says something does not exist is read as an unknown database.
  if (check.status == 500 && check.problem.find("does not exist") != std::string::npos)
    return pick("ONIX API nezná databázi " + database + ".", "ONIX API nepozná databázu " + database + ".",
                "The ONIX API does not know the database " + database + ".");
  // Status 0 means no HTTP answer came from base.
  if (check.status == 0)
    return pick("ONIX API na adrese " + base + " je nedostupné.", "ONIX API na adrese " + base + " je nedostupné.",
                "The ONIX API at " + base + " cannot be reached.");
  // Any other status, for example 404, is shown with its code as an address that is not the ONIX
  // API.
  std::string code = std::to_string(check.status);
  return pick("Na adrese " + base + " neodpovídá ONIX API (kód " + code + ").",
              "Na adrese " + base + " neodpovedá ONIX API (kód " + code + ").",
              "The address " + base + " does not answer as the ONIX API (code " + code + ").");
}

}  // namespace

// The hook forwards every ONIXAPI request to onixRequest on this client, so the client must
// outlive the hook.
void Client::useONIXAPI() {
  onix::setONIXAPIHook([this](const std::string& method, const std::string& path, const Bytes& body,
                              const std::string& conn) { return onixRequest(method, path, body, conn); });
}

// The kept login is loaded fresh for each request under loginMu_ and wiped on every return. The
// login's user is the database and its password is the token. If the address, the database or the
// token is missing, the answer is "no_connection".
onix::ONIXAnswer Client::onixRequest(const std::string& method, const std::string& path, const Bytes& body,
                                     const std::string& conn) {
  logins::Login kept;
  {
    std::lock_guard<std::mutex> l(loginMu_);
    kept = logins::loadLogin(loginDir, logins::kONIXAPI);
  }
  logins::LoginWipe wiped(kept);
  onix::ONIXAnswer answer;
  if (kept.url.empty() || kept.user.empty() || kept.password.empty()) {
    answer.err = "no_connection";
    return answer;
  }
  // The id of the connection kept now is derived from the address and the database only, so the
  // token never enters it.
  std::string current = onix::onixConn(kept.url, kept.user);
  bool probe = onix::onixAPIProbe(method, path);
  // A request made for another connection never reaches this one; only the
  // probe without an id asks which connection is kept now.
  if (conn != current && !(conn.empty() && probe)) {
    // A "connection_changed" answer names the database and the id now kept, so the server can see
    // what changed.
    answer.database = kept.user;
    answer.conn = current;
    answer.err = "connection_changed";
    return answer;
  }
  // A probe gets 30 s; any other request gets 120 s.
  auto deadline = onix::Clock::now() + (probe ? 30s : 120s);
  answer = onix::onixDo(deadline, kept.url, kept.user, kept.password, method, path, body.value());
  log::logf("onix api: %s %s: %d %s", method, pathOnly(path), answer.code, answer.err);
  return answer;
}

// Steps in order: check the address, prompt, check the database name, compare it with the token's
// own database, run a live check, then save unless a later sign-in or a removal began. Each
// failure tells the user and keeps nothing.
void Client::onixAPILogin(const std::string& lang, const std::string& address, void* window) {
  logins::TextChooser pick(lang);
  auto base = onix::normalizeONIXAPIURL(address);
  if (!base) {
    message(pick("Adresa ONIX API není platná. Uveďte ji ve tvaru http://server/ONIX_API.",
                 "Adresa ONIX API nie je platná. Uveďte ju v tvare http://server/ONIX_API.",
                 "The ONIX API address is not valid. Enter it as http://server/ONIX_API."));
    return;
  }
  auto typed = promptLogin(
      window, "Orvik – ONIX API",
      pick("Uživatel: databáze firmy (DatabasePath), heslo: token API uživatele z ONIXu, pro " + *base +
               ". Token se ukládá zašifrovaný jen v tomto počítači a posílá se jen na tuto adresu; server Orvik "
               "dostane pouze název databáze.",
           "Používateľ: databáza firmy (DatabasePath), heslo: token API používateľa z ONIX-u, pre " + *base +
               ". Token sa ukladá zašifrovaný len v tomto počítači a posiela sa len na túto adresu; server Orvik "
               "dostane iba názov databázy.",
           "User: the company's database (DatabasePath), password: the ONIX API user's token, for " + *base +
               ". The token is stored encrypted on this computer only and sent only to this address; the Orvik "
               "server receives only the database name."));
  if (!typed) return;
  logins::Login next;
  logins::LoginWipe wiped(next);
  WipeOnExit typedWiped(typed->password);
  std::string database = trimAsciiSpace(typed->user);
  if (!onix::onixDatabaseOK(database)) {
    message(pick("Název databáze není platný: ", "Názov databázy nie je platný: ", "The database name is not valid: ") +
            database);
    return;
  }
  // When the token names a database, it must match the typed one, ignoring case. An empty owner
  // skips this test.
  std::string owner = onix::onixAPITokenDatabase(typed->password);
  if (!owner.empty() && !text::equalFold(owner, database)) {
    message(pick("Token patří databázi " + owner + ".", "Token patrí databáze " + owner + ".",
                 "The token belongs to the database " + owner + "."));
    return;
  }
  // The generation is taken before the slow check. Suppose this sign-in takes 5 and another
  // sign-in then takes 6. When this one reaches the lock it sees 6, not 5, and returns without
  // saving.
  const std::uint64_t generation = ++onixGeneration_;
  auto check = onix::onixCheck(onix::Clock::now() + 120s, *base, database, typed->password);
  if (!check.problem.empty() || check.status != 200) {
    message(onixSignInProblem(check, *base, database, pick));
    return;
  }
  next.user = database;
  next.url = *base;
  next.password = typed->password;
  // The generation test, the save and the message happen under one lock, so a removal cannot slip
  // between them.
  std::unique_lock<std::mutex> l(loginMu_);
  // A later sign-in or a removal meanwhile wins.
  if (onixGeneration_.load() != generation) return;
  if (auto st = logins::saveLogin(loginDir, logins::kONIXAPI, next); !st) {
    log::logf("onix api: save: %v", st.error());
    // The lock is released before the message box, which may stay open a long time.
    l.unlock();
    message(pick("Připojení se nepodařilo uložit.", "Pripojenie sa nepodarilo uložiť.",
                 "The connection could not be saved."));
    return;
  }
  // The server learns only the database name.
  send(loginMsg(logins::kONIXAPI, database));
}

// Raising the generation first makes any sign-in still in flight drop its save. Saving an empty
// Login removes the kept connection.
void Client::forgetONIXAPI(const logins::TextChooser& pick) {
  std::unique_lock<std::mutex> l(loginMu_);
  ++onixGeneration_;
  if (auto st = logins::saveLogin(loginDir, logins::kONIXAPI, logins::Login{}); !st) {
    log::logf("onix api: forget: %v", st.error());
    l.unlock();
    message(pick("Připojení k ONIX API se nepodařilo odstranit.", "Pripojenie k ONIX API sa nepodarilo odstrániť.",
                 "The ONIX API connection could not be removed."));
    return;
  }
  // An empty name tells the server that no ONIX API connection is kept.
  send(loginMsg(logins::kONIXAPI, ""));
}

}  // namespace orvik
