// The part of the HTTP stand-in servers that is the same for all of them:
// a listener on 127.0.0.1 that serves each connection on a thread of its
// own and cuts every open connection when it stops, the reading of one
// request, and a self-signed certificate for "localhost".
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "standin_http/standin_request.h"

namespace standinhttp {

using tcp = boost::asio::ip::tcp;

class Listener {
 public:
  // Called on the connection's own thread; the socket closes once it returns.
  using Serve = std::function<void(tcp::socket&)>;

  // Listens on 127.0.0.1:port (0: a free port) and takes connections at once,
  // so whatever serve uses must exist before.
  Listener(std::uint16_t port, Serve serve);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const;

  // Returns after `limit`, or sooner once the listener stops: an answer held
  // back on purpose must not keep a test's end waiting.
  void hold(std::chrono::seconds limit);

  // Takes no more connections, cuts the open ones and waits for their threads.
  // Callers stop before they destroy what serve uses.
  void stop();

 private:
  void acceptLoop();

  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  Serve serve_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int connections_ = 0;
  std::set<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// Reads one request with a body of up to 64 MiB; nothing when the client
// went or sent no valid request.
std::optional<Request> readRequest(tcp::socket& sock);
std::optional<Request> readRequest(boost::asio::ssl::stream<tcp::socket&>& stream);

// A self-signed certificate for "localhost" and 127.0.0.1 with a new RSA key,
// valid from an hour ago for 30 days.
struct SelfSignedCert {
  std::unique_ptr<boost::asio::ssl::context> ctx;  // a TLS server context serving it
  std::string pin;                                 // SHA-256 of the DER form, lower-case hex
  std::string pem;

  explicit SelfSignedCert(long serial);
};

}  // namespace standinhttp
