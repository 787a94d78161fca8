// The session's costs: a request and its answer through a real session on
// loopback, and a message carrying 10 MiB of bytes encoded and decoded.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "identity/p256.h"
#include "session/client.h"
#include "standin/standin_server.h"

namespace {

void BM_EncodeMsg10MiB(benchmark::State& state) {
  orvik::Msg m;
  m.type = "proof";
  m.sig.assign(10u << 20, '\x5a');
  for (auto _ : state) benchmark::DoNotOptimize(orvik::encodeMsg(m));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.sig.size()));
}
BENCHMARK(BM_EncodeMsg10MiB)->Unit(benchmark::kMillisecond);

// A 10 MiB message that is mostly one base64 member, as a job's result or a
// file's bytes travel; the rate is of the message text.
void BM_DecodeMsg10MiB(benchmark::State& state) {
  orvik::Msg m;
  m.type = "proof";
  m.sig.assign(15u << 19, '\x5a');  // 7.5 MiB, 10 MiB as base64
  std::string text = orvik::encodeMsg(m);
  for (auto _ : state) benchmark::DoNotOptimize(orvik::decodeMsg(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeMsg10MiB)->Unit(benchmark::kMillisecond);

// The same bytes as an argument of a call, which the message keeps as text.
void BM_DecodeCallMsg10MiB(benchmark::State& state) {
  orvik::Msg m;
  m.type = "call";
  m.seq = 1;
  m.call = R"({"n":"WriteFile","a":["C:\\work\\data.xml",")" +
           orvik::base64Encode(std::string(15u << 19, '\x5a')) + "\"]}";
  std::string text = orvik::encodeMsg(m);
  for (auto _ : state) benchmark::DoNotOptimize(orvik::decodeMsg(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeCallMsg10MiB)->Unit(benchmark::kMillisecond);

// One `call` and its `reply` through the real client and stand-in server.
void BM_SessionRoundTrip(benchmark::State& state) {
  orvik::log::setSink([](std::string_view) {});
  standin::Server srv;
  auto key = orvik::SoftwareP256::generate();
  orvik::Client client;
  client.url = srv.url();
  client.version = "bench00";
  client.signer = key->get();
  orvik::CancelToken stop;
  std::thread loop([&] { client.run(stop); });
  srv.waitEvent("proof ok", std::chrono::seconds(10));
  std::int64_t seq = 0;
  for (auto _ : state) {
    orvik::Msg call;
    call.type = "call";
    call.seq = ++seq;
    call.call = R"({"n":"Nope","a":[]})";
    std::size_t from = srv.receivedCount();
    srv.send(call);
    auto got = srv.waitFor([&](const orvik::Msg& m) { return m.type == "reply" && m.seq == seq; },
                           std::chrono::seconds(10), from);
    if (!got) state.SkipWithError("no reply");
  }
  stop.cancel();
  loop.join();
}
BENCHMARK(BM_SessionRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor of the round trip: the same number of bytes each way between two
// threads over loopback TCP, with nothing but the sockets in between.
void BM_TcpPingPongFloor(benchmark::State& state) {
  const std::size_t ask = 64, answer = 96;  // about a call frame and its reply frame
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int server = ::accept(listener, nullptr, nullptr);
  for (int fd : {client, server}) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  auto readAll = [](int fd, char* p, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
  std::thread echo([&] {
    std::string in(ask, '\0'), out(answer, 'r');
    while (readAll(server, in.data(), ask)) ::send(server, out.data(), answer, 0);
  });
  std::string out(ask, 'c'), in(answer, '\0');
  for (auto _ : state) {
    ::send(client, out.data(), ask, 0);
    if (!readAll(client, in.data(), answer)) state.SkipWithError("echo ended");
  }
  ::shutdown(client, SHUT_RDWR);
  echo.join();
  ::close(client);
  ::close(server);
  ::close(listener);
}
BENCHMARK(BM_TcpPingPongFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
