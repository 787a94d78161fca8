// The parts of a ws:// or wss:// address that a WebSocket dial needs.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

struct WsUrl {
  bool secure = false;
  std::string host;     // without brackets for IPv6
  std::uint16_t port = 0;
  std::string target;   // path and query, at least "/"
};

Result<WsUrl> parseWsUrl(const std::string& url);

}  // namespace orvik::platform
