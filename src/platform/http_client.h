// An HTTP client for the programs' REST interfaces: one request and its
// answer on a connection of its own (never reused), TLS 1.2 or later, time
// limits, a bounded answer body and a hook on the server's certificate that
// runs during the handshake, before any byte of the request is sent.
// Redirects are never followed here; `exchangeHttp` hands each one to the
// caller's policy.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"

namespace orvik::platform {

// Given the DER bytes of the server's leaf certificate, answers nothing to go
// on or the reason to break the handshake off.
using CertCheck = std::function<std::optional<std::string>(std::string_view leafDer)>;

struct HttpResponse;

struct HttpRequest {
  std::string method;
  std::string url;  // absolute http:// or https:// address
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connectLimit{30000};
  // The whole exchange, from the dial to the last byte of the answer.
  std::chrono::milliseconds limit{120000};
  // The body is read up to this many bytes and one more.
  std::size_t maxBody = 16u << 20;
  // Straight to the address, never through the system's proxy.
  bool direct = false;
  // When set, it replaces the usual verification against the system's roots
  // and the host name; a server without a certificate fails "no certificate".
  CertCheck checkCert;
  // When set, the body goes here piece by piece as it comes instead of into
  // the answer's `body` (still no more than maxBody + 1 bytes); answering
  // false ends the read there, which is no failure.
  std::function<bool(std::string_view)> onBody;
  // With onBody: called once the status line and headers of an answer are
  // in, before its body; false leaves the body unread.
  std::function<bool(const HttpResponse&)> onHeader;
  // Cancelling it ends the exchange at once with the failure "cancelled".
  std::optional<CancelToken> cancel;
};

struct HttpResponse {
  enum class Failure {
    kNone,
    kConnect,    // no connection (resolve, connect, TLS): nothing was sent
    kNoAnswer,   // the request may have gone out, but no answer came
    kBodyBroke,  // the status and headers came, the body broke off
  };
  Failure failure = Failure::kNone;
  std::string error;  // the failure's text
  int status = 0;
  std::string reason;  // the status line's reason phrase, as sent ("Not Found")
  std::string contentType;
  std::string location;  // the Location header of a redirect
  std::string retryAfter;  // the Retry-After header, as sent
  std::string body;
  bool tooLarge = false;  // the body held more than maxBody bytes
  bool timedOut = false;  // the failure was a time limit running out
};

// One request on one new connection.
HttpResponse roundTrip(const HttpRequest& request);

// Asked for each redirect answer (3xx with a Location) with the absolute new
// address and how many were followed before; true follows it with GET.
using RedirectPolicy = std::function<bool(const std::string& url, int followed)>;

// `roundTrip` and the redirects the policy allows, each on its own
// connection, within the request's one time limit. An answer not followed is
// the answer.
HttpResponse exchangeHttp(HttpRequest request, const RedirectPolicy& policy);

// The short reason of a failed exchange: "timed out" (a time limit ran out,
// or `deadlinePassed`), "connection refused", "unknown server name" or
// "connection failed".
std::string netWhy(const HttpResponse& r, bool deadlinePassed = false);

}  // namespace orvik::platform
