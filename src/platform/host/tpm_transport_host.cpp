// The software TPM (swtpm in socket mode) on a loopback port: its command
// channel carries each command and its response as the bare TPM bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "platform/tpm_transport.h"

namespace orvik::platform {
namespace {

// Owns one connected socket to the software TPM and closes it on destruction. Copying is deleted,
// so two objects never close the same descriptor.
class SocketTpm final : public TpmTransport {
 public:
  explicit SocketTpm(int fd) : fd_(fd) {}
  ~SocketTpm() override { ::close(fd_); }
  SocketTpm(const SocketTpm&) = delete;
  SocketTpm& operator=(const SocketTpm&) = delete;

  // Sends the whole command, then reads the 10-byte response header and then the rest. Bytes 2 to
  // 5 of the header hold the response's total size, big-endian and counting the header. Example:
  // size bytes 00 00 00 2A give 42, so 32 more bytes follow.
  Result<std::string> submit(std::string_view command) override {
    size_t sent = 0;
    while (sent < command.size()) {
      // MSG_NOSIGNAL makes a vanished peer come back as an error instead of raising SIGPIPE.
      ssize_t n = ::send(fd_, command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(fmt("TPM send: %s", std::strerror(errno)));
      sent += static_cast<size_t>(n);
    }
    std::string head(10, '\0');
    if (auto st = readAll(head.data(), head.size()); !st) return st.error();
    std::uint32_t size = 0;
    for (int i = 2; i < 6; ++i) size = (size << 8) | static_cast<unsigned char>(head[i]);
    if (size < 10 || size > kMaxTpmResponse) return fail(fmt("TPM response size %d", size));
    std::string resp = head;
    resp.resize(size);
    if (auto st = readAll(resp.data() + 10, size - 10); !st) return st.error();
    return resp;
  }

 private:
  // Keeps receiving until n bytes have arrived. If the peer closes first, that is an error.
  Status readAll(char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(fmt("TPM receive: %s", std::strerror(errno)));
      if (got == 0) return fail("TPM receive: the connection closed");
      p += got;
      n -= static_cast<size_t>(got);
    }
    return {};
  }

  int fd_;
};

}  // namespace

Result<std::unique_ptr<TpmTransport>> connectSoftwareTpm(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt("TPM socket: %s", std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    return fail(fmt("TPM connect 127.0.0.1:%d: %s", port, std::strerror(e)));
  }
  // No Nagle delay, so each small command goes out at once. A failure to set this is ignored.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::unique_ptr<TpmTransport>(new SocketTpm(fd));
}

Result<std::unique_ptr<TpmTransport>> openTpm() {
  const char* port = std::getenv("ORVIK_SWTPM_PORT");
  if (!port || !*port) return fail("no TPM");
  char* end = nullptr;
  long n = std::strtol(port, &end, 10);
  if (*end != '\0' || n <= 0 || n > 65535) return fail("no TPM");
  return connectSoftwareTpm(static_cast<std::uint16_t>(n));
}

}  // namespace orvik::platform
