// The network seam of the fuzz build: its programs read data and never dial,
// so the Beast and OpenSSL clients (the dearest files to compile) stay out
// and every connection fails at once.
#include "platform/http_client.h"
#include "platform/websocket.h"

namespace orvik::platform {

HttpResponse roundTrip(const HttpRequest&) {
  HttpResponse r;
  r.failure = HttpResponse::Failure::kConnect;
  r.error = "this build has no network";
  return r;
}

Result<std::unique_ptr<WebSocket>> dialWebSocket(const DialOptions&) {
  return fail("this build has no network");
}

}  // namespace orvik::platform
