// One kept login and its JSON form (the plaintext of a login file). The same
// record keeps every kind of login: the programs' users and passwords, the
// KROS account, the ABRA Flexi login, the ONIX API connection and the MRP-K/S
// connection, whose fields take the meanings noted beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "exchange/mrp/mrp.h"
#include "platform/credential_prompt.h"

namespace orvik::logins {

struct Login {
  std::string user;      // program user, KROS e-mail, Flexi user, ONIX API database, MRP user
  std::string password;  // for the ONIX API the API user's token
  bool none = false;     // the program needs no login (program logins only)
  bool rejected = false;  // the KROS sign-in refused this account
  std::string url;       // Flexi server, ONIX API base address, MRP-K/S database server
  std::string pin;       // Flexi certificate pin, 64 hex digits
  std::string db;        // MRP-K/S data folder as the database server sees it
  std::int64_t firm = 0;  // MRP-K/S company number
  std::string profFV, profFP, profPDF;  // MRP-K/S command-line profiles
  std::string api;                      // MRP-K/S API service: "127.0.0.1:" and the port
  std::string apiUser;
  std::vector<std::string> apiReads;  // API reads the administrator approved
  std::string apiKey;                 // the API service's key, 32 bytes
  std::vector<std::string> mrpDenied;  // MRP-K/S: kept refusals

  // A login is kept when it has a user name or says that none is needed.
  bool kept() const { return !user.empty() || none; }
  // Nothing at all to keep: saving it removes the file. Kept refusals alone
  // keep the file, so that no save loses them.
  bool blank() const { return !kept() && mrpDenied.empty(); }

  // The text the server may see: "\0none", "\0rejected:" + user, or the user.
  std::string shown() const;

  // The MRP-K/S connection of the kept "mrp" login, without password or key.
  MRPConn mrpConn() const;
  // The text of the "login" message for MRP-K/S: the connection's JSON when
  // it is usable, else empty.
  std::string shownMRP() const;

  // Overwrites the secrets before the record goes.
  void wipeSecrets();
};

// Wipes a login's secrets on every way out of a scope.
class LoginWipe {
 public:
  explicit LoginWipe(Login& login) : login_(login) {}
  ~LoginWipe() { login_.wipeSecrets(); }
  LoginWipe(const LoginWipe&) = delete;
  LoginWipe& operator=(const LoginWipe&) = delete;

 private:
  Login& login_;
};

// Moves what the user typed into `into`: swapping leaves no second copy of
// the password behind.
void takeTyped(platform::TypedLogin& typed, Login& into);

// The JSON of a login: members in a fixed order, "user" and "password"
// always, the rest only when set; the key as standard base64.
std::string encodeLogin(const Login& l);
// Unknown members are ignored; a text that is not a login's JSON is an error
// whose text names no value.
Result<Login> decodeLogin(std::string_view json);

}  // namespace orvik::logins
