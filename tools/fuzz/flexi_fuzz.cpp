// Fuzz target for the ABRA Flexi request rules: the path rules and the body
// rules on one input, "<path>\n<body>", with the method picked by the first
// byte. Besides "no crash, no hang" it checks that a path that passes cannot
// name another agenda once a server percent-decodes it before routing, and
// that a body that passes holds no NUL byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exchange/flexi/flexi_rules.h"
#include "platform/http_url.h"

namespace {

// The whole path decoded the way a lax server might, then split like a route.
std::string routedAgenda(std::string_view path) {
  std::string_view p = path.substr(0, path.find('?'));
  auto decoded = orvik::platform::unescapePathSegment(p);
  if (!decoded) return orvik::flexi::flexiAgenda(p);
  return orvik::flexi::flexiAgenda(*decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  const char* method = (in[0] & 1) ? "PUT" : "GET";
  in.remove_prefix(1);
  size_t nl = in.find('\n');
  std::string_view path = in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  bool pathOK = static_cast<bool>(orvik::flexi::flexiPathOK(method, path));
  std::string agenda = orvik::flexi::flexiAgenda(path);
  // The body goes out whole, so a body that passes was read whole: the JSON
  // reader stops at a NUL byte.
  if (orvik::flexi::flexiBodyOK(agenda, body) && body.find('\0') != std::string_view::npos) std::abort();
  (void)orvik::flexi::normalizeFlexiURL(path);
  (void)orvik::flexi::flexiLocal(orvik::flexi::hostOnly(path));

  if (pathOK && path != "/c.json") {
    std::string routed = routedAgenda(path);
    std::string decodedPath(path.substr(0, path.find('?')));
    auto decoded = orvik::platform::unescapePathSegment(decodedPath);
    if (orvik::flexi::agendaClosed(agenda) || (decoded && decoded->find("..") != std::string::npos) ||
        (decoded && decoded->find('\0') != std::string::npos))
      std::abort();
    // A "/" inside a filter may move the route's segments, but never the
    // agenda before it.
    if (routed != agenda) std::abort();
  }
  return 0;
}
