// Web addresses (http, https, ws, wss) read the way a browser reads them, so
// that a rule checked on what is read here holds for where a browser, WinHTTP
// or Beast really goes: "\" is a "/", user information ends at the last "@"
// before the path, an escaped host is decoded, IPv4 hosts in their short and
// hexadecimal forms become dotted decimal, a scheme's default port is no port.
//
// Stricter than a browser where the loose forms only serve to disguise an
// address: control characters anywhere, a space at either end, a scheme not
// followed by exactly "//", hosts outside ASCII (no IDNA here) or with other
// characters than letters, digits, "-", "." and "_", and port 0 are refused.
// Portable: no platform library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

struct WebUrl {
  std::string scheme;     // "http", "https", "ws" or "wss"
  std::string host;       // lower case; IPv4 dotted decimal; IPv6 shortest form, without brackets
  std::string port;       // decimal; empty for none and for the scheme's default
  bool userInfo = false;  // "user[:password]@" stood before the host (its text is not kept)
  std::string path;       // from "/": dot segments resolved, escaped as a browser escapes it
  bool hasQuery = false;
  std::string query;      // after "?", escaped as a browser escapes it
  bool hasFragment = false;

  bool ipv6Host() const { return host.find(':') != std::string::npos; }
  // The host, in brackets for IPv6.
  std::string hostText() const;
  // hostText() and ":port" when the port is not the default.
  std::string authority() const;
  // "scheme://authority": the serialized origin, the thing to compare.
  std::string origin() const;
  // Path and query as sent on the request line.
  std::string requestUri() const;
  // The port to dial: the given one or the scheme's default.
  std::uint16_t portNumber() const;
  // origin() + requestUri(): the address without user information or fragment.
  std::string text() const;
};

// The lower-case scheme of an address ("mailto" for "MAILTO:x"); "" when the
// text does not begin with one.
std::string urlScheme(std::string_view text);

// An absolute web address. The errors name the fault, never the address
// (which may hold a password).
Result<WebUrl> readWebUrl(std::string_view text);

// `ref` (a link, a Location header) read against `base`: absolute,
// scheme-relative ("//host/..."), absolute-path, relative-path, query-only or
// fragment-only references.
Result<WebUrl> resolveWebUrl(const WebUrl& base, std::string_view ref);

}  // namespace orvik::platform
