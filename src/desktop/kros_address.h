// The addresses of the KROS account sign-in, recognised by their text alone:
// the sign-in page of the KROS desktop sign-in (its host, "/Account/Login",
// and a return address of client "Kros.Desktop" that leads to a port on this
// computer), the program's return address with an authorisation code, and
// the other pages of the account service. The addresses are read as the
// account service writes them (relative return addresses, escaped query
// values); nothing here asks the network. Portable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::desk {

// The KROS account sign-in host (a build setting).
const std::string& krosSignInHost();

// One address in its parts. `host` keeps any port; `path` is decoded.
struct KrosUrl {
  std::string scheme;  // lower case; "" for a relative address
  bool hasHost = false;
  std::string host;
  std::string path;
  std::string rawQuery;

  std::string hostName() const;  // without the port
  std::string port() const;      // "" when none
  // The first value of `key` in the query, decoded; nullopt when absent or
  // the query cannot be read.
  std::optional<std::string> first(std::string_view key) const;
};

// nullopt for text that is no address (a bad escape, a control character,
// a port that is not a number).
std::optional<KrosUrl> readKrosUrl(std::string_view text);

// The return address on this computer when `address` is the KROS desktop
// sign-in page of `host`.
std::optional<KrosUrl> loginRedirect(std::string_view address, std::string_view host = krosSignInHost());
// The browser has come back to the program at `redirect` with a code.
bool backInProgram(std::string_view address, const KrosUrl& redirect);
// An address bar (written without its scheme, as browsers show it) showing
// the sign-in page of `host`.
bool barShowsSignIn(std::string_view bar, std::string_view host = krosSignInHost());
// The lower-cased path of another page of the account service at `host`
// (not part of the desktop sign-in's "/connect/" steps); nullopt otherwise.
std::optional<std::string> krosOtherPath(std::string_view address, std::string_view host = krosSignInHost());

}  // namespace orvik::desk
