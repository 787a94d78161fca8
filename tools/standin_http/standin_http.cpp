#include "standin_http/standin_http.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>

#include "base/hex.h"
#include "identity/p256.h"

namespace standinhttp {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// Header names are lowercased, so "Content-Type" is stored as "content-type"; a repeated header
// keeps its last value.
template <class Stream>
std::optional<Request> readOne(Stream& stream) {
  beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  beast::error_code ec;
  http::read(stream, buf, parser, ec);
  if (ec) return std::nullopt;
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
  return r;
}

}  // namespace

Listener::Listener(std::uint16_t port, Serve serve) : serve_(std::move(serve)) {
  tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
  acceptor_.open(ep.protocol());
  // Lets a fixed port be bound again right after an earlier run closed it.
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
  acceptor_.bind(ep);
  acceptor_.listen();
  // With port 0 the system picks a free port; this reads which one.
  port_ = acceptor_.local_endpoint().port();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

Listener::~Listener() { stop(); }

void Listener::acceptLoop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket s(ioc_);
    acceptor_.accept(s, ec);
    std::lock_guard<std::mutex> l(mu_);
    // Checked after accept returns: the accept that stop() interrupts returns here instead of
    // starting a thread.
    if (stopping_) return;
    if (ec) continue;
    ++connections_;
    // Recorded so stop() can shut down connections still being served.
    fds_.insert(s.native_handle());
    threads_.emplace_back([this, sock = std::move(s)]() mutable {
      int fd = sock.native_handle();
      serve_(sock);
      // Closed under the lock: stop() must never shut down a number that a
      // new connection already reuses.
      std::lock_guard<std::mutex> held(mu_);
      fds_.erase(fd);
      beast::error_code ignored;
      sock.close(ignored);
    });
  }
}

void Listener::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // A second call returns at once, so the destructor may follow an explicit stop().
    if (stopping_) return;
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // A blocking accept() wakes up only when its socket is shut down.
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  // Joined first, so no new connection thread can be added while the list is taken below.
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Joined outside the lock because each connection thread takes mu_ as it ends.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

int Listener::connections() const {
  std::lock_guard<std::mutex> l(mu_);
  return connections_;
}

void Listener::hold(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, limit, [&] { return stopping_; });
}

std::optional<Request> readRequest(tcp::socket& sock) { return readOne(sock); }
std::optional<Request> readRequest(boost::asio::ssl::stream<tcp::socket&>& stream) { return readOne(stream); }

SelfSignedCert::SelfSignedCert(long serial) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  // The value 2 means X.509 version 3, which the subjectAltName extension needs.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject and the key signs itself, which makes the certificate self-signed.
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
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* text = nullptr;
  long len = BIO_get_mem_data(bio, &text);
  pem.assign(text, static_cast<size_t>(len));
  BIO_free(bio);
  ctx = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  // The context keeps its own references, so the certificate and key are released below.
  SSL_CTX_use_certificate(ctx->native_handle(), x);
  SSL_CTX_use_PrivateKey(ctx->native_handle(), key);
  X509_free(x);
  EVP_PKEY_free(key);
}

}  // namespace standinhttp
