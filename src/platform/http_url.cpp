/*
 * Delegates address reading and resolving to the shared web-address code, and adds two byte-level
 * helpers: percent-decoding of one path segment and percent-encoding of the bytes a request line
 * cannot carry.
 */
#include "platform/http_url.h"

namespace orvik::platform {
namespace {

// -1 for any non-hex character lets the caller test both digits with one check.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<HttpUrl> parseHttpUrl(std::string_view text) { return readWebUrl(text); }

Result<HttpUrl> resolveHttpUrl(const HttpUrl& base, std::string_view ref) { return resolveWebUrl(base, ref); }

Result<std::string> unescapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Bounds are checked before reading, so a trailing "%4" gives lo = -1 and fails instead of
    // reading past the end.
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail("invalid escape " + std::string(s.substr(i, 3)));
    // "%2F" gives 2*16+15 = 47, which is '/'.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string escapeRequestUri(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    // A space (0x20) becomes "%20" and 0x7F becomes "%7F", and each byte of a multi-byte UTF-8
    // character is escaped on its own.
    if (b <= 0x20 || b >= 0x7f) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace orvik::platform
