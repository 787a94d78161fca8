// The server's leaf certificate, learnt through a TLS handshake of our own on
// a connection that carries no application byte. A pinned request checks it
// before WinHTTP opens the connection that carries the credentials.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// Connects to host:port, completes a TLS 1.2 or later handshake with
// Schannel without judging the certificate, and answers the DER bytes of the
// server's leaf; all of it within `limit`. The handshake is completed, so the
// server has shown it holds the certificate's key.
Result<std::string> tlsServerLeaf(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace orvik::platform
