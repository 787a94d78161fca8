#include "exchange/onix/onix_rules.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "identity/p256.h"
#include "platform/http_url.h"
#include "platform/web_url.h"

namespace orvik::onix {
namespace {

constexpr char kNotAddress[] = "not an address of the ONIX API (http://server/ONIX_API)";
constexpr char kNotPath[] = "not a path of the ONIX API (documents/1000016?pageSize=100)";
constexpr char kBadQuery[] = "the query is not valid";
constexpr char kBadKey[] = "the query has a key that is no field name: ";
constexpr char kReadsOnly[] =
    "the ONIX API reads only documents, partners, enclosures, internalaccounting, pricinglists, "
    "stockitembatchproperties, stockitemgroups, stockitems, stocks";
constexpr char kWriteQuery[] = "a write to the ONIX API takes no query";
constexpr char kWrittenAt[] = "the ONIX API is written only at ";
constexpr char kMethods[] = "only GET, POST and PATCH reach the ONIX API";

constexpr std::array<std::string_view, 9> kReadable = {
    "documents",  "partners", "enclosures", "internalaccounting", "pricinglists", "stockitembatchproperties",
    "stockitemgroups", "stockitems", "stocks"};
constexpr std::array<std::string_view, 2> kPostPaths = {"documents/{n}", "partners"};
constexpr std::array<std::string_view, 1> kPatchPaths = {"documents/{n}"};

// Tried in this order; only the first that fits is cut off.
constexpr std::array<std::string_view, 4> kAddressEndings = {"/swagger/ui/index", "/swagger", "/api/v1", "/api"};

bool wordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool segmentOK(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), wordChar); }

bool queryKeyOK(std::string_view k) {
  if (!k.empty() && k[0] == '$') k.remove_prefix(1);
  return !k.empty() && std::all_of(k.begin(), k.end(), [](char c) { return wordChar(c) || c == '.'; });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One piece of URL form data decoded: "+" a blank, "%XX" its byte; a "%"
// without two hex digits after it breaks the query.
Result<std::string> formUnescape(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return platform::unescapePathSegment(plus);
}

// A decoded key or value that a server reading the query loosely could take
// for more than a value: a climb (".."), another separator or query, or a
// control character.
bool plainQueryText(std::string_view s) {
  if (s.find("..") != std::string_view::npos || s.find_first_of("\\?") != std::string_view::npos) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// The query as URL form data: pieces between "&" (an empty one is skipped),
// "key=value", none holding ";". Every key must be a field name.
Status queryOK(std::string_view query) {
  std::vector<std::string> keys;
  for (std::string_view piece : splitAscii(query, '&')) {
    if (piece.find(';') != std::string_view::npos) return fail(kBadQuery);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view rawKey = piece.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    auto key = formUnescape(rawKey);
    auto value = formUnescape(rawValue);
    if (!key || !value || !plainQueryText(*key) || !plainQueryText(*value)) return fail(kBadQuery);
    keys.push_back(std::move(*key));
  }
  for (const std::string& k : keys)
    if (!queryKeyOK(k)) return fail(kBadKey + k);
  return {};
}

// Every segment lower-cased, an all-digit one written "{n}".
std::string writePathForm(std::string_view path) {
  std::string out;
  for (std::string_view seg : splitAscii(path, '/')) {
    if (!out.empty()) out += '/';
    out += allDigits(seg) ? std::string("{n}") : lowerAscii(seg);
  }
  return out;
}

template <size_t N>
std::string joined(const std::array<std::string_view, N>& list) {
  std::string out;
  for (std::string_view s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool endsWithFold(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equalFoldAscii(s.substr(s.size() - tail.size()), tail);
}

// Four hex digits at `at`, or -1.
long hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[at + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the string literal whose opening quote is at `open` into `out`;
// gives the index after its closing quote (the end when it has none). Loose
// on purpose: a broken escape stays as written, so that a body that is no
// clean JSON still has its strings looked at.
size_t decodeLiteral(std::string_view s, size_t open, std::string& out) {
  out.clear();
  size_t i = open + 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      ++i;
      continue;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        long v = hex4(s, i);
        if (v < 0) {
          out += "\\u";
          break;
        }
        i += 4;
        char32_t cp = static_cast<char32_t>(v);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          long low = hex4(s, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        // A lone surrogate becomes U+FFFD, as JSON readers make it.
        appendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? char32_t{0xFFFD} : cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/' and anything else as itself
    }
  }
  return i;
}

}  // namespace

Result<std::string> normalizeONIXAPIURL(std::string_view address) {
  std::string text = trimAsciiSpace(address);
  if (!text.empty() && text.find("://") == std::string::npos) text = "http://" + text;
  auto u = platform::readWebUrl(text);
  if (!u || u->host.empty() || u->userInfo || u->hasFragment || (u->scheme != "http" && u->scheme != "https"))
    return fail(kNotAddress);
  std::string_view path = u->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  for (std::string_view ending : kAddressEndings) {
    if (endsWithFold(path, ending)) {
      path.remove_suffix(ending.size());
      break;
    }
  }
  return u->scheme + "://" + u->authority() + std::string(path) + "/api/v1/";
}

Status onixAPIPathOK(std::string_view method, std::string_view text) {
  size_t q = text.find('?');
  std::string_view path = text.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : text.substr(q + 1);
  if (path.empty() || path[0] == '/' || text.find_first_of(std::string_view("\\#\0\r\n\t ", 8)) != std::string_view::npos)
    return fail(kNotPath);
  std::vector<std::string_view> segments = splitAscii(path, '/');
  if (!std::all_of(segments.begin(), segments.end(), segmentOK)) return fail(kNotPath);
  if (!query.empty()) {
    // A second "?" is no part of form data a server agrees on.
    if (query.find('?') != std::string_view::npos) return fail(kBadQuery);
    if (auto ok = queryOK(query); !ok) return ok;
  }
  if (method == "GET") {
    if (!listed(kReadable, lowerAscii(segments[0]))) return fail(kReadsOnly);
    return {};
  }
  if (method == "POST" || method == "PATCH") {
    if (q != std::string_view::npos) return fail(kWriteQuery);
    std::string form = writePathForm(path);
    if (method == "POST" && !listed(kPostPaths, form)) return fail(kWrittenAt + joined(kPostPaths));
    if (method == "PATCH" && !listed(kPatchPaths, form)) return fail(kWrittenAt + joined(kPatchPaths));
    return {};
  }
  return fail(kMethods);
}

std::string onixConn(std::string_view address, std::string_view database) {
  std::string text(address);
  text += '\0';
  text += lowerAscii(database);
  return hexLower(sha256(text).substr(0, 8));
}

bool onixAPIProbe(std::string_view method, std::string_view path) {
  return method == kProbeMethod && path == kProbePath;
}

bool onixAgendasOK(std::string_view body) {
  using json = nlohmann::json;
  // Agendas are flat records; a deep text is no list of them.
  if (jsonDepth(body, 64) > 64) return false;
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_array() || doc.empty()) return false;
  for (const json& item : doc) {
    if (!item.is_object()) return false;
    const json* id = nullptr;
    const json* name = nullptr;
    for (auto it = item.begin(); it != item.end(); ++it) {
      if (equalFoldAscii(it.key(), "id")) id = &it.value();
      if (equalFoldAscii(it.key(), "name")) name = &it.value();
    }
    if (!id || !(id->is_number_integer() || id->is_number_unsigned())) return false;
    if (id->is_number_unsigned() ? id->get<std::uint64_t>() == 0 : id->get<std::int64_t>() == 0) return false;
    if (!name || !name->is_string() || trimAsciiSpace(name->get_ref<const std::string&>()).empty()) return false;
  }
  return true;
}

bool onixDatabaseOK(std::string_view name) {
  if (name.empty() || name.size() > 63 || !wordChar(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return wordChar(c) || c == '.' || c == '-'; });
}

std::string onixAPITokenDatabase(std::string_view token) {
  if (token.substr(0, kTokenPrefix.size()) != kTokenPrefix) return {};
  size_t dot = token.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view db = token.substr(dot + 1);
  return onixDatabaseOK(db) ? std::string(db) : std::string();
}

bool repeats(std::string_view body, std::string_view text) {
  if (body.find(text) != std::string_view::npos) return true;
  // Outside strings nothing can hold the text in another form; inside one,
  // only an escape changes how it is written.
  std::string decoded;
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '"') {
      ++i;
      continue;
    }
    size_t next = decodeLiteral(body, i, decoded);
    if (decoded.find(text) != std::string::npos) return true;
    i = next;
  }
  return false;
}

}  // namespace orvik::onix
