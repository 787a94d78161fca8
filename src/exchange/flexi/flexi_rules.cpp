/*
 * Judges every part of a Flexi request before it is sent: the typed server address, the method
 * with its path and query, the JSON body of a PUT, and whether a host is loopback or local.
 * flexiPathOK checks in a fixed order: forbidden characters, query keys against an allow list, the
 * method, the companies list, then the form /c/<company>/<agenda>[/<record>] with a .json or .pdf
 * ending, and finally the closed and writable agendas. flexiBodyOK reads a body twice, first
 * through a SAX scan for repeated names and @action, then as a document for its shape. The host
 * tests rest on their own IPv4 and IPv6 parsers, so compressed and IPv4-mapped forms fall under
 * the same ranges.
 */
#include "exchange/flexi/flexi_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/utf8.h"
#include "text/simple_case.h"
#include "platform/http_url.h"
#include "base/ascii.h"
#include "platform/web_url.h"

namespace orvik::flexi {
namespace {

using json = nlohmann::json;

// The only query keys flexiPathOK lets through, compared exactly after unescaping and '+'
// decoding.
constexpr std::string_view kQueryKeys[] = {"detail",     "limit",       "start",     "order",
                                           "add-row-count", "dry-run",  "relations", "includes",
                                           "report-name", "report-lang", "no-ext-ids", "use-internal-id",
                                           "only-ext-ids"};
// flexiPathOK refuses these agendas for any method.
constexpr std::string_view kClosed[] = {"uzivatel", "role",    "prava",   "nastaveni", "backup", "restore",
                                        "licence",  "license", "admin",   "changes",   "hooks",  "certifikat"};
// A PUT may write only to these agendas; a GET is not bound by this list.
constexpr std::string_view kWritable[] = {
    "faktura-vydana",    "faktura-prijata",    "pohledavka",     "zavazek",         "adresar",
    "kontakt",           "adresar-bankovni-ucet", "cenik",       "banka",           "pokladni-pohyb",
    "interni-doklad",    "objednavka-prijata", "objednavka-vydana", "nabidka-vydana", "nabidka-prijata",
    "poptavka-vydana",   "poptavka-prijata",   "skladovy-pohyb", "smlouva",         "zakazka",
    "udalost",           "stredisko",          "cinnost"};

constexpr char kNotPath[] = "not a Flexi path";
// Shown in the error when an address carries a path.
constexpr char kExample[] = "https://firma.flexibee.eu:5434";

template <size_t N>
bool in(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Company and agenda segments: 1 to 64 characters, each a lower-case ASCII letter, a digit, '_' or
// '-'. Upper case and '%' escapes fail.
bool segmentOK(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Up to 253 characters, each a lower-case letter, a digit, '.', ':' or '-'. Any other character,
// '[' included, fails.
bool hostOK(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '-';
  });
}

// Characters, counting each byte of a broken sequence as one.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    // When decodeUtf8 gives a length of 0, the loop steps one byte instead, so it always advances.
    size_t len = decodeUtf8(s, i, c);
    i += len ? len : 1;
    ++n;
  }
  return n;
}

bool noneOf(std::string_view s, std::string_view bad) { return s.find_first_of(bad) == std::string_view::npos; }

// One record: an id, "code:"/"ext:" and a text, or a "(filter)". Besides the
// pattern, a decoded segment that could climb out of the agenda on a server
// that decodes before routing (".."), or that carries control characters or
// bytes that are not UTF-8 (overlong forms), is refused.
bool recordOK(std::string_view s) {
  // These tests run on the unescaped segment, so an escaped "%2e%2e" is caught as well.
  if (!validUtf8(s) || s.find("..") != std::string_view::npos) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // An optional leading '-' followed by 1 to 18 digits, which always fits a signed 64-bit number.
  // "-42" passes; "-" leaves no digits and falls through to the other forms.
  std::string_view digits = s.substr(!s.empty() && s[0] == '-' ? 1 : 0);
  if (!digits.empty() && digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  for (std::string_view prefix : {std::string_view("code:"), std::string_view("ext:")}) {
    if (s.substr(0, prefix.size()) == prefix) {
      std::string_view rest = s.substr(prefix.size());
      size_t n = runeCount(rest);
      // The limit counts characters, not bytes: 1 to 200 after the prefix. So "code:" with nothing
      // after it fails.
      return n >= 1 && n <= 200 && noneOf(rest, "/?#\\");
    }
  }
  // A bracketed filter may hold '/', but not '?', '#' or '\\'. "()" is only 2 bytes and fails the
  // size test.
  if (s.size() >= 3 && s.front() == '(' && s.back() == ')') {
    std::string_view inner = s.substr(1, s.size() - 2);
    size_t n = runeCount(inner);
    return n >= 1 && n <= 1000 && noneOf(inner, "?#\\");
  }
  return false;
}

// URL form data the way the query of a request is read: pieces between "&",
// "key=value", '+' a space and percent escapes. Gives the keys.
Result<std::vector<std::string>> queryKeys(std::string_view q) {
  std::vector<std::string> keys;
  bool bad = false;
  for (std::string_view piece : splitAscii(q, '&')) {
    // A ';' in any piece makes the whole query bad, although the loop goes on. Empty pieces, as in
    // "a&&b", are skipped.
    if (piece.find(';') != std::string_view::npos) {
      bad = true;
      continue;
    }
    if (piece.empty()) continue;
    std::string_view rawKey = piece.substr(0, piece.find('='));
    // A piece without '=' has an empty value. Only the key turns '+' into a space; the value is
    // unescaped only to check that its escapes are well formed.
    std::string_view rawValue = piece.size() > rawKey.size() ? piece.substr(rawKey.size() + 1) : "";
    std::string plusKey(rawKey);
    std::replace(plusKey.begin(), plusKey.end(), '+', ' ');
    auto key = platform::unescapePathSegment(plusKey);
    auto value = platform::unescapePathSegment(rawValue);
    if (!key || !value) {
      bad = true;
      continue;
    }
    keys.push_back(*key);
  }
  // One bad piece fails the whole query, so the caller never gets a partial list of keys.
  if (bad) return fail("bad query");
  return keys;
}

// Dotted decimal, four parts, no leading zeros.
bool parseIPv4(std::string_view s, std::array<std::uint8_t, 4>& out) {
  auto parts = splitAscii(s, '.');
  if (parts.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    std::string_view p = parts[i];
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    unsigned v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return false;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// Fills out with 16 bytes from hex groups, allowing at most one "::" and an optional dotted IPv4
// tail. head holds the groups before the gap and tail the groups after it.
bool parseIPv6(std::string_view s, std::array<std::uint8_t, 16>& out) {
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  if (s.substr(0, 2) == "::") {
    gap = true;
    s = s.substr(2);
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  auto* groups = gap ? &tail : &head;
  bool v4 = false;
  std::array<std::uint8_t, 4> four{};
  while (!s.empty()) {
    size_t colon = s.find(':');
    std::string_view g = s.substr(0, colon);
    // Only the last group, with no ':' after it, may be dotted IPv4, and it stands for two groups.
    if (colon == std::string_view::npos && g.find('.') != std::string_view::npos) {
      if (!parseIPv4(g, four)) return false;
      v4 = true;
      break;
    }
    if (g.empty() || g.size() > 4) return false;
    unsigned v = 0;
    for (char c : g) {
      int h = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (h < 0) return false;
      v = v * 16 + static_cast<unsigned>(h);
    }
    groups->push_back(static_cast<std::uint16_t>(v));
    if (colon == std::string_view::npos) break;
    s = s.substr(colon + 1);
    // An empty group right after a colon is the "::" gap. A second gap, or a single ':' at the
    // end, fails.
    if (s.substr(0, 1) == ":") {
      if (gap) return false;
      gap = true;
      groups = &tail;
      s = s.substr(1);
    } else if (s.empty()) {
      return false;
    }
  }
  size_t n = head.size() + tail.size() + (v4 ? 2 : 0);
  // Without a gap exactly 8 groups are needed; with a gap fewer than 8, so "::" stands for at
  // least one zero group. Example: "::1" gives head 0 and tail 1, so n = 1, and the resize adds 7
  // zero groups before the tail.
  if (n > 8 || (!gap && n != 8) || (gap && n == 8)) return false;
  std::vector<std::uint16_t> all = head;
  all.resize(8 - tail.size() - (v4 ? 2 : 0), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (size_t i = 0; i < all.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xff);
  }
  // The IPv4 tail fills the last four bytes, which are the two groups the resize left room for.
  if (v4) std::copy(four.begin(), four.end(), out.begin() + 12);
  return true;
}

// An IPv4 address, also written as IPv4-mapped IPv6.
bool asIPv4(std::string_view host, std::array<std::uint8_t, 4>& v4, std::array<std::uint8_t, 16>& v6, bool& isIP) {
  // isIP tells the caller whether host was any IP literal, so an IPv6 address that is not mapped
  // can still be judged through v6.
  isIP = true;
  if (parseIPv4(host, v4)) return true;
  if (!parseIPv6(host, v6)) {
    isIP = false;
    return false;
  }
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // Only the ::ffff: prefix, ten zero bytes and then two 0xff bytes, lets the last four bytes
  // count as IPv4.
  if (!std::equal(mapped, mapped + 12, v6.begin())) return false;
  std::copy(v6.begin() + 12, v6.end(), v4.begin());
  return true;
}

// Checks every member name while the text is read: a name given twice (which
// a server may read either way) and "@action" in any letter case.
struct BodyScan : json::json_sax_t {
  // One set of seen names for each open object or array. Arrays get a set too, so push and pop
  // stay paired.
  std::vector<std::set<std::string>> names;
  bool duplicate = false, action = false, tooDeep = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return push(true); }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override { return push(false); }
  bool end_array() override { return pop(); }
  bool key(string_t& k) override {
    if (!names.back().insert(k).second) duplicate = true;
    // action is only recorded here; flexiBodyOK refuses it after the shape checks.
    if (lowerText(k) == "@action" || lowerText(upperText(k)) == "@action") action = true;
    return true;
  }
  // Returning false stops the reading, so sax_parse reports a failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool push(bool) {
    // Nesting is capped at 10000 open containers. Stopping here makes flexiBodyOK answer "not
    // JSON".
    if (names.size() >= 10000) {
      tooDeep = true;
      return false;
    }
    names.emplace_back();
    return true;
  }
  bool pop() {
    names.pop_back();
    return true;
  }
};

}  // namespace

bool queryKeyAllowed(std::string_view key) { return in(kQueryKeys, key); }
bool agendaClosed(std::string_view agenda) { return in(kClosed, agenda); }
bool agendaWritable(std::string_view agenda) { return in(kWritable, agenda); }

Result<std::string> normalizeFlexiURL(std::string_view address) {
  std::string text(trimSpace(address));
  if (text.find("://") == std::string::npos) text = "https://" + text;
  std::string scheme = platform::urlScheme(text);
  if (scheme != "http" && scheme != "https") return fail("only https");
  // Read as the HTTP client reads it: the host judged here is the one dialled.
  auto u = platform::readWebUrl(text);
  if (!u || u->userInfo || u->hasQuery || u->hasFragment) return fail("not a server address");
  std::string_view path = u->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are dropped first; then only "/c" or "/flexi" may remain, and they vanish
  // too, because the result is the origin alone.
  if (!path.empty() && path != "/c" && path != "/flexi")
    return fail(std::string("give only the server's address (") + kExample + "), without a path");
  if (!hostOK(u->host)) return fail("not a server address");
  if (u->scheme == "http" && !flexiLoopback(u->host)) return fail("only https: a password is never sent unencrypted");
  return u->origin();
}

Status flexiPathOK(std::string_view method, std::string_view full) {
  size_t q = full.find('?');
  std::string_view path = full.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : full.substr(q + 1);
  // These tests run on the raw path, before any unescaping. The explicit length 5 keeps the NUL
  // byte in the set, which a plain string literal would end at.
  if (path.find("..") != std::string_view::npos || path.find_first_of(std::string_view("#\\\0\r\n", 5)) != std::string_view::npos)
    return fail(kNotPath);
  auto keys = queryKeys(query);
  if (!keys) return fail("not a Flexi query");
  for (auto& k : *keys)
    if (!queryKeyAllowed(k)) return fail("query key " + k + " is not allowed");
  if (method != "GET" && method != "PUT") return fail("only GET and PUT");
  // The companies list allows only a GET with no query.
  if (path == "/c.json") {
    if (method == "GET" && query.empty()) return {};
    return fail("the companies are only read");
  }
  if (path.substr(0, 3) != "/c/") return fail(kNotPath);
  auto segs = splitAscii(path.substr(3), '/');
  std::string_view& last = segs.back();
  bool pdf = false;
  if (endsWith(last, ".json")) {
    // The ending is cut off through the reference, so the later checks see "adresar" from
    // "adresar.json".
    last.remove_suffix(5);
  } else if (endsWith(last, ".pdf")) {
    last.remove_suffix(4);
    pdf = true;
  } else {
    return fail("a Flexi path ends with .json or .pdf");
  }
  // Two segments name a company's agenda, and three add a record: "/c/firma/adresar/code:X.json"
  // gives firma, adresar and code:X.
  if (segs.size() < 2 || segs.size() > 3 || !segmentOK(segs[0]) || !segmentOK(segs[1])) return fail(kNotPath);
  std::string agenda(segs[1]);
  if (agendaClosed(agenda)) return fail("the agenda " + agenda + " is not reached");
  if (segs.size() == 3) {
    // The record is unescaped before recordOK, so its rules hold for the decoded text.
    auto record = platform::unescapePathSegment(segs[2]);
    if (!record || !recordOK(*record)) return fail("not a record's id, code:, ext: or (filter)");
  }
  if (method == "PUT") {
    // A PUT only targets a whole agenda as JSON, never a single record or a PDF.
    if (segs.size() != 2 || pdf) return fail("a change is a PUT of records to /c/<company>/<agenda>.json");
    if (!agendaWritable(agenda)) return fail("records are not saved in " + agenda);
  }
  if (pdf && segs.size() != 3) return fail("a PDF is a record's print: /c/<company>/<agenda>/<id>.pdf");
  return {};
}

std::string flexiAgenda(std::string_view path) {
  // This only strips and never judges. The redirect check in flexiDo compares the first and the
  // next path with it in the same way, and a record's ending does not change the agenda taken from
  // segs[1].
  path = path.substr(0, path.find('?'));
  if (path.substr(0, 3) != "/c/") return "";
  auto segs = splitAscii(path.substr(3), '/');
  if (segs.size() < 2) return "";
  std::string_view a = segs[1];
  if (endsWith(a, ".json")) a.remove_suffix(5);
  if (endsWith(a, ".pdf")) a.remove_suffix(4);
  return std::string(a);
}

Status flexiBodyOK(std::string_view agenda, std::string_view body) {
  // The JSON reader takes a NUL byte for the end of its input, while the
  // server gets every byte: what follows a NUL would go out unjudged. A NUL
  // is never JSON outside a string (inside one it must be escaped), so a body
  // holding one is refused whole. After the one value only white space may
  // follow; the strict reading below refuses anything else.
  if (body.find('\0') != std::string_view::npos) return fail("the records are not JSON");
  BodyScan scan;
  // The scan catches repeated names, which a document read keeps as a single member. Strict mode
  // makes sure nothing but white space follows the one value.
  if (!json::sax_parse(body, &scan, json::input_format_t::json, true) || scan.duplicate)
    return fail("the records are not JSON");
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return fail("the records are not JSON");
  const std::string wrong = "the records are one agenda's, the one the request names (" + std::string(agenda) + ")";
  // The body must have exactly this shape: {"winstrom": {<agenda>: non-null}}, with the agenda the
  // path names. A PUT to adresar.json sends {"winstrom":{"adresar":...}}.
  if (!doc.is_object() || doc.size() != 1 || !doc.contains("winstrom")) return fail(wrong);
  const json& w = doc["winstrom"];
  if (!w.is_object() || w.size() != 1 || !w.contains(std::string(agenda)) || w[std::string(agenda)].is_null())
    return fail(wrong);
  // The shape is checked before @action, so a body for the wrong agenda gets the shape error
  // first.
  if (scan.action)
    return fail("the actions of ABRA Flexi (@action) are not sent: Orvik neither deletes nor runs actions");
  return {};
}

bool flexiLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  bool isIP;
  // Any 127.x.x.x address, also written as ::ffff:127.x.x.x, is loopback; of the other IPv6
  // addresses only ::1 is.
  if (asIPv4(host, v4, v6, isIP)) return v4[0] == 127;
  static const std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return isIP && v6 == one;
}

bool flexiLocal(std::string_view host) {
  if (flexiLoopback(host)) return true;
  std::array<std::uint8_t, 4> v4{};
  std::array<std::uint8_t, 16> v6{};
  bool isIP;
  if (asIPv4(host, v4, v6, isIP))
    return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) || (v4[0] == 192 && v4[1] == 168);
  // fc00::/7: the first byte with its last bit cleared is 0xfc, so both fc and fd match.
  if (isIP) return (v6[0] & 0xfe) == 0xfc;
  for (std::string_view tail : {".local", ".lan", ".internal", ".home.arpa"})
    if (endsWith(host, tail)) return true;
  // A name with no dot at all, a bare machine name, counts as local too.
  return host.find('.') == std::string_view::npos;
}

std::string hostOnly(std::string_view address) {
  // Any character that would start a path, query, fragment or user part fails before the URL
  // reader sees the text, so only host and port are read.
  if (address.find_first_of("/\\?#@") != std::string_view::npos) return "";
  auto u = platform::readWebUrl("https://" + std::string(address));
  return u ? u->host : "";
}

std::string flexiCompany(std::string_view path) {
  auto pieces = splitAscii(path, '/');
  // pieces[0] is the empty text before the leading '/', so index 2 is the piece after "/c/".
  return pieces.size() >= 3 ? std::string(pieces[2]) : "";
}

}  // namespace orvik::flexi
