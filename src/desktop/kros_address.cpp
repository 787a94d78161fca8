#include "desktop/kros_address.h"

#include "base/ascii.h"
#include "text/simple_case.h"

#ifndef ORVIK_KROS_SIGNIN_HOST
// Defining ORVIK_KROS_SIGNIN_HOST at build time replaces this value.
#define ORVIK_KROS_SIGNIN_HOST "login.kros.sk"
#endif

namespace orvik::desk {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded; in a query '+' stands for a space.
std::optional<std::string> unescapeKros(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two more characters. For "a%4", i is 1 and i + 2 is 3, the size, so the text
      // is refused rather than read past its end.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Any byte can come out, e.g. "%2F" gives '/', so a decoded host or path may hold characters
      // the raw text kept escaped.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (query && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool schemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

const std::string& krosSignInHost() {
  static const std::string host = ORVIK_KROS_SIGNIN_HOST;
  return host;
}

std::string KrosUrl::hostName() const {
  // A bracketed host such as "[::1]:8080" gives "::1"; an unclosed bracket returns the host
  // unchanged.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string KrosUrl::port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) return {};
  // A ']' after the last colon means that colon sits inside a bracketed address with no port, as
  // in "[::1]".
  if (host.find(']', colon) != std::string::npos) return {};
  return host.substr(colon + 1);
}

std::optional<std::string> KrosUrl::first(std::string_view key) const {
  // Pairs are read in order and the first matching key wins. A key that cannot be decoded ends the
  // search with nullopt, even if a later pair would match. A key with no '=' yields an empty
  // value.
  for (std::string_view pair : splitAscii(rawQuery, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = unescapeKros(pair.substr(0, eq), true);
    if (!k) return std::nullopt;
    if (*k != key) continue;
    if (eq == std::string_view::npos) return std::string();
    return unescapeKros(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::optional<KrosUrl> readKrosUrl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  KrosUrl u;
  // A scheme is letters, digits, "+", "-" and "." up to the first ":".
  for (size_t i = 0; i < s.size(); ++i) {
    // The colon must follow at least one character, and any non-scheme character ends the search
    // first. So in "/a:b" nothing is taken as a scheme and the colon stays in the path.
    if (s[i] == ':' && i > 0) {
      u.scheme = lowerAscii(s.substr(0, i));
      s = s.substr(i + 1);
      break;
    }
    if (!schemeChar(s[i], i == 0)) break;
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  if (s.substr(0, 2) == "//") {
    s = s.substr(2);
    size_t slash = s.find('/');
    std::string_view authority = s.substr(0, slash);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    // Only the text after the last '@' is kept, so any user or password part never reaches u.host.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    auto host = unescapeKros(authority, false);
    if (!host) return std::nullopt;
    u.hasHost = true;
    u.host = std::move(*host);
    // port() reads the decoded host; a non-digit after the last colon rejects the address, while
    // an empty port, as in "host:", passes.
    for (char c : u.port())
      if (c < '0' || c > '9') return std::nullopt;
  }
  auto path = unescapeKros(s, false);
  if (!path) return std::nullopt;
  u.path = std::move(*path);
  return u;
}

std::optional<KrosUrl> loginRedirect(std::string_view address, std::string_view host) {
  auto page = readKrosUrl(trimSpace(address));
  // Only https to the given host qualifies, compared ignoring ASCII case with any port included.
  // The path must be "/Account/Login", with at most one trailing slash.
  if (!page || page->scheme != "https" || !page->hasHost || !equalFoldAscii(page->host, host)) return std::nullopt;
  std::string_view path = page->path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!equalFoldAscii(path, "/Account/Login")) return std::nullopt;
  auto returnText = page->first("ReturnUrl");
  if (!returnText) return std::nullopt;
  auto back = readKrosUrl(*returnText);
  // The return address must be relative, with no host text, and lead to the authorize callback.
  // Its redirect_uri and client_id are read from its own query.
  if (!back || !back->host.empty() || !equalFoldAscii(back->path, "/connect/authorize/callback")) return std::nullopt;
  auto redirectText = back->first("redirect_uri");
  auto client = back->first("client_id");
  if (!redirectText || !client || *client != "Kros.Desktop") return std::nullopt;
  auto redirect = readKrosUrl(*redirectText);
  if (!redirect || redirect->scheme != "http") return std::nullopt;
  std::string name = redirect->hostName();
  if ((name != "localhost" && name != "127.0.0.1") || redirect->port().empty()) return std::nullopt;
  return redirect;
}

bool backInProgram(std::string_view address, const KrosUrl& redirect) {
  auto u = readKrosUrl(trimSpace(address));
  // The host, port included, must match exactly, while the path ignores ASCII case; a code that is
  // present but empty does not count.
  if (!u || u->scheme != "http" || !u->hasHost || u->host != redirect.host) return false;
  if (!equalFoldAscii(u->path, redirect.path)) return false;
  auto code = u->first("code");
  return code && !code->empty();
}

bool barShowsSignIn(std::string_view bar, std::string_view host) {
  std::string shown = lowerAscii(trimSpace(bar));
  std::string want = lowerAscii(host) + "/account/login";
  if (shown.rfind("https://", 0) == 0) shown.erase(0, 8);
  return shown.rfind(want, 0) == 0;
}

std::optional<std::string> krosOtherPath(std::string_view address, std::string_view host) {
  auto u = readKrosUrl(trimSpace(address));
  if (!u || !u->hasHost || !equalFoldAscii(u->host, host)) return std::nullopt;
  std::string path = lowerAscii(u->path);
  // A path holding "/connect/" anywhere is taken as a step of the desktop sign-in and refused.
  if (path.find("/connect/") != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace orvik::desk
