// A WebSocket client (RFC 6455): the session's one connection to the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace orvik::platform {

struct DialOptions {
  std::string url;  // ws:// or wss://
  std::vector<std::pair<std::string, std::string>> headers;  // sent on the opening request
  std::chrono::milliseconds dial_timeout{20000};
  std::chrono::milliseconds write_timeout{30000};
  // A larger received message is not read: the connection closes with 1009.
  std::size_t max_message = 64u << 20;
};

inline constexpr std::uint16_t kCloseTooBig = 1009;
inline constexpr std::uint16_t kCloseInvalidData = 1007;

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // One whole text message. Safe to call from any thread, though callers
  // serialise writes themselves; bounded by the write time-out.
  virtual Status sendText(std::string_view text) = 0;
  // The next whole message (text or binary). Blocks; only one reader at a time.
  // Fails when the peer closes, the connection breaks, a message is too large
  // (after closing with 1009) or abort() was called.
  virtual Result<std::string> receive() = 0;
  // Sends a close frame with `code` and `reason`, then drops the connection
  // without waiting for the peer's answer.
  virtual void close(std::uint16_t code, std::string_view reason) = 0;
  // Drops the connection at once; a blocked receive() or sendText() returns.
  virtual void abort() = 0;
};

Result<std::unique_ptr<WebSocket>> dialWebSocket(const DialOptions& options);

}  // namespace orvik::platform
