#include "flexi_standin.h"

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "base/base64.h"
#include "standin_http/standin_http.h"

namespace flexistandin {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Returns the segment after "/c/" up to the next slash, ignoring any query. For example,
// "/c/demo/adresar.json?x" gives "demo", while "/c.json" gives "" because it lacks "/c/".
std::string company(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  size_t a = path.find('/', 1);
  if (path.compare(0, 3, "/c/") != 0 || a == std::string::npos) return "";
  size_t b = path.find('/', a + 1);
  return path.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// The user and password of a Basic authorization header; empty when none.
std::pair<std::string, std::string> basicLogin(const Request& r) {
  auto h = r.headers.find("authorization");
  if (h == r.headers.end() || h->second.rfind("Basic ", 0) != 0) return {};
  auto plain = orvik::base64Decode(h->second.substr(6));
  if (!plain) return {};
  size_t colon = plain->find(':');
  if (colon == std::string::npos) return {};
  return {plain->substr(0, colon), plain->substr(colon + 1)};
}

// The sign-in's check of "/c.json".
void companies(const Request& r, http::response<http::string_body>& res) {
  auto [user, password] = basicLogin(r);
  if (user == "bez-api") {
    res.result(http::status::payment_required);
    res.body() = R"({"winstrom":{"success":"false","message":"API not licensed"}})";
  } else if (user == "nie-flexi") {
    res.set(http::field::content_type, "text/html");
    res.body() = "<html><body>Welcome</body></html>";
  } else if (password != "Heslo-7x!") {
    res.result(http::status::unauthorized);
    res.body() = R"({"winstrom":{"success":"false","message":"Unauthorized"}})";
  } else {
    res.body() = R"({"companies":{"company":[{"dbNazev":"demo","nazev":"Demo s.r.o."}]}})";
  }
}

}  // namespace

struct Server::Impl {
  standinhttp::SelfSignedCert certs[2]{standinhttp::SelfSignedCert(1), standinhttp::SelfSignedCert(2)};
  // This is atomic because useCert and serve can run on different threads.
  std::atomic<int> which{0};
  std::mutex mu;
  std::vector<Request> requests;
  // Points at Server::onRequest, so a callback assigned after construction is still seen.
  std::function<void(const Request&)>* onRequest = nullptr;
  std::unique_ptr<standinhttp::Listener> listener;

  // The callback runs outside the lock, so a slow callback does not hold up requests().
  void record(const Request& r) {
    {
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r);
    }
    if (onRequest && *onRequest) (*onRequest)(r);
  }

  void serve(tcp::socket& sock) {
    // The certificate is chosen at the handshake, so useCert affects only later connections.
    ssl::stream<tcp::socket&> stream(sock, *certs[which.load()].ctx);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    // A failed handshake leaves nothing recorded and nothing answered.
    if (!ec) answer(stream, sock);
  }

  void answer(ssl::stream<tcp::socket&>& stream, tcp::socket& sock) {
    auto read = standinhttp::readRequest(stream);
    if (!read) return;
    const Request& r = *read;
    record(r);
    beast::error_code ec;
    std::string c = company(r.target);
    std::string path = r.target.substr(0, r.target.find('?'));
    // Searching from index 3 skips "/c/", so agendaPath is the rest with its leading slash:
    // "/c/redir-company/adresar.json" gives "/adresar.json".
    size_t afterCompany = path.find('/', 3);
    std::string agendaPath = afterCompany == std::string::npos ? "" : path.substr(afterCompany);
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    // drop, cut and hang are handled before any path check, so requests for those companies never
    // get a normal answer.
    if (c == "drop") {
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (c == "cut") {
      // The headers promise 1000 bytes, but only 10 follow before the socket closes.
      std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n0123456789";
      net::write(stream, net::buffer(raw), ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (c == "hang") {
      // Well past every test's own limit, but short: Wine's WinHTTP does not
      // keep its receive time-out, so there the exchange ends only here.
      listener->hold(std::chrono::seconds(20));
      return;
    }
    if (path == "/c.json") {
      companies(r, res);
    } else if (c.rfind("redir-", 0) == 0 && r.target.find("start=") == std::string::npos) {
      res.result(http::status::found);
      std::string to = c == "redir-same"      ? r.target.substr(0, r.target.find('?')) + "?start=0"
                       : c == "redir-company" ? "/c/other" + agendaPath
                                              : "https://127.0.0.1:" + std::to_string(listener->port()) + path;
      res.set(http::field::location, to);
    } else if (c == "fail") {
      res.result(http::status::internal_server_error);
      res.body() = R"({"winstrom":{"success":"false","message":"stand-in failure"}})";
    } else if (c == "big" || c == "bigger") {
      // The sizes are 16777216 bytes and 16777217 bytes: spaces behind a leading "[]", so the
      // whole body stays valid JSON.
      size_t n = (16u << 20) + (c == "bigger" ? 1 : 0);
      res.body().assign(n, ' ');
      res.body().replace(0, 2, "[]");
    } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0) {
      res.set(http::field::content_type, "application/pdf");
      res.body() = "%PDF-1.4\n% stand-in print\n%%EOF\n";
    } else if (r.method == "PUT") {
      res.result(http::status::created);
      res.body() = R"({"winstrom":{"success":"true","stats":{"created":"1"},"results":[{"id":"101"}]}})";
    } else {
      res.body() = R"({"winstrom":{"@version":"1.0","adresar":[{"id":"1","kod":"FIRMA","nazev":"Firma s.r.o."}]}})";
    }
    // prepare_payload sets Content-Length from the body; together with keep_alive(false) this ends
    // the exchange after one answer.
    res.prepare_payload();
    http::write(stream, res, ec);
    stream.shutdown(ec);
  }
};

Server::Server(std::uint16_t port, bool secondCert) : impl_(std::make_shared<Impl>()) {
  impl_->which = secondCert ? 1 : 0;
  impl_->onRequest = &onRequest;
  // The listener is created last, once which and onRequest are set, so the first connection
  // already sees them.
  impl_->listener =
      std::make_unique<standinhttp::Listener>(port, [impl = impl_.get()](tcp::socket& s) { impl->serve(s); });
}

// The listener is stopped before impl_ is released, since its callback holds only a raw Impl
// pointer.
Server::~Server() { impl_->listener->stop(); }

std::uint16_t Server::port() const { return impl_->listener->port(); }
std::string Server::address() const { return "https://localhost:" + std::to_string(port()); }
// Only 0 and 1 are valid, because these index the two-element certs array.
std::string Server::pin(int which) const { return impl_->certs[which].pin; }
void Server::useCert(int which) { impl_->which = which; }

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  // Returns a copy taken under the lock, so the caller can read it while new requests arrive.
  return impl_->requests;
}

}  // namespace flexistandin
