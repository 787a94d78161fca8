// Host WebSocket client on Boost.Beast. All socket work runs on one I/O
// thread per connection; callers block on futures with their own time-outs.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <optional>
#include <thread>

#include "platform/websocket.h"
#include "platform/websocket_url.h"

namespace orvik::platform {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One WebSocket connection over Stream, plain or TLS. handshake connects on the caller's thread.
// After that a worker thread runs the io_context, and each public call posts its socket work there
// and waits on a promise, so the stream is only touched from one thread.
template <class Stream>
class BeastSocket final : public WebSocket {
 public:
  template <class... A>
  explicit BeastSocket(std::unique_ptr<net::io_context> ioc, DialOptions opts, A&&... a)
      : ioc_(std::move(ioc)), opts_(std::move(opts)), ws_(*ioc_, std::forward<A>(a)...) {}

  // The order matters. abort closes the socket so pending reads and writes finish, dropping the
  // guard lets run return once idle, stop ends it in any case, and join waits for the thread
  // before the members go.
  ~BeastSocket() override {
    abort();
    guard_.reset();
    ioc_->stop();
    if (io_.joinable()) io_.join();
  }

  Status handshake(const WsUrl& u) {
    tcp::resolver resolver(*ioc_);
    beast::error_code ec;
    auto& layer = beast::get_lowest_layer(ws_);
    // One deadline on the TCP layer covers the connect, TLS and upgrade traffic together.
    layer.expires_after(opts_.dial_timeout);
    std::string step = "dial";
    auto done = [&](beast::error_code e, const std::string& what) {
      ec = e;
      step = what;
    };
    // The handlers capture locals by reference. They stay valid because this function does not
    // return before run has finished them all.
    resolver.async_resolve(u.host, std::to_string(u.port), [&](beast::error_code e, tcp::resolver::results_type r) {
      if (e) return done(e, "resolve");
      layer.async_connect(r, [&](beast::error_code e2, const tcp::endpoint&) {
        if (e2) return done(e2, "connect");
        tlsThenUpgrade(u, done);
      });
    });
    ioc_->run();
    if (ec) return fail(step + " " + opts_.url + ": " + ec.message());
    // From here on, the stream's own time-outs apply: 5 seconds for handshakes such as the close,
    // no idle limit and no pings.
    layer.expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(5);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    // A larger message fails the read with message_too_big, which receive handles.
    ws_.read_message_max(opts_.max_message);
    ws_.auto_fragment(false);
    // run returned because it ran out of work, so the context must be restarted. The guard keeps
    // the worker's run going while nothing is queued.
    ioc_->restart();
    guard_.emplace(net::make_work_guard(*ioc_));
    io_ = std::thread([this] { ioc_->run(); });
    return {};
  }

  Status sendText(std::string_view text) override {
    auto p = std::make_shared<std::promise<beast::error_code>>();
    auto fut = p->get_future();
    // The text is copied and kept alive by the handler until the write ends, because on a timeout
    // this call returns first.
    auto data = std::make_shared<std::string>(text);
    net::post(*ioc_, [this, p, data] {
      ws_.text(true);
      ws_.async_write(net::buffer(*data), [p, data](beast::error_code e, size_t) { p->set_value(e); });
    });
    // On a timeout the connection is aborted rather than left with a write in flight.
    if (fut.wait_for(opts_.write_timeout) != std::future_status::ready) {
      abort();
      return fail("write: timed out");
    }
    beast::error_code e = fut.get();
    if (e) return fail("write: " + e.message());
    return {};
  }

  Result<std::string> receive() override {
    auto p = std::make_shared<std::promise<Result<std::string>>>();
    auto fut = p->get_future();
    net::post(*ioc_, [this, p] {
      buf_.clear();
      ws_.async_read(buf_, [this, p](beast::error_code e, size_t) {
        if (e == websocket::error::closed) {
          auto r = ws_.reason();
          p->set_value(fail("websocket: close " + std::to_string(r.code) +
                            (r.reason.empty() ? "" : " " + std::string(r.reason.c_str()))));
        } else if (e == websocket::error::message_too_big) {
          // Beast has already sent the 1009 close; drop the connection.
          beast::error_code ignored;
          beast::get_lowest_layer(ws_).socket().close(ignored);
          p->set_value(fail("websocket: message too big"));
        } else if (e) {
          p->set_value(fail("read: " + e.message()));
        } else {
          p->set_value(beast::buffers_to_string(buf_.data()));
        }
      });
    });
    // Waits with no limit of its own. An abort from another thread ends a pending read with an
    // error.
    return fut.get();
  }

  void close(std::uint16_t code, std::string_view reason) override {
    auto p = std::make_shared<std::promise<void>>();
    auto fut = p->get_future();
    // The reason is cut to 120 bytes, so the close frame stays within the 125-byte payload a
    // control frame may carry.
    websocket::close_reason cr(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), std::min<size_t>(reason.size(), 120)));
    net::post(*ioc_, [this, p, cr] {
      ws_.async_close(cr, [p](beast::error_code) { p->set_value(); });
    });
    // The close frame is written at once; the peer's answer is not awaited.
    fut.wait_for(std::chrono::milliseconds(500));
    abort();
  }

  void abort() override {
    std::promise<void> p;
    auto fut = p.get_future();
    // Before the worker starts, or after it has stopped, the socket is closed here directly.
    if (!io_.joinable() || ioc_->stopped()) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    // Otherwise the shutdown and close run on the I/O thread, and the caller waits up to 5 seconds
    // for them.
    net::post(*ioc_, [this, &p] {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(ws_).socket().close(ignored);
      p.set_value();
    });
    fut.wait_for(std::chrono::seconds(5));
  }

 private:
  template <class Done>
  void tlsThenUpgrade(const WsUrl& u, Done& done) {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // Sets the server name sent in the TLS hello. A failure becomes a tls error carrying
      // OpenSSL's code.
      if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), u.host.c_str()))
        return done(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()), "tls");
      // The server certificate must also match u.host, on top of the context's peer verification.
      ws_.next_layer().set_verify_callback(net::ssl::host_name_verification(u.host));
      ws_.next_layer().async_handshake(net::ssl::stream_base::client, [&, u](beast::error_code e) {
        if (e) return done(e, "tls");
        upgrade(u, done);
      });
    } else {
      upgrade(u, done);
    }
  }

  template <class Done>
  void upgrade(const WsUrl& u, Done& done) {
    auto headers = opts_.headers;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    // Host header: IPv6 literals get brackets, and a non-default port is appended. Example: ::1 on
    // 8443 with TLS gives [::1]:8443, and example.org on 443 gives example.org.
    std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    if (u.port != (u.secure ? 443 : 80)) host += ":" + std::to_string(u.port);
    ws_.async_handshake(host, u.target, [&](beast::error_code e) {
      if (e) return done(e, "handshake");
      done({}, "");
    });
  }

  std::unique_ptr<net::io_context> ioc_;
  DialOptions opts_;
  Stream ws_;
  beast::flat_buffer buf_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  std::thread io_;
};

}  // namespace

// Parses the URL, then dials with TLS for secure URLs and plain TCP otherwise. The socket is
// returned only after the full handshake has succeeded.
Result<std::unique_ptr<WebSocket>> dialWebSocket(const DialOptions& options) {
  auto u = parseWsUrl(options.url);
  if (!u) return u.error();
  auto ioc = std::make_unique<net::io_context>(1);
  if (u->secure) {
    // Built once and shared by every TLS connection. It uses the system trust roots, verifies the
    // peer, and turns off TLS 1.0 and 1.1.
    static net::ssl::context ctx = [] {
      net::ssl::context c(net::ssl::context::tls_client);
      c.set_default_verify_paths();
      c.set_verify_mode(net::ssl::verify_peer);
      c.set_options(net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1);
      return c;
    }();
    auto s = std::make_unique<BeastSocket<TlsStream>>(std::move(ioc), options, ctx);
    if (auto st = s->handshake(*u); !st) return st.error();
    return std::unique_ptr<WebSocket>(std::move(s));
  }
  auto s = std::make_unique<BeastSocket<PlainStream>>(std::move(ioc), options);
  if (auto st = s->handshake(*u); !st) return st.error();
  return std::unique_ptr<WebSocket>(std::move(s));
}

}  // namespace orvik::platform
