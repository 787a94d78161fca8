/*
 * Finds the local IP address this machine would use to reach a given host and port, as text. Each
 * resolved address gets a datagram socket that is connected, which on UDP sends nothing but makes
 * the kernel pick a route and a source address; getsockname reads that address back and textOf
 * formats it. The first address that passes all three steps decides the answer. An empty host, a
 * failed lookup or no address getting through gives an empty result.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/local_address.h"

namespace orvik::platform {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> textOf(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    // An IPv4 address reached through a dual-stack socket reads as IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
      if (!::inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
      return std::string(buf);
    }
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> localAddressTowards(const std::string& host, std::uint16_t port) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // The port goes in as its decimal text, and AI_NUMERICSERV stops any service-name lookup.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    Socket s{::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol)};
    if (s.fd < 0) continue;
    if (::connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) continue;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    return textOf(local);
  }
  return std::nullopt;
}

}  // namespace orvik::platform
