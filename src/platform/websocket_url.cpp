#include "platform/websocket_url.h"

#include <cctype>

namespace orvik::platform {

Result<WsUrl> parseWsUrl(const std::string& url) {
  WsUrl u;
  std::string rest;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  size_t sep = url.find("://");
  if (sep == std::string::npos) return fail("malformed WebSocket address " + url);
  std::string scheme = lower(url.substr(0, sep));
  if (scheme == "ws") u.secure = false;
  else if (scheme == "wss") u.secure = true;
  else return fail("unsupported WebSocket scheme \"" + scheme + "\"");
  rest = url.substr(sep + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  // Not insert(0, "/"): GCC 12 warns falsely of an overlapping copy there (-Wrestrict).
  if (!u.target.empty() && u.target[0] != '/') u.target = "/" + u.target;
  if (size_t hash = u.target.find('#'); hash != std::string::npos) u.target.resize(hash);
  if (authority.find('@') != std::string::npos) return fail("user information in a WebSocket address is not allowed");
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return fail("malformed IPv6 host in " + url);
    u.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("malformed WebSocket address " + url);
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return fail("no host in WebSocket address " + url);
  if (port.empty()) {
    u.port = u.secure ? 443 : 80;
  } else {
    unsigned long p = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || p > 65535) return fail("bad port in " + url);
      p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p == 0 || p > 65535) return fail("bad port in " + url);
    u.port = static_cast<std::uint16_t>(p);
  }
  return u;
}

}  // namespace orvik::platform
