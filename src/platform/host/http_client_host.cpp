// Host HTTP client on Boost.Beast and OpenSSL: each stage runs on a private
// I/O context, bounded by the exchange's deadline.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <atomic>
#include <limits>
#include <mutex>

#include "platform/http_client.h"
#include "platform/http_url.h"

namespace orvik::platform {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using clock = std::chrono::steady_clock;
using Failure = HttpResponse::Failure;

// timedOut is judged from the text: it is true when the message ends in "timed out", which
// errorText gives for beast timeouts and the resolve timeout message also ends with.
HttpResponse failed(Failure f, std::string text) {
  HttpResponse r;
  r.failure = f;
  r.timedOut = text.ends_with("timed out");
  r.error = std::move(text);
  return r;
}

// A beast timeout becomes the fixed text "timed out", so failed() can recognise it.
std::string errorText(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "timed out";
  return ec.message();
}

// Shared with the request's cancel callback, which may run on another thread
// while (or after) the exchange ends.
struct CancelHook {
  // Held while ioc is read or changed, so a cancel that is calling stop cannot overlap the
  // destructor clearing the pointer.
  std::mutex mu;
  // Null once the Exchange is gone, so a late cancel only sets the flag.
  net::io_context* ioc = nullptr;
  // Atomic because the exchange thread reads it without taking the mutex.
  std::atomic<bool> cancelled{false};
};

// Runs the I/O context until the started operation completes, or until a
// cancel stops it (the flag is read after the restart, so a stop that comes
// later still ends this run).
void runAll(net::io_context& ioc, const CancelHook& hook) {
  ioc.restart();
  if (hook.cancelled) return;
  ioc.run();
}

// Holds the state of one request: the parsed URL, two deadlines, a private io_context that every
// stage runs on, and the outcome of the certificate check. roundTrip builds one per call, and the
// stages run in order on the calling thread: connect, then the TLS handshake for https, then send.
struct Exchange {
  // A reference to the caller's request, so the Exchange must not outlive it.
  const HttpRequest& rq;
  HttpUrl url;
  // until bounds the whole exchange; connectUntil bounds resolve, connect and the handshake, and
  // never lies past until. With limit 30s and connectLimit 10s, connectUntil is now+10s; with
  // limit 5s it is now+5s.
  clock::time_point until, connectUntil;
  net::io_context ioc;
  // Set when rq.checkCert rejects the leaf, and its text becomes the failure message.
  std::optional<std::string> certError;
  // Set once the callback has seen a leaf; with checkCert set, a handshake that never showed one
  // is rejected.
  bool sawCert = false;

  // Shared so that the cancel callback keeps the hook alive after the Exchange is destroyed.
  std::shared_ptr<CancelHook> hook = std::make_shared<CancelHook>();
  // The id returned by onCancel, zero when none was registered; used to remove the callback.
  int cancelId = 0;

  Exchange(const HttpRequest& r, HttpUrl u) : rq(r), url(std::move(u)) {
    until = clock::now() + rq.limit;
    connectUntil = std::min(until, clock::now() + rq.connectLimit);
    hook->ioc = &ioc;
    if (rq.cancel) {
      // The callback captures the shared hook, not this, so a cancel that arrives after the
      // exchange has ended touches only the hook. Stopping ioc ends whatever run is in progress.
      cancelId = rq.cancel->onCancel([h = hook] {
        std::lock_guard<std::mutex> l(h->mu);
        h->cancelled = true;
        if (h->ioc) h->ioc->stop();
      });
    }
  }
  ~Exchange() {
    {
      // Once this is cleared under the mutex, a cancel that is running finishes its stop first,
      // and any later one finds null instead of a destroyed context.
      std::lock_guard<std::mutex> l(hook->mu);
      hook->ioc = nullptr;
    }
    if (rq.cancel && cancelId) rq.cancel->removeCallback(cancelId);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  void runAll(net::io_context& c) { platform::runAll(c, *hook); }
  bool cancelled() const { return hook->cancelled; }

  // Resolve and connect; false with `out` set on failure.
  bool connect(beast::tcp_stream& stream, HttpResponse& out) {
    // The handlers write into locals captured by reference; each run below ends before this
    // function returns, so no handler outlives them.
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    tcp::resolver::results_type found;
    bool done = false;
    resolver.async_resolve(url.host, std::to_string(url.portNumber()),
                           [&](beast::error_code e, tcp::resolver::results_type r) {
                             ec = e;
                             found = std::move(r);
                             done = true;
                           });
    ioc.restart();
    // Resolving has no timeout of its own, so run_until bounds it by connectUntil.
    if (!cancelled()) ioc.run_until(connectUntil);
    if (cancelled()) {
      resolver.cancel();
      out = failed(Failure::kConnect, "cancelled");
      return false;
    }
    // The resolve is still pending here; cancelling it and running again lets its handler finish
    // with an abort before the captured locals go away.
    if (!done) {
      resolver.cancel();
      runAll(ioc);
      out = failed(Failure::kConnect, "resolve " + url.host + ": timed out");
      return false;
    }
    if (ec) {
      out = failed(Failure::kConnect, "resolve " + url.host + ": " + ec.message());
      return false;
    }
    // The stream's expiry bounds the connect; when it passes, the handler gets
    // beast::error::timeout, which errorText reports as "timed out".
    stream.expires_at(connectUntil);
    stream.async_connect(found, [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
    runAll(ioc);
    if (cancelled()) {
      out = failed(Failure::kConnect, "cancelled");
      return false;
    }
    if (ec) {
      out = failed(Failure::kConnect, "connect " + url.authority() + ": " + errorText(ec));
      return false;
    }
    return true;
  }

  template <class Stream>
  HttpResponse send(Stream& stream) {
    http::request<http::string_body> req;
    req.method_string(rq.method);
    req.target(escapeRequestUri(url.requestUri()));
    req.version(11);
    req.set(http::field::host, url.authority());
    // set replaces a field that already exists, so a Host header given by the caller replaces the
    // one above.
    for (auto& [k, v] : rq.headers) req.set(k, v);
    // Asks for the connection to close after this one exchange.
    req.keep_alive(false);
    req.body() = rq.body;
    // Content-Length is added whenever there is a body, and also for PUT and POST, so an empty PUT
    // or POST still sends a length of 0.
    if (!rq.body.empty() || rq.method == "PUT" || rq.method == "POST") req.prepare_payload();

    beast::error_code ec;
    // From here on, writing and reading are bounded by the deadline of the whole exchange.
    beast::get_lowest_layer(stream).expires_at(until);
    http::async_write(stream, req, [&](beast::error_code e, size_t) { ec = e; });
    runAll(ioc);
    if (cancelled()) return failed(Failure::kNoAnswer, "cancelled");
    if (ec) return failed(Failure::kNoAnswer, "write: " + errorText(ec));

    beast::flat_buffer buf;
    if (rq.onBody) return readPieces(stream, buf);
    http::response_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(rq.maxBody);
    http::async_read_header(stream, buf, parser, [&](beast::error_code e, size_t) { ec = e; });
    runAll(ioc);
    if (cancelled()) return failed(Failure::kNoAnswer, "cancelled");
    HttpResponse out;
    // body_limit at this point means the declared length already exceeds maxBody: the header is
    // still taken, and the body is left empty.
    if (ec == http::error::body_limit) {
      out.tooLarge = true;
    } else if (ec) {
      return failed(Failure::kNoAnswer, "read: " + errorText(ec));
    } else {
      http::async_read(stream, buf, parser, [&](beast::error_code e, size_t) { ec = e; });
      runAll(ioc);
      if (cancelled()) return failed(Failure::kBodyBroke, "cancelled");
      if (ec == http::error::body_limit) {
        out.tooLarge = true;
      } else if (ec) {
        out.failure = Failure::kBodyBroke;
        out.error = "read: " + errorText(ec);
        out.timedOut = ec == beast::error::timeout;
      }
    }
    auto& res = parser.get();
    takeHeader(res, out);
    // The body is kept only when it arrived whole and within the limit.
    if (out.failure == Failure::kNone && !out.tooLarge) out.body = std::move(res.body());
    return out;
  }

  template <class Fields>
  static void takeHeader(const http::response_header<Fields>& res, HttpResponse& out) {
    // A header that is absent yields an empty string.
    out.status = res.result_int();
    out.reason = std::string(res.reason());
    out.contentType = std::string(res[http::field::content_type]);
    out.location = std::string(res[http::field::location]);
    out.retryAfter = std::string(res[http::field::retry_after]);
  }

  // The body handed to rq.onBody as it comes, never more than one byte past
  // the bound.
  template <class Stream>
  HttpResponse readPieces(Stream& stream, beast::flat_buffer& buf) {
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(64 * 1024);
    // No limit of the parser's own: the bound is counted here. (Boost 1.74 reads
    // boost::none as a limit every body exceeds.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::async_read_header(stream, buf, parser, [&](beast::error_code e, size_t) { ec = e; });
    runAll(ioc);
    if (cancelled()) return failed(Failure::kNoAnswer, "cancelled");
    if (ec) return failed(Failure::kNoAnswer, "read: " + errorText(ec));
    HttpResponse out;
    takeHeader(parser.get(), out);
    // onHeader returning false stops before any body is read, so only the header is returned.
    if (rq.onHeader && !rq.onHeader(out)) return out;
    std::string chunk(64 * 1024, '\0');
    std::size_t total = 0;
    while (!parser.is_done()) {
      // Reading at most maxBody + 1 - total bytes shows an overrun with one extra byte: with
      // maxBody 100 and total 100, want is 1; if that byte arrives, total becomes 101 and tooLarge
      // is set.
      const std::size_t want = std::min(chunk.size(), rq.maxBody + 1 - total);
      // buffer_body reads into memory the caller supplies; after the read, size holds the space
      // left unfilled.
      parser.get().body().data = chunk.data();
      parser.get().body().size = want;
      http::async_read_some(stream, buf, parser, [&](beast::error_code e, size_t) { ec = e; });
      runAll(ioc);
      if (cancelled()) return failed(Failure::kBodyBroke, "cancelled");
      // need_buffer only means the chunk was filled, so it is not treated as a failure.
      if (ec == http::error::need_buffer) ec = {};
      // The bytes received this round: want 65536 with 1000 left unfilled gives n 64536.
      const std::size_t n = want - parser.get().body().size;
      total += n;
      // onBody returning false ends the read without marking a failure.
      if (n > 0 && !rq.onBody(std::string_view(chunk.data(), n))) break;
      if (total > rq.maxBody) {
        out.tooLarge = true;
        break;
      }
      if (ec) {
        out.failure = Failure::kBodyBroke;
        out.error = "read: " + errorText(ec);
        out.timedOut = ec == beast::error::timeout;
        break;
      }
    }
    return out;
  }

  HttpResponse plain() {
    beast::tcp_stream stream(ioc);
    HttpResponse out;
    if (!connect(stream, out)) return out;
    return send(stream);
  }

  HttpResponse tls() {
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    // Peer verification is on in both branches; only the second loads the system's default CA
    // paths, because with checkCert the callback below decides.
    if (rq.checkCert) {
      ctx.set_verify_mode(ssl::verify_peer);
    } else {
      ctx.set_default_verify_paths();
      ctx.set_verify_mode(ssl::verify_peer);
    }
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    HttpResponse out;
    if (!connect(stream.next_layer(), out)) return out;
    // SNI is set after the TCP connect and before the handshake, so the server can present the
    // certificate for url.host.
    SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str());
    if (rq.checkCert) {
      // The leaf is seen at depth 0; the usual chain checks do not apply.
      stream.set_verify_callback([this](bool, ssl::verify_context& vc) {
        X509_STORE_CTX* c = vc.native_handle();
        if (X509_STORE_CTX_get_error_depth(c) != 0) return true;
        X509* leaf = X509_STORE_CTX_get_current_cert(c);
        unsigned char* der = nullptr;
        // i2d_X509 allocates the DER buffer because der starts as null, and the buffer is freed
        // once copied. If encoding fails, the callback accepts but sawCert stays false, so the
        // exchange later fails with "no certificate".
        int n = leaf ? i2d_X509(leaf, &der) : -1;
        if (n <= 0) return true;
        std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
        sawCert = true;
        certError = rq.checkCert(bytes);
        return !certError;
      });
    } else {
      stream.set_verify_callback(ssl::host_name_verification(url.host));
    }
    beast::error_code ec;
    // The handshake shares connectUntil with resolve and connect.
    beast::get_lowest_layer(stream).expires_at(connectUntil);
    stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
    runAll(ioc);
    if (cancelled()) return failed(Failure::kConnect, "cancelled");
    // certError is checked before ec, so the checker's own text is reported instead of the generic
    // handshake error.
    if (certError) return failed(Failure::kConnect, *certError);
    if (ec) return failed(Failure::kConnect, "tls " + url.authority() + ": " + errorText(ec));
    if (rq.checkCert && !sawCert) return failed(Failure::kConnect, "no certificate");
    return send(stream);
  }
};

}  // namespace

// Rejects an address that is not http or https, and a request already cancelled, before any I/O.
// It then runs the whole exchange on the calling thread; the Exchange destructor removes the
// cancel callback on every return path.
HttpResponse roundTrip(const HttpRequest& request) {
  auto u = parseHttpUrl(request.url);
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https"))
    return failed(Failure::kConnect, "not an http address: " + request.url);
  if (request.cancel && request.cancel->cancelled()) return failed(Failure::kConnect, "cancelled");
  Exchange x(request, std::move(*u));
  return x.url.scheme == "https" ? x.tls() : x.plain();
}

}  // namespace orvik::platform
