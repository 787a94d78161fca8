// A stand-in for tbs.dll, for the Windows tests only: Wine's own TBS finds
// no TPM (0x8028400F). Placed beside the test program and preferred with
// WINEDLLOVERRIDES=tbs=n, it forwards every submitted command to a software
// TPM (swtpm's command port on 127.0.0.1), so the agent's real TBS calls
// reach a TPM.
//
// ORVIK_TBS_SWTPM_PORT names the port; without it, or when nothing listens
// there, no context is created (0x8028400F, as on a computer without TPM).
// ORVIK_TBS_RECORD names a file to which each call appends a line:
//   create version=<version> flags=<flags word>
//   submit code=0x<command code> locality=<l> priority=<p>
//   close
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr UINT32 kSuccess = 0;
constexpr UINT32 kBadParameter = 0x80284002;
constexpr UINT32 kInternalError = 0x80284001;
constexpr UINT32 kInsufficientBuffer = 0x80284005;
constexpr UINT32 kInvalidContext = 0x80284004;
constexpr UINT32 kTpmNotFound = 0x8028400F;

struct Context {
  SOCKET s = INVALID_SOCKET;
};

void record(const std::string& line) {
  const char* path = std::getenv("ORVIK_TBS_RECORD");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

bool sendAll(SOCKET s, const BYTE* p, UINT32 n) {
  while (n > 0) {
    int sent = send(s, reinterpret_cast<const char*>(p), static_cast<int>(n), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<UINT32>(sent);
  }
  return true;
}

bool recvAll(SOCKET s, BYTE* p, UINT32 n) {
  while (n > 0) {
    int got = recv(s, reinterpret_cast<char*>(p), static_cast<int>(n), 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<UINT32>(got);
  }
  return true;
}

}  // namespace

extern "C" {

__declspec(dllexport) UINT32 WINAPI Tbsi_Context_Create(const UINT32* params, void** context) {
  if (!params || !context) return kBadParameter;
  char line[96];
  std::snprintf(line, sizeof line, "create version=%u flags=%u", params[0], params[1]);
  record(line);
  // Only a TPM 2.0 context is served: version 2 with includeTpm20 set.
  if (params[0] != 2 || (params[1] & 4u) == 0) return kBadParameter;
  const char* port = std::getenv("ORVIK_TBS_SWTPM_PORT");
  if (!port || !*port) return kTpmNotFound;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kInternalError;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return kTpmNotFound;
  }
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  *context = new Context{s};
  return kSuccess;
}

__declspec(dllexport) UINT32 WINAPI Tbsip_Submit_Command(void* context, UINT32 locality, UINT32 priority,
                                                       const BYTE* command, UINT32 commandSize, BYTE* result,
                                                       UINT32* resultSize) {
  auto* c = static_cast<Context*>(context);
  if (!c) return kInvalidContext;
  if (!command || commandSize < 10 || !result || !resultSize) return kBadParameter;
  char line[96];
  std::snprintf(line, sizeof line, "submit code=0x%02X%02X%02X%02X locality=%u priority=%u", command[6], command[7],
                command[8], command[9], locality, priority);
  record(line);
  if (!sendAll(c->s, command, commandSize)) return kInternalError;
  BYTE head[10];
  if (!recvAll(c->s, head, sizeof head)) return kInternalError;
  UINT32 size = (UINT32(head[2]) << 24) | (UINT32(head[3]) << 16) | (UINT32(head[4]) << 8) | head[5];
  if (size < 10 || size > 65536) return kInternalError;
  std::string rest(size - 10, '\0');
  if (!recvAll(c->s, reinterpret_cast<BYTE*>(rest.data()), size - 10)) return kInternalError;
  if (size > *resultSize) return kInsufficientBuffer;
  std::memcpy(result, head, 10);
  std::memcpy(result + 10, rest.data(), rest.size());
  *resultSize = size;
  return kSuccess;
}

__declspec(dllexport) UINT32 WINAPI Tbsip_Context_Close(void* context) {
  auto* c = static_cast<Context*>(context);
  if (!c) return kInvalidContext;
  record("close");
  closesocket(c->s);
  delete c;
  WSACleanup();
  return kSuccess;
}

}  // extern "C"
