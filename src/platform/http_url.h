// The address of an HTTP request as the HTTP client (WinHTTP and Beast alike)
// and the request rules read it: a web address read as a browser reads it,
// so that the host and path a rule approved are the ones the request uses.
// Portable: no platform library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/web_url.h"

namespace orvik::platform {

using HttpUrl = WebUrl;

// An absolute http, https, ws or wss address (the caller picks the schemes
// it serves); see readWebUrl for what is refused.
Result<HttpUrl> parseHttpUrl(std::string_view text);

// `ref` (a Location header) read against `base`.
Result<HttpUrl> resolveHttpUrl(const HttpUrl& base, std::string_view ref);

// Percent-decodes a path segment; fails on a malformed escape. '+' stays.
Result<std::string> unescapePathSegment(std::string_view s);

// Escapes the bytes that may not stand on a request line as they are
// (space, control characters, bytes from 0x7F up); others stay.
std::string escapeRequestUri(std::string_view s);

}  // namespace orvik::platform
