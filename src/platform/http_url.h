// The parts of an http:// or https:// address, split the way the HTTP client
// and the request rules read them. Portable: no platform library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvik::platform {

struct HttpUrl {
  std::string scheme;    // lower case
  std::string host;      // as written, without brackets
  std::string port;      // digits, empty when none was given
  bool userInfo = false;  // "user@" before the host
  std::string path;      // raw, as written ("" or beginning "/")
  bool hasQuery = false;
  std::string query;     // raw, after "?"
  bool hasFragment = false;

  // "host" or "[v6]", with ":port" when a port was given.
  std::string authority() const;
  // Path and query as sent on the request line: at least "/".
  std::string requestUri() const;
  // The port to dial: the given one or the scheme's default.
  unsigned short portNumber() const;
};

// "scheme://authority/path?query#fragment". Control characters anywhere, a
// missing scheme or a port that is not a number from 1 to 65535 fail.
Result<HttpUrl> parseHttpUrl(std::string_view text);

// `ref` (a Location header) read against `base`: absolute, scheme-relative,
// absolute-path or relative-path references.
Result<HttpUrl> resolveHttpUrl(const HttpUrl& base, std::string_view ref);

// Percent-decodes a path segment; fails on a malformed escape. '+' stays.
Result<std::string> unescapePathSegment(std::string_view s);

// Escapes the bytes that may not stand on a request line as they are
// (space, control characters, bytes from 0x7F up); others stay.
std::string escapeRequestUri(std::string_view s);

}  // namespace orvik::platform
