// Winsock's start-up and the sockets and address lists it hands out, owned
// by RAII.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>

#include "platform/win/scoped_handle.h"

namespace orvik::platform {

// WSAStartup is counted: each user holds its own start for as long as it
// needs sockets.
struct Winsock {
  bool ok = false;
  Winsock() {
    WSADATA data{};
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (ok) WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

struct AddrInfoFree {
  void operator()(ADDRINFOW* a) const { FreeAddrInfoW(a); }
};
using ScopedAddrInfo = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

struct SocketTraits {
  using Handle = SOCKET;
  static Handle invalid() { return INVALID_SOCKET; }
  static void close(Handle h) { closesocket(h); }
};
using ScopedSocket = ScopedGeneric<SocketTraits>;

}  // namespace orvik::platform
