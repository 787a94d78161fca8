/*
 * Learns a server's leaf certificate by opening a TCP connection and running a TLS client
 * handshake over it through Schannel, with no application data. tlsServerLeaf builds a Connection
 * whose every socket wait counts against one deadline and dials. handshake then acquires
 * credentials and calls InitializeSecurityContextW in a loop, sending each token Schannel yields
 * and receiving more bytes whenever it asks. After SEC_E_OK it queries the remote certificate and
 * returns its DER bytes, while small RAII wrappers release the credential, context, token and
 * certificate on every return path.
 */
#define SECURITY_WIN32
// Declares the newer credential form (SCH_CREDENTIALS).
#define SCHANNEL_USE_BLACKLISTS
#include "platform/win/tls_leaf_win.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>

#include "base/format.h"
#include "platform/win/scoped_socket.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

using clock = std::chrono::steady_clock;

// Handshake messages larger than this are not a server's first flights.
constexpr std::size_t kMaxHandshake = 1u << 20;

class Credentials {
 public:
  // Starts invalid, so the destructor frees the handle only if acquire filled it in; copying is
  // deleted so it is freed once.
  Credentials() { SecInvalidateHandle(&h_); }
  ~Credentials() {
    if (SecIsValidHandle(&h_)) FreeCredentialsHandle(&h_);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  CredHandle* get() { return &h_; }

 private:
  CredHandle h_;
};

class SecurityContext {
 public:
  // valid() stays false until the first InitializeSecurityContextW call creates the context, which
  // is how handshake tells its first call from the rest.
  SecurityContext() { SecInvalidateHandle(&h_); }
  ~SecurityContext() {
    if (SecIsValidHandle(&h_)) DeleteSecurityContext(&h_);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;
  CtxtHandle* get() { return &h_; }
  bool valid() const { return SecIsValidHandle(&h_); }

 private:
  CtxtHandle h_;
};

// A token Schannel allocated for us.
struct ContextBuffer {
  void* p = nullptr;
  ~ContextBuffer() {
    if (p) FreeContextBuffer(p);
  }
};

struct CertContext {
  PCCERT_CONTEXT p = nullptr;
  ~CertContext() {
    if (p) CertFreeCertificateContext(p);
  }
};

std::string statusText(SECURITY_STATUS st) {
  return fmt("%v (0x%08X)", errorText(static_cast<unsigned long>(st)), static_cast<unsigned long>(st));
}

// Schannel checks nothing about the certificate: the caller judges it.
constexpr DWORD kCredFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

// The newer credential form allows TLS 1.3 where Windows has it; systems and
// Wine versions without it take the older form, limited to TLS 1.2.
Result<void> acquire(Credentials& cred) {
  TLS_PARAMETERS tls{};
  // This field disables protocols: the complement of the TLS 1.2 and 1.3 client bits turns off
  // every other version, so only those two remain.
  tls.grbitDisabledProtocols = static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS fresh{};
  fresh.dwVersion = SCH_CREDENTIALS_VERSION;
  fresh.dwFlags = kCredFlags;
  fresh.cTlsParameters = 1;
  fresh.pTlsParameters = &tls;
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS st = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &fresh, nullptr,
                                                 nullptr, cred.get(), nullptr);
  if (st == SEC_E_OK) return {};
  // Reached only when the newer form is refused; the first status is dropped and only this
  // attempt's failure is reported.
  SCHANNEL_CRED old{};
  old.dwVersion = SCHANNEL_CRED_VERSION;
  old.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  old.dwFlags = kCredFlags;
  st = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &old, nullptr, nullptr, cred.get(),
                                 nullptr);
  if (st != SEC_E_OK) return fail("tls credentials: " + statusText(st));
  return {};
}

class Connection {
 public:
  explicit Connection(clock::time_point until) : until_(until) {}

  // Tries each resolved address in order and keeps the first socket that connects; last holds the
  // most recent failure reason, or "no address" if the list was empty.
  Result<void> dial(const std::string& host, std::uint16_t port) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* found = nullptr;
    std::wstring name = toWide(host), service = std::to_wstring(port);
    if (int rc = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &found); rc != 0)
      return fail("resolve: " + errorText(static_cast<unsigned long>(rc)));
    ScopedAddrInfo list(found);
    std::string last = "no address";
    for (ADDRINFOW* a = list.get(); a; a = a->ai_next) {
      ScopedSocket s(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
      if (!s) {
        last = errorText(static_cast<unsigned long>(WSAGetLastError()));
        continue;
      }
      u_long nonBlocking = 1;
      // Non-blocking, so connect, send and recv return WSAEWOULDBLOCK rather than block, and wait
      // bounds each pause by the deadline.
      ioctlsocket(s.get(), FIONBIO, &nonBlocking);
      if (connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
          WSAGetLastError() != WSAEWOULDBLOCK) {
        last = errorText(static_cast<unsigned long>(WSAGetLastError()));
        continue;
      }
      if (!wait(s.get(), true)) {
        last = "timed out";
        continue;
      }
      int err = 0, len = sizeof err;
      // select reports both a finished and a failed connect, so SO_ERROR decides: 0 means
      // connected.
      getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      if (err != 0) {
        last = errorText(static_cast<unsigned long>(err));
        continue;
      }
      sock_ = std::move(s);
      return {};
    }
    return fail("connect: " + last);
  }

  Result<void> sendAll(const char* data, std::size_t size) {
    while (size > 0) {
      // At most 64 KiB per call so the length fits send's int; a partial send advances data and
      // loops.
      int n = send(sock_.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)), 0);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK) return fail("send: " + errorText(static_cast<unsigned long>(WSAGetLastError())));
      if (!wait(sock_.get(), true)) return fail("send: timed out");
    }
    return {};
  }

  // Appends what the server sends next.
  Result<void> receive(std::string& into) {
    char buf[16 * 1024];
    for (;;) {
      // Returns after the first chunk that arrives, however small; handshake calls again if
      // Schannel still needs more.
      int n = recv(sock_.get(), buf, static_cast<int>(sizeof buf), 0);
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
        return {};
      }
      if (n == 0) return fail("the server closed the connection during the handshake");
      if (WSAGetLastError() != WSAEWOULDBLOCK) return fail("receive: " + errorText(static_cast<unsigned long>(WSAGetLastError())));
      if (!wait(sock_.get(), false)) return fail("the handshake timed out");
    }
  }

 private:
  bool wait(SOCKET s, bool forWrite) const {
    // Time left to the deadline: 2500 ms becomes a timeval of 2 s and 500000 µs; none left counts
    // as a timeout.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - clock::now()).count();
    if (ms <= 0) return false;
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    // Watches the socket for reading or for writing, as asked, plus its error set; a return of 0
    // (timeout) or SOCKET_ERROR gives false.
    int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    // A failed connect shows in the error set; SO_ERROR then tells why.
    return n > 0;
  }

  clock::time_point until_;
  ScopedSocket sock_;
};

Result<std::string> handshake(Connection& conn, const std::string& host) {
  Credentials cred;
  if (auto ok = acquire(cred); !ok) return ok.error();
  SecurityContext ctx;
  std::wstring target = toWide(host);
  const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
  std::string in;  // received and not yet taken by Schannel
  for (;;) {
    // The second buffer is left empty for Schannel to mark as SECBUFFER_EXTRA with the count of
    // trailing bytes it did not consume.
    SecBuffer inBufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
    SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
    ULONG got = 0;
    // The first call passes no context and no input: it creates the context in ctx and produces
    // the opening token.
    const bool first = !ctx.valid();
    SECURITY_STATUS st = InitializeSecurityContextW(cred.get(), first ? nullptr : ctx.get(), target.data(), want, 0,
                                                    0, first ? nullptr : &inDesc, 0, ctx.get(), &outDesc, &got,
                                                    nullptr);
    // Owns the token Schannel allocated under ISC_REQ_ALLOCATE_MEMORY, freeing it at the end of
    // this pass or on any early return.
    ContextBuffer token{outBuf.pvBuffer};
    // A record is only partly here: read more, append it to in, and retry with the same bytes;
    // more than kMaxHandshake unconsumed bytes ends the handshake.
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (in.size() > kMaxHandshake) return fail("the handshake is too large");
      if (auto ok = conn.receive(in); !ok) return ok.error();
      continue;
    }
    if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS)
      return fail("handshake: " + statusText(st));
    if (outBuf.pvBuffer && outBuf.cbBuffer > 0) {
      if (auto ok = conn.sendAll(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer); !ok) return ok.error();
    }
    if (!first) {
      // Keeps only the unconsumed tail: with 5000 bytes in and an extra count of 300, the first
      // 4700 go; without an extra buffer everything was consumed.
      if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0 && inBufs[1].cbBuffer <= in.size())
        in.erase(0, in.size() - inBufs[1].cbBuffer);
      else
        in.clear();
    }
    if (st == SEC_E_OK) break;
    // The server asked for a client certificate: go on without one.
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) continue;
    // Leftover bytes go straight into the next call; only an empty buffer needs a read first.
    if (in.empty()) {
      if (auto ok = conn.receive(in); !ok) return ok.error();
    }
  }
  CertContext leaf;
  // leaf.p receives a certificate context that CertContext frees after its DER bytes are copied
  // out.
  SECURITY_STATUS st = QueryContextAttributesW(ctx.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.p);
  if (st != SEC_E_OK || !leaf.p) return fail("no certificate");
  return std::string(reinterpret_cast<const char*>(leaf.p->pbCertEncoded), leaf.p->cbCertEncoded);
}

}  // namespace

Result<std::string> tlsServerLeaf(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  Winsock ws;
  if (!ws.ok) return fail("winsock: " + errorText(static_cast<unsigned long>(WSAGetLastError())));
  // The deadline is fixed once here, so the connect waits and the handshake waits all draw on the
  // same limit.
  Connection conn(clock::now() + limit);
  if (auto ok = conn.dial(host, port); !ok) return ok.error();
  return handshake(conn, host);
}

}  // namespace orvik::platform
