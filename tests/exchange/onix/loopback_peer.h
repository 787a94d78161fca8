// A small HTTP peer on 127.0.0.1 for the exchange tests of both builds: each
// connection gets one canned reply (an empty one closes the connection once
// the request is read), and every request is kept as received.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvik::testing_support {

// Listens on a system-chosen loopback port and serves one connection at a time on a background
// thread; the one reply string is sent to every connection.
class LoopbackPeer {
 public:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNone = INVALID_SOCKET;
  static void closeSocket(Socket s) { ::closesocket(s); }
  static constexpr int kBoth = SD_BOTH;
#else
  using Socket = int;
  static constexpr Socket kNone = -1;
  static void closeSocket(Socket s) { ::close(s); }
  static constexpr int kBoth = SHUT_RDWR;
#endif

  // The port is known once the constructor returns; port() just returns it.
  explicit LoopbackPeer(std::string reply) : reply_(std::move(reply)) {
#ifdef _WIN32
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is left 0 by the zero initialisation, so bind takes any free port and getsockname
    // below reads which one.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set first; shutdown and close make the blocked accept fail, so serve returns and join
  // can finish.
  ~LoopbackPeer() {
    stop_ = true;
    ::shutdown(fd_, kBoth);
    closeSocket(fd_);
    thread_.join();
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Returns a copy under the mutex, since the serve thread appends concurrently.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      Socket c = ::accept(fd_, nullptr, nullptr);
      // A failed accept ends the loop; this is how the destructor stops the thread.
      if (c == kNone) return;
      std::string in = readRequest(c);
      {
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(in);
      }
      // With an empty reply the connection is closed right after the request is read, which a
      // client sees as a lost connection after sending.
      if (!reply_.empty()) ::send(c, reply_.data(), static_cast<int>(reply_.size()), 0);
      ::shutdown(c, kBoth);
      closeSocket(c);
    }
  }

  // The head and as much body as Content-Length announces (in any case).
  static std::string readRequest(Socket c) {
    std::string in;
    char buf[4096];
    for (;;) {
      // The head ends at the first blank line; until it is seen, more is read.
      size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t want = 0;
        // Only the head is lowercased, so header names match in any case while the body stays as
        // sent.
        std::string lower = in.substr(0, head);
        for (char& ch : lower)
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        // 17 is the length of "\r\ncontent-length:"; requiring the leading CRLF keeps the match on
        // a header line start. For "Content-Length: 12" stoul skips the space and want becomes 12.
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) want = std::stoul(in.substr(at + 17));
        // Returns once the head, its four-byte terminator and want body bytes are in; without
        // Content-Length want stays 0.
        if (in.size() >= head + 4 + want) return in;
      }
      int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
      // The client closing or an error returns whatever was read so far.
      if (n <= 0) return in;
      in.append(buf, static_cast<size_t>(n));
    }
  }

  std::string reply_;
  Socket fd_ = kNone;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvik::testing_support
