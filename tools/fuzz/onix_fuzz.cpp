// Fuzz target for the ONIX API's request rules: one input is
// "<method byte><path>\n<address>\n<text>", and besides "no crash, no hang"
// it checks that
// - a path that passes holds no "..", backslash or second "?", not even once
//   a server percent-decodes it, and reaches one of the nine collections;
// - the request's address, read as the HTTP client reads it, keeps the
//   normalised base's path in front of the path that passed;
// - `repeats` finds the text in a body that holds it as it stands and in a
//   JSON body that holds it escaped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "exchange/onix/onix_rules.h"
#include "platform/http_url.h"

namespace {

constexpr const char* kMethods[] = {"GET", "POST", "PATCH", "DELETE"};
constexpr std::string_view kReadable[] = {"documents",      "partners",   "enclosures",
                                          "internalaccounting", "pricinglists", "stockitembatchproperties",
                                          "stockitemgroups", "stockitems", "stocks"};

int hexOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every well-formed escape decoded, the rest left as written: the loosest
// reading a server could give the text.
std::string looseDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexOf(s[i + 1]) >= 0 && hexOf(s[i + 2]) >= 0) {
      out += static_cast<char>(hexOf(s[i + 1]) * 16 + hexOf(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool readable(std::string_view collection) {
  for (std::string_view c : kReadable)
    if (c == collection) return true;
  return false;
}

void checkPath(std::string_view method, std::string_view path) {
  if (!orvik::onix::onixAPIPathOK(method, path)) return;
  for (const std::string& text : {std::string(path), looseDecode(path), looseDecode(looseDecode(path))}) {
    if (text.find("..") != std::string::npos || text.find('\\') != std::string::npos) std::abort();
    size_t q = text.find('?');
    if (q != std::string::npos && text.find('?', q + 1) != std::string::npos) std::abort();
    std::string first = orvik::lowerAscii(text.substr(0, text.find_first_of("/?")));
    if (!readable(first)) std::abort();
  }
}

void checkAddress(std::string_view address, std::string_view method, std::string_view path) {
  auto base = orvik::onix::normalizeONIXAPIURL(address);
  if (!base) return;
  auto again = orvik::onix::normalizeONIXAPIURL(*base);
  if (!again || *again != *base) std::abort();
  auto baseUrl = orvik::platform::parseHttpUrl(*base);
  if (!baseUrl || baseUrl->hasQuery || !baseUrl->path.ends_with("/api/v1/")) std::abort();
  if (!orvik::onix::onixAPIPathOK(method, path)) return;
  auto url = orvik::platform::parseHttpUrl(*base + std::string(path));
  if (!url) return;  // the request cannot be formed: nothing is sent
  std::string_view pathPart = path.substr(0, path.find('?'));
  if (url->origin() != baseUrl->origin() || url->path != baseUrl->path + std::string(pathPart)) std::abort();
}

void checkRepeats(std::string_view body, std::string_view text) {
  (void)orvik::onix::repeats(body, text);
  if (text.empty()) return;
  std::string holding = std::string(body.substr(0, body.size() / 2)) + std::string(text) +
                        std::string(body.substr(body.size() / 2));
  if (!orvik::onix::repeats(holding, text)) std::abort();
  // JSON writers escape differently; every character as \u is the far end.
  std::string escaped = "{\"k\":[\"";
  for (unsigned char c : text) {
    if (c < 0x80) {
      static const char kHex[] = "0123456789abcdef";
      escaped += "\\u00";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  escaped += "\"]}";
  if (!orvik::onix::repeats(escaped, text)) std::abort();
  // As our own JSON writer escapes it; it cannot carry bytes that are not UTF-8.
  if (orvik::validUtf8(text) && !orvik::onix::repeats("[" + orvik::jsonString(text) + "]", text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  const char* method = kMethods[static_cast<unsigned char>(in[0]) % 4];
  in.remove_prefix(1);
  size_t nl = in.find('\n');
  std::string_view path = in.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  size_t nl2 = rest.find('\n');
  std::string_view address = rest.substr(0, nl2);
  std::string_view text = nl2 == std::string_view::npos ? std::string_view() : rest.substr(nl2 + 1);

  checkPath(method, path);
  checkAddress(address, method, path);
  checkRepeats(path, text.substr(0, 64));
  (void)orvik::onix::onixAgendasOK(text);
  (void)orvik::onix::onixAPITokenDatabase(text);
  return 0;
}
