// The handshake that learns a server's leaf certificate: the stand-in Flexi
// server's leaf (when the end-to-end script names it), and the bounded ways
// it fails against a closed port and a peer that never answers.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/hex.h"
#include "identity/p256.h"
#include "platform/http_url.h"
#include "platform/win/scoped_socket.h"
#include "platform/win/tls_leaf_win.h"

namespace orvik::platform {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// A loopback listener that accepts nothing: the system completes the
// connection, and what the client sends is never answered.
struct SilentListener {
  Winsock ws;
  ScopedSocket s{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  std::uint16_t port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s.get(), 4) != 0 ||
        getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
};

TEST(TlsServerLeaf, LeafOfTheStandInFlexiServer) {
  const char* server = std::getenv("ORVIK_FLEXI_STANDIN");
  const char* pin = std::getenv("ORVIK_FLEXI_PIN1");
  if (!server || !pin) GTEST_SKIP() << "no stand-in Flexi server named";
  auto u = parseHttpUrl(server);
  ASSERT_TRUE(u);
  auto leaf = tlsServerLeaf(u->host, u->portNumber(), 10s);
  ASSERT_TRUE(leaf) << leaf.error().message;
  EXPECT_EQ(hexLower(sha256(*leaf)), pin);
}

TEST(TlsServerLeaf, SilentPeerEndsWithinTheLimit) {
  SilentListener peer;
  ASSERT_NE(peer.port, 0);
  auto begin = clock::now();
  auto leaf = tlsServerLeaf("127.0.0.1", peer.port, 500ms);
  ASSERT_FALSE(leaf);
  EXPECT_EQ(leaf.error().message, "the handshake timed out");
  EXPECT_LT(clock::now() - begin, 5s);
}

TEST(TlsServerLeaf, ClosedPortFailsToConnect) {
  std::uint16_t port;
  {
    SilentListener gone;
    port = gone.port;
  }
  ASSERT_NE(port, 0);
  auto leaf = tlsServerLeaf("127.0.0.1", port, 2s);
  ASSERT_FALSE(leaf);
  EXPECT_EQ(leaf.error().message.rfind("connect: ", 0), 0u) << leaf.error().message;
}

}  // namespace
}  // namespace orvik::platform
