#include "flexi_standin.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/hex.h"
#include "identity/p256.h"

namespace flexistandin {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

}  // namespace

// A self-signed certificate for "localhost" and 127.0.0.1 with a new RSA key.
// Outside the unnamed namespace: the server's state below holds two.
struct SelfSignedCert {
  std::unique_ptr<ssl::context> ctx;
  std::string pin;

  explicit SelfSignedCert(long serial) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(x, key, EVP_sha256());
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    pin = orvik::hexLower(orvik::sha256(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n))));
    OPENSSL_free(der);
    ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX_use_certificate(ctx->native_handle(), x);
    SSL_CTX_use_PrivateKey(ctx->native_handle(), key);
    X509_free(x);
    EVP_PKEY_free(key);
  }
};

namespace {

std::string company(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  size_t a = path.find('/', 1);
  if (path.compare(0, 3, "/c/") != 0 || a == std::string::npos) return "";
  size_t b = path.find('/', a + 1);
  return path.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

}  // namespace

struct Server::Impl {
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  SelfSignedCert certs[2]{SelfSignedCert(1), SelfSignedCert(2)};
  std::atomic<int> which{0};
  std::uint16_t port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::set<int> fds;
  std::vector<Request> requests;
  std::vector<std::thread> threads;
  std::thread acceptThread;
  std::function<void(const Request&)>* onRequest = nullptr;

  void record(const Request& r) {
    {
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r);
    }
    if (onRequest && *onRequest) (*onRequest)(r);
  }

  void acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket s(ioc);
      acceptor.accept(s, ec);
      std::lock_guard<std::mutex> l(mu);
      if (stopping) return;
      if (ec) continue;
      fds.insert(s.native_handle());
      threads.emplace_back([this, sock = std::move(s)]() mutable { serve(std::move(sock)); });
    }
  }

  void serve(tcp::socket sock) {
    int fd = sock.native_handle();
    ssl::stream<tcp::socket&> stream(sock, *certs[which.load()].ctx);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) answer(stream, sock);
    std::lock_guard<std::mutex> l(mu);
    fds.erase(fd);
    sock.close(ec);
  }

  template <class Stream>
  void answer(Stream& stream, tcp::socket& sock) {
    beast::flat_buffer buf;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    beast::error_code ec;
    http::read(stream, buf, parser, ec);
    if (ec) return;
    auto& req = parser.get();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.body = req.body();
    for (auto& f : req) {
      std::string k(f.name_string());
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[k] = std::string(f.value());
    }
    record(r);
    std::string c = company(r.target);
    std::string path = r.target.substr(0, r.target.find('?'));
    size_t afterCompany = path.find('/', 3);
    std::string agendaPath = afterCompany == std::string::npos ? "" : path.substr(afterCompany);
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(false);
    if (c == "drop") {
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (c == "cut") {
      std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n0123456789";
      net::write(stream, net::buffer(raw), ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (c == "hang") {
      std::unique_lock<std::mutex> l(mu);
      // Well past every test's own limit, but short: Wine's WinHTTP does not
      // keep its receive time-out, so there the exchange ends only here.
      cv.wait_for(l, std::chrono::seconds(20), [&] { return stopping; });
      return;
    }
    if (c.rfind("redir-", 0) == 0 && r.target.find("start=") == std::string::npos) {
      res.result(http::status::found);
      std::string to = c == "redir-same"      ? r.target.substr(0, r.target.find('?')) + "?start=0"
                       : c == "redir-company" ? "/c/other" + agendaPath
                                              : "https://127.0.0.1:" + std::to_string(port) + path;
      res.set(http::field::location, to);
    } else if (c == "fail") {
      res.result(http::status::internal_server_error);
      res.body() = R"({"winstrom":{"success":"false","message":"stand-in failure"}})";
    } else if (c == "big" || c == "bigger") {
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
    res.prepare_payload();
    http::write(stream, res, ec);
    stream.shutdown(ec);
  }
};

Server::Server(std::uint16_t port, bool secondCert) : impl_(std::make_shared<Impl>()) {
  impl_->which = secondCert ? 1 : 0;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->onRequest = &onRequest;
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

Server::~Server() {
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->stopping = true;
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t Server::port() const { return impl_->port; }
std::string Server::address() const { return "https://localhost:" + std::to_string(impl_->port); }
std::string Server::pin(int which) const { return impl_->certs[which].pin; }
void Server::useCert(int which) { impl_->which = which; }

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

}  // namespace flexistandin
