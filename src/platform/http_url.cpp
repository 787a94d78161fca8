#include "platform/http_url.h"

namespace orvik::platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<HttpUrl> malformed(std::string_view text) { return fail("malformed address " + std::string(text)); }

// Splits "authority" into host and port; sets userInfo.
Status splitAuthority(std::string_view auth, HttpUrl& u) {
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
    u.userInfo = true;
    auth = auth.substr(at + 1);
  }
  std::string_view port;
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    u.host = std::string(auth.substr(1, close - 1));
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port after host");
      port = after.substr(1);
    }
  } else {
    size_t colon = auth.rfind(':');
    u.host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
  }
  unsigned long p = 0;
  for (char c : port) {
    if (!isDigit(c) || p > 65535) return fail("invalid port");
    p = p * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!port.empty() && (p == 0 || p > 65535)) return fail("invalid port");
  u.port = std::string(port);
  return {};
}

// Path, query and fragment of what follows the authority.
void splitRest(std::string_view rest, HttpUrl& u) {
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
}

}  // namespace

std::string HttpUrl::authority() const {
  std::string a = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) a += ":" + port;
  return a;
}

std::string HttpUrl::requestUri() const {
  std::string r = path.empty() ? "/" : path;
  if (hasQuery) r += "?" + query;
  return r;
}

unsigned short HttpUrl::portNumber() const {
  if (!port.empty()) return static_cast<unsigned short>(std::stoul(port));
  return scheme == "https" ? 443 : 80;
}

Result<HttpUrl> parseHttpUrl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in address");
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || !isAlpha(text[0])) return malformed(text);
  HttpUrl u;
  for (char c : text.substr(0, sep)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return malformed(text);
    u.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  if (auto st = splitAuthority(rest.substr(0, end), u); !st) return st.error();
  if (end != std::string_view::npos) splitRest(rest.substr(end), u);
  return u;
}

Result<HttpUrl> resolveHttpUrl(const HttpUrl& base, std::string_view ref) {
  for (char c : ref)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail("invalid control character in address");
  size_t colon = ref.find(':');
  size_t stop = ref.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < stop) return parseHttpUrl(ref);
  if (ref.substr(0, 2) == "//") return parseHttpUrl(base.scheme + ":" + std::string(ref));
  HttpUrl u;
  u.scheme = base.scheme;
  u.host = base.host;
  u.port = base.port;
  if (ref.empty() || ref[0] == '#') {
    u.path = base.path;
    u.hasQuery = base.hasQuery;
    u.query = base.query;
    return u;
  }
  if (ref[0] == '?') {
    u.path = base.path;
    splitRest(ref, u);
    return u;
  }
  if (ref[0] == '/') {
    splitRest(ref, u);
    return u;
  }
  std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  splitRest(dir + std::string(ref), u);
  return u;
}

Result<std::string> unescapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail("invalid escape " + std::string(s.substr(i, 3)));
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
