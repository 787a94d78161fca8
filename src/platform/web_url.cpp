#include "platform/web_url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"

namespace orvik::platform {
// A namespace of its own: the unity build puts this file beside others whose
// small helpers (hex digits, splitting) have the same names.
namespace url_reading {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool slash(char c) { return c == '/' || c == '\\'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// Browsers strip controls and end spaces, or drop tabs and newlines
// anywhere, before they read an address: a check of the text as written
// would then judge another address than the one used.
Status plainText(std::string_view text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fail("the address holds a control character");
  }
  if (!text.empty() && (text.front() == ' ' || text.back() == ' '))
    return fail("the address begins or ends with a space");
  return {};
}

// The length of the scheme and its ":", 0 when the text begins with none.
size_t schemeLength(std::string_view text) {
  if (text.empty() || !alpha(text[0])) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i + 1;
    if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// --- hosts -----------------------------------------------------------------

// One piece of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
// Values past 2^32 are kept as 2^32 (too large in any place).
bool ipv4Number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0 || d >= radix) return false;
    v = std::min<std::uint64_t>(v * radix + static_cast<std::uint64_t>(d), std::uint64_t{1} << 32);
  }
  out = v;
  return true;
}

// A host whose last label is a number is read as IPv4 (or refused), never
// looked up as a name.
bool endsInNumber(std::string_view host) {
  auto parts = splitAscii(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  std::uint64_t ignored = 0;
  return ipv4Number(last, ignored);
}

Result<std::string> readIPv4(std::string_view host) {
  auto parts = splitAscii(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("not an IPv4 address");
  std::uint64_t numbers[4] = {};
  for (size_t i = 0; i < parts.size(); ++i)
    if (!ipv4Number(parts[i], numbers[i])) return fail("not an IPv4 address");
  const size_t n = parts.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (numbers[i] > 255) return fail("not an IPv4 address");
  if (numbers[n - 1] >= (std::uint64_t{1} << (8 * (5 - n)))) return fail("not an IPv4 address");
  std::uint64_t v = numbers[n - 1];
  for (size_t i = 0; i + 1 < n; ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

Result<std::string> readIPv6(std::string_view s) {
  auto bad = [] { return fail("not an IPv6 address"); };
  std::array<unsigned, 8> piece{};
  int index = 0, compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) { return i < s.size() ? s[i] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return bad();
    p = 2;
    compress = ++index;
  }
  while (p < s.size()) {
    if (index == 8) return bad();
    if (s[p] == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && hexDigit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexDigit(s[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces, in strict dotted decimal.
      if (length == 0) return bad();
      p -= static_cast<size_t>(length);
      if (index > 6) return bad();
      int seen = 0;
      while (p < s.size()) {
        if (seen > 0) {
          if (s[p] != '.' || seen >= 4) return bad();
          ++p;
        }
        if (!digit(at(p))) return bad();
        int part = -1;
        while (digit(at(p))) {
          int d = s[p] - '0';
          if (part == 0) return bad();
          part = part < 0 ? d : part * 10 + d;
          if (part > 255) return bad();
          ++p;
        }
        piece[static_cast<size_t>(index)] = piece[static_cast<size_t>(index)] * 256 + static_cast<unsigned>(part);
        if (++seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      if (++p == s.size()) return bad();
    } else if (p < s.size()) {
      return bad();
    }
    piece[static_cast<size_t>(index++)] = value;
  }
  if (compress != -1) {
    int swaps = index - compress;
    for (int i = 7; i != 0 && swaps > 0; --i, --swaps)
      std::swap(piece[static_cast<size_t>(i)], piece[static_cast<size_t>(compress + swaps - 1)]);
  } else if (index != 8) {
    return bad();
  }
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && piece[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > bestLength) {
      best = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += bestLength - 1;
      continue;
    }
    unsigned v = piece[static_cast<size_t>(i)];
    std::string digits;
    do {
      digits.insert(digits.begin(), hex[v & 15]);
      v >>= 4;
    } while (v);
    out += digits;
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string> readHost(std::string_view raw) {
  if (raw.empty()) return fail("the address names no host");
  if (raw[0] == '[') {
    if (raw.size() < 2 || raw.back() != ']') return fail("not an IPv6 address");
    return readIPv6(raw.substr(1, raw.size() - 2));
  }
  std::string host;
  for (size_t i = 0; i < raw.size(); ++i) {
    int hi = raw[i] == '%' && i + 2 < raw.size() ? hexDigit(raw[i + 1]) : -1;
    int lo = hi >= 0 ? hexDigit(raw[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      host += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      host += raw[i];
    }
  }
  for (char& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("a host outside ASCII is not read here");
    c = lower(c);
    // Browsers take, or escape, more; a server's name needs no more.
    if (!alpha(c) && !digit(c) && c != '-' && c != '.' && c != '_')
      return fail("the host holds a character a server name does not");
  }
  if (endsInNumber(host)) return readIPv4(host);
  return host;
}

Result<std::string> readPort(std::string_view raw, std::string_view scheme) {
  if (raw.empty()) return std::string();
  std::uint32_t v = 0;
  for (char c : raw) {
    if (!digit(c)) return fail("the port is not a number");
    v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), 70000);
  }
  if (v == 0 || v > 65535) return fail("the port is not from 1 to 65535");
  std::string port = std::to_string(v);
  return port == defaultPort(scheme) ? std::string() : port;
}

// --- paths -----------------------------------------------------------------

bool singleDot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool doubleDot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) return s[0] == '.' ? singleDot(s.substr(1)) : singleDot(s.substr(0, 3)) && s[3] == '.';
  return s.size() == 6 && singleDot(s.substr(0, 3)) && singleDot(s.substr(3));
}

// The bytes Chromium escapes in a path (a few more than the URL standard's
// set: "|" and "^" too) or, with another set, in a query.
constexpr std::string_view kPathEscapes = "\"<>^`{|}";
constexpr std::string_view kQueryEscapes = "\"'<>";

void appendEscaped(std::string& out, std::string_view text, std::string_view escapes) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || escapes.find(c) != std::string_view::npos) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
}

// `raw` is empty or begins with a slash; "\" separates as "/" does.
std::string readPath(std::string_view raw) {
  if (!raw.empty() && slash(raw[0])) raw.remove_prefix(1);
  std::vector<std::string_view> segments;
  for (;;) {
    size_t end = 0;
    while (end < raw.size() && !slash(raw[end])) ++end;
    std::string_view seg = raw.substr(0, end);
    const bool last = end == raw.size();
    if (doubleDot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (singleDot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    raw.remove_prefix(end + 1);
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    appendEscaped(out, seg, kPathEscapes);
  }
  return out;
}

// Path, query and fragment of what follows the authority.
void readTail(std::string_view rest, WebUrl& u) {
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.query.clear();
    appendEscaped(u.query, rest.substr(q + 1), kQueryEscapes);
    rest = rest.substr(0, q);
  }
  u.path = readPath(rest);
}

// What follows "scheme://".
Result<WebUrl> fromAuthority(std::string scheme, std::string_view rest) {
  if (!rest.empty() && slash(rest[0])) return fail("the scheme is not followed by exactly \"//\"");
  WebUrl u;
  u.scheme = std::move(scheme);
  size_t end = rest.find_first_of("/\\?#");
  std::string_view auth = rest.substr(0, end);
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
    u.userInfo = true;
    auth.remove_prefix(at + 1);
  }
  size_t colon = std::string_view::npos;
  bool inBrackets = false;
  for (size_t i = 0; i < auth.size() && colon == std::string_view::npos; ++i) {
    if (auth[i] == '[') inBrackets = true;
    else if (auth[i] == ']') inBrackets = false;
    else if (auth[i] == ':' && !inBrackets) colon = i;
  }
  auto host = readHost(auth.substr(0, colon));
  if (!host) return host.error();
  u.host = std::move(*host);
  auto port = readPort(colon == std::string_view::npos ? std::string_view() : auth.substr(colon + 1), u.scheme);
  if (!port) return port.error();
  u.port = std::move(*port);
  readTail(end == std::string_view::npos ? std::string_view() : rest.substr(end), u);
  return u;
}

}  // namespace
}  // namespace url_reading

std::string WebUrl::hostText() const { return ipv6Host() ? "[" + host + "]" : host; }

std::string WebUrl::authority() const { return port.empty() ? hostText() : hostText() + ":" + port; }

std::string WebUrl::origin() const { return scheme + "://" + authority(); }

std::string WebUrl::requestUri() const {
  std::string r = path.empty() ? "/" : path;
  if (hasQuery) r += "?" + query;
  return r;
}

std::uint16_t WebUrl::portNumber() const {
  std::string_view p = port.empty() ? url_reading::defaultPort(scheme) : std::string_view(port);
  unsigned v = 0;
  for (char c : p) v = v * 10 + static_cast<unsigned>(c - '0');
  return static_cast<std::uint16_t>(v);
}

std::string WebUrl::text() const { return origin() + requestUri(); }

std::string urlScheme(std::string_view text) {
  size_t n = url_reading::schemeLength(text);
  std::string s;
  for (size_t i = 0; i + 1 < n; ++i) s += url_reading::lower(text[i]);
  return s;
}

Result<WebUrl> readWebUrl(std::string_view text) {
  if (auto st = url_reading::plainText(text); !st) return st.error();
  size_t n = url_reading::schemeLength(text);
  if (n == 0) return fail("not an absolute address");
  std::string scheme = urlScheme(text);
  if (url_reading::defaultPort(scheme).empty()) return fail("not a web address");
  std::string_view rest = text.substr(n);
  // "https:host", "https:/host" and "https:\\host" read as "https://host"
  // in a browser; no honest address needs those spellings.
  if (rest.substr(0, 2) != "//") return fail("the scheme is not followed by exactly \"//\"");
  return url_reading::fromAuthority(std::move(scheme), rest.substr(2));
}

Result<WebUrl> resolveWebUrl(const WebUrl& base, std::string_view ref) {
  if (auto st = url_reading::plainText(ref); !st) return st.error();
  if (url_reading::schemeLength(ref) > 0) return readWebUrl(ref);
  if (ref.size() >= 2 && url_reading::slash(ref[0]) && url_reading::slash(ref[1])) {
    if (ref.substr(0, 2) != "//") return fail("the scheme is not followed by exactly \"//\"");
    return url_reading::fromAuthority(base.scheme, ref.substr(2));
  }
  WebUrl u;
  u.scheme = base.scheme;
  u.host = base.host;
  u.port = base.port;
  u.userInfo = base.userInfo;
  if (ref.empty() || ref[0] == '#') {
    u.path = base.path;
    u.hasQuery = base.hasQuery;
    u.query = base.query;
    u.hasFragment = !ref.empty();
  } else if (ref[0] == '?') {
    url_reading::readTail(ref, u);
    u.path = base.path;
  } else if (url_reading::slash(ref[0])) {
    url_reading::readTail(ref, u);
  } else {
    std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    url_reading::readTail(dir.empty() ? "/" + std::string(ref) : dir + std::string(ref), u);
  }
  return u;
}

}  // namespace orvik::platform
