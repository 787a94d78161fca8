// onixDo over the build's real HTTP client (Beast on the host, WinHTTP in the
// Windows builds) against a small loopback peer: the headers as they go out,
// the Retry-After header as it comes back, redirects left alone, and the
// losses of a connection that tell whether a write may have happened.
#include "exchange/onix/loopback_peer.h"

#include <gtest/gtest.h>

#include <string>

#include "exchange/onix/onix_exchange.h"
#include "exchange/onix/onix_rules.h"

namespace orvik::onix {
namespace {

using namespace std::chrono_literals;
using testing_support::LoopbackPeer;

constexpr char kPeerToken[] = "onx_h0st.Firma";

std::string baseOf(const LoopbackPeer& peer) {
  return "http://127.0.0.1:" + std::to_string(peer.port()) + "/ONIX_API/api/v1/";
}

ONIXAnswer sendTo(const std::string& base, const std::string& method, const std::string& path,
                  const std::string& body = "") {
  return onixDo(Clock::now() + 20s, base, "Firma", kPeerToken, method, path, body);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ONIXExchangePeer, HeadersOutRetryAfterBack) {
  LoopbackPeer peer(
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 30\r\nContent-Type: application/json\r\n"
      "Content-Length: 18\r\nConnection: close\r\n\r\n{\"Message\":\"wait\"}");
  ONIXAnswer a = sendTo(baseOf(peer), "POST", "documents/17", R"({"Note":"x"})");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.err, "retry-after 30");
  EXPECT_EQ(a.body.value(), R"({"Message":"wait"})");
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string rq = peer.requests()[0];
  EXPECT_EQ(rq.rfind("POST /ONIX_API/api/v1/documents/17 HTTP/1.1\r\n", 0), 0u) << rq;
  for (const char* h : {"Authorization: Bearer onx_h0st.Firma\r\n", "DatabasePath: Firma\r\n",
                        "Accept: application/json\r\n", "Content-Type: application/json; charset=utf-8\r\n"})
    EXPECT_TRUE(has(rq, h)) << h << " in " << rq;
  EXPECT_EQ(rq.substr(rq.size() - 12), R"({"Note":"x"})");
}

TEST(ONIXExchangePeer, RedirectIsTheAnswer) {
  LoopbackPeer peer("HTTP/1.1 302 Found\r\nLocation: /ONIX_API/api/v1/partners\r\nContent-Length: 0\r\n\r\n");
  ONIXAnswer a = sendTo(baseOf(peer), "GET", "documents?pageSize=1");
  EXPECT_EQ(a.code, 302);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(ONIXExchangePeer, LostConnections) {
  {
    LoopbackPeer peer("");  // reads the request, answers nothing
    ONIXAnswer w = sendTo(baseOf(peer), "PATCH", "documents/17", "{}");
    EXPECT_EQ(w.err.rfind("no answer from the ONIX API (", 0), 0u) << w.err;
    EXPECT_TRUE(w.unknown);
    ONIXAnswer r = sendTo(baseOf(peer), "GET", "documents/17");
    EXPECT_EQ(r.err.rfind("the ONIX API is not reachable (", 0), 0u) << r.err;
    EXPECT_FALSE(r.unknown);
    EXPECT_EQ(peer.requests().size(), 2u);
  }
  {
    LoopbackPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"Id\":1");
    ONIXAnswer w = sendTo(baseOf(peer), "POST", "partners", "{}");
    EXPECT_EQ(w.err.rfind("the ONIX API's answer broke off (", 0), 0u) << w.err;
    EXPECT_TRUE(w.unknown);
    EXPECT_EQ(w.code, 0);
  }
  // Nobody listens: nothing was sent, so even a write's outcome is known.
  std::string closed;
  {
    LoopbackPeer gone("");
    closed = baseOf(gone);
  }
  ONIXAnswer w = sendTo(closed, "POST", "partners", "{}");
  EXPECT_EQ(w.err.rfind("the ONIX API is not reachable (", 0), 0u) << w.err;
  EXPECT_FALSE(w.unknown);
#ifndef _WIN32
  EXPECT_EQ(w.err, "the ONIX API is not reachable (connection refused)");
#endif
}

}  // namespace
}  // namespace orvik::onix
