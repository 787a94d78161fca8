/*
 * Implements the Login record's behaviour: taking typed credentials, the forms the server may see,
 * the MRP-K/S connection and the JSON round trip. encodeLogin writes every field into one buffer
 * sized up front. decodeLogin reads the fields back, and when a member fails it wipes any secrets
 * already read, so no password or key stays in the dropped record.
 */
#include "logins/login.h"

#include "base/json_fields.h"
#include "base/json_text.h"
#include "base/wipe.h"

namespace orvik::logins {
namespace {

using json = nlohmann::json;
using namespace jsonfields;

constexpr int kMaxDepth = 16;
constexpr size_t kMinMRPPassword = 8;
constexpr size_t kAPIKeySize = 32;

}  // namespace

void takeTyped(platform::TypedLogin& typed, Login& into) {
  // After the swaps, typed holds what into held before, and that is wiped, so neither the old
  // values nor a second copy of the typed ones stays readable.
  into.user.swap(typed.user);
  into.password.swap(typed.password);
  wipe(typed.user);
  wipe(typed.password);
}

std::string Login::shown() const {
  // The length is given explicitly because a C string starting with NUL would convert to an empty
  // string. The leading NUL sets these forms apart from a plain user name.
  if (none) return std::string("\0none", 5);
  if (rejected) return std::string("\0rejected:", 10) + user;
  return user;
}

MRPConn Login::mrpConn() const {
  MRPConn c;
  c.server = url;
  c.database = db;
  c.firm = firm;
  c.user = user;
  c.profFV = profFV;
  c.profFP = profFP;
  c.profPDF = profPDF;
  // The API fields are set only when there is an API address and a key of exactly 32 bytes.
  // Neither the password nor the key is copied here.
  if (!api.empty() && apiKey.size() == kAPIKeySize) {
    c.api = api;
    c.apiUser = apiUser;
    c.apiReads = apiReads;
  }
  return c;
}

std::string Login::shownMRP() const {
  MRPConn c = mrpConn();
  // A connection that fails check, or a password shorter than 8 bytes, shows as empty.
  if (!c.check() || password.size() < kMinMRPPassword) return "";
  return encodeMRPConn(c);
}

void Login::wipeSecrets() {
  wipe(password);
  wipe(apiKey);
}

std::string encodeLogin(const Login& l) {
  std::string out;
  // Room for everything up front, so no copy of the secrets is left behind
  // in a freed smaller buffer.
  out.reserve(256 + 2 * (l.user.size() + l.password.size() + l.url.size() + l.db.size()) + l.apiKey.size() * 2 +
              64 * (l.apiReads.size() + l.mrpDenied.size()));
  {
    JsonObjectWriter w(out);
    w.text("user", l.user, true);
    w.text("password", l.password, true);
    w.boolean("none", l.none);
    w.boolean("rejected", l.rejected);
    w.text("url", l.url);
    w.text("pin", l.pin);
    w.text("db", l.db);
    w.integer("firm", l.firm);
    w.text("profFV", l.profFV);
    w.text("profFP", l.profFP);
    w.text("profPDF", l.profPDF);
    w.text("api", l.api);
    w.text("apiUser", l.apiUser);
    w.texts("apiReads", l.apiReads);
    w.bytes("apiKey", l.apiKey);
    w.texts("mrpDenied", l.mrpDenied);
  }
  return out;
}

Result<Login> decodeLogin(std::string_view text) {
  // Nesting is measured on the raw text before parsing, so an over-deep document is refused before
  // any tree is built from it.
  if (jsonDepth(text, kMaxDepth) > kMaxDepth) return fail("nested too deeply");
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("not a JSON object");
  Login l;
  try {
    eachMember(j, "login", [&](const std::string& k, const json& v) {
      if (keyIs(k, "user")) readText(v, k, l.user);
      else if (keyIs(k, "password")) readText(v, k, l.password);
      else if (keyIs(k, "none")) readBool(v, k, l.none);
      else if (keyIs(k, "rejected")) readBool(v, k, l.rejected);
      else if (keyIs(k, "url")) readText(v, k, l.url);
      else if (keyIs(k, "pin")) readText(v, k, l.pin);
      else if (keyIs(k, "db")) readText(v, k, l.db);
      else if (keyIs(k, "firm")) readInt(v, k, l.firm);
      else if (keyIs(k, "profFV")) readText(v, k, l.profFV);
      else if (keyIs(k, "profFP")) readText(v, k, l.profFP);
      else if (keyIs(k, "profPDF")) readText(v, k, l.profPDF);
      else if (keyIs(k, "api")) readText(v, k, l.api);
      else if (keyIs(k, "apiUser")) readText(v, k, l.apiUser);
      else if (keyIs(k, "apiReads")) readTexts(v, k, l.apiReads);
      else if (keyIs(k, "apiKey")) readBytes(v, k, l.apiKey);
      else if (keyIs(k, "mrpDenied")) readTexts(v, k, l.mrpDenied);
    });
  } catch (const JsonFieldError& e) {
    // Members read before the failing one may already hold a password or key, so they are wiped
    // before the record is dropped.
    l.wipeSecrets();
    return fail(e.what);
  } catch (const json::exception&) {
    l.wipeSecrets();
    return fail("not a login record");
  }
  return l;
}

}  // namespace orvik::logins
