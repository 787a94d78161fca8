/*
 * Serves release files over a plain socket or over TLS, one serve call per connection from the
 * Listener. Each request is recorded under mu together with a copy of the current scenario, then
 * passed to onRequest. The path's name then marks the file as a signature, a manifest or the
 * executable. The copied scenario picks a hang, a redirect, a 404, a padded, grown or cut body, or
 * the plain file. The Server methods read and change scenario and requests under the same mutex
 * that the connection threads use.
 */
#include "release_standin.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "standin_http/standin_http.h"

namespace releasestandin {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// The only names that knownScenario and setScenario accept; answer compares the current scenario
// against these strings.
const char* const kScenarios[] = {"ok",           "missing",       "missing-signature", "redirect",
                                  "redirect-download", "redirect-same", "long-manifest", "longer",
                                  "cut",          "hang",          "hang-download"};

// Gives nullopt only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The head always closes the connection. extra must end with its own CRLF, because the blank line
// follows it directly. For example, head(404, "Not Found", 19) announces 19 bytes.
std::string head(int status, const char* reason, std::size_t length, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace

struct Server::Impl {
  explicit Impl(Options o) : opts(std::move(o)), scenario(opts.scenario) {
    // Without TLS, cert stays empty: serve answers on the bare socket, and pin and certificatePem
    // return empty strings.
    if (opts.tls) cert.emplace(3401);
  }

  Options opts;
  std::optional<standinhttp::SelfSignedCert> cert;
  mutable std::mutex mu;
  std::string scenario;
  std::vector<Request> requests;
  // Points at the owning Server's onRequest, so a handler assigned after construction is still
  // used.
  std::function<void(const Request&)>* onRequest = nullptr;
  std::unique_ptr<standinhttp::Listener> listener;

  std::string base(const std::string& host) const {
    return (opts.tls ? "https://" : "http://") + host + ":" + std::to_string(listener->port());
  }
  std::string base() const { return base(opts.tls ? "localhost" : "127.0.0.1"); }

  void serve(tcp::socket& sock) {
    // A failed TLS handshake ends the connection with no answer and no recorded request.
    if (!cert) return answer(sock, sock);
    ssl::stream<tcp::socket&> stream(sock, *cert->ctx);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) answer(stream, sock);
  }

  template <class Stream>
  void answer(Stream& stream, tcp::socket& sock) {
    auto read = standinhttp::readRequest(stream);
    // A request that cannot be read is neither recorded nor answered.
    if (!read) return;
    const Request& r = *read;
    std::string now;
    {
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r);
      // The scenario is copied under the lock, so a setScenario during this answer does not change
      // how this request is handled.
      now = scenario;
    }
    // Runs outside the lock, on this connection's thread.
    if (onRequest && *onRequest) (*onRequest)(r);

    std::string path = r.target.substr(0, r.target.find('?'));
    bool mirrored = path.starts_with("/mirror/");
    // Removes the 7 characters of "/mirror" and keeps the slash: "/mirror/download/a.json" becomes
    // "/download/a.json".
    if (mirrored) path = path.substr(7);
    const std::string prefix = "/download/";
    const std::string name = path.starts_with(prefix) ? path.substr(prefix.size()) : "";
    const bool signature = name.ends_with(".json.sig");
    const bool manifest = name.ends_with(".json");
    // A name ending in ".json.sig" does not end in ".json", so at most one of the three flags
    // holds.
    const bool exe = !name.empty() && !signature && !manifest;

    beast::error_code ec;
    auto send = [&](const std::string& bytes) {
      net::write(stream, net::buffer(bytes), ec);
      // One close_notify without waiting for the client's.
      if constexpr (!std::is_same_v<Stream, tcp::socket>) SSL_shutdown(stream.native_handle());
      // Shutting the send side lets the client see the end of the stream after the Content-Length
      // bytes.
      sock.shutdown(tcp::socket::shutdown_send, ec);
    };
    auto notFound = [&] {
      std::string body = "404 page not found\n";
      send(head(404, "Not Found", body.size(), "Content-Type: text/plain; charset=utf-8\r\n") + body);
    };
    auto redirect = [&](const std::string& to) { send(head(302, "Found", 0, "Location: " + to + "\r\n")); };

    if (now == "hang" || (now == "hang-download" && exe)) {
      // Asks the listener's hold for 20 s, and nothing is written on this connection.
      listener->hold(std::chrono::seconds(20));
      return;
    }
    // Mirrored requests never redirect, so a client that follows redirect-same gets the file on
    // its second request.
    if (!mirrored && (now == "redirect" || (now == "redirect-download" && exe)))
      return redirect(base(opts.tls ? "127.0.0.1" : "localhost") + r.target);
    if (!mirrored && now == "redirect-same") return redirect("/mirror" + r.target);
    // A name with a slash or "..", or an empty name (any path outside /download/), is a 404, so
    // only files directly in the folder are served.
    if (now == "missing" || (now == "missing-signature" && signature) || name.empty() ||
        name.find('/') != std::string::npos || name.find("..") != std::string::npos)
      return notFound();
    auto body = readWhole(opts.folder + "/" + name);
    if (!body) return notFound();
    const std::string type = exe ? "application/octet-stream" : "application/json";
    // Pads with spaces to at least 66536 bytes; a larger file is sent unchanged.
    if (now == "long-manifest" && manifest) body->resize(std::max<std::size_t>(body->size(), 65536 + 1000), ' ');
    // The extra byte is counted in Content-Length, because head below uses the grown size.
    if (now == "longer" && exe) *body += '\x5a';
    if (now == "cut" && exe) {
      // Announces the whole file but sends size/2 bytes; for example, 1001 bytes announced and 500
      // sent.
      std::string raw = head(200, "OK", body->size(), "Content-Type: " + type + "\r\n") + body->substr(0, body->size() / 2);
      net::write(stream, net::buffer(raw), ec);
      // Both directions are shut, with no TLS close_notify, so the stream ends before the
      // announced length.
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    send(head(200, "OK", body->size(), "Content-Type: " + type + "\r\n") + *body);
  }
};

// The listener's handler holds a raw Impl pointer; the destructor stops the listener while impl_
// still owns Impl.
Server::Server(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->onRequest = &onRequest;
  impl_->listener = std::make_unique<standinhttp::Listener>(impl_->opts.port,
                                                            [impl = impl_.get()](tcp::socket& s) { impl->serve(s); });
}

Server::~Server() { impl_->listener->stop(); }

std::uint16_t Server::port() const { return impl_->listener->port(); }
std::string Server::base() const { return impl_->base(); }
std::string Server::pin() const { return impl_->cert ? impl_->cert->pin : ""; }
std::string Server::certificatePem() const { return impl_->cert ? impl_->cert->pem : ""; }

bool Server::knownScenario(const std::string& name) {
  for (const char* s : kScenarios)
    if (name == s) return true;
  return false;
}

// An unknown name is refused and leaves the scenario unchanged; a change applies from the next
// request read.
bool Server::setScenario(const std::string& scenario) {
  if (!knownScenario(scenario)) return false;
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->scenario = scenario;
  return true;
}

// A copy, taken under the mutex, in the order the requests were read.
std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

}  // namespace releasestandin
