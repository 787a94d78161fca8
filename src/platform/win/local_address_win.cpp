#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

#include "platform/win/scoped_socket.h"
#include "platform/win/text_win.h"
#include "platform/local_address.h"

namespace orvik::platform {
namespace {

std::optional<std::string> textOf(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!inet_ntop(AF_INET, &v4->sin_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    // An IPv4 address reached through a dual-stack socket reads as IPv4.
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      in_addr v4{};
      memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
      if (!inet_ntop(AF_INET, &v4, buf, sizeof buf)) return std::nullopt;
      return std::string(buf);
    }
    if (!inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf)) return std::nullopt;
    return std::string(buf);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> localAddressTowards(const std::string& host, std::uint16_t port) {
  if (host.empty()) return std::nullopt;
  Winsock ws;
  if (!ws.ok) return std::nullopt;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  std::wstring name = toWide(host), service = std::to_wstring(port);
  if (GetAddrInfoW(name.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  ScopedAddrInfo list(found);
  for (ADDRINFOW* a = list.get(); a; a = a->ai_next) {
    ScopedSocket s(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (!s) continue;
    if (connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) continue;
    sockaddr_storage local{};
    int len = sizeof local;
    if (getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    return textOf(local);
  }
  return std::nullopt;
}

}  // namespace orvik::platform
