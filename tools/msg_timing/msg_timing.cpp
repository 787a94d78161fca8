// Decodes a 10 MiB session message that is mostly one base64 member, as a
// bytes field and as a call argument, and prints the rate of each.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/base64.h"
#include "session/msg.h"

namespace {

void rate(const char* what, const std::string& text) {
  constexpr int kRounds = 10;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto m = orvik::decodeMsg(text);
    if (!m) {
      std::printf("%s: %s\n", what, m.error().message.c_str());
      return;
    }
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kRounds;
  std::printf("%-22s %6.1f MiB  %7.2f ms  %7.0f MB/s\n", what, text.size() / 1048576.0, s * 1e3, text.size() / s / 1e6);
}

}  // namespace

int main() {
  std::string bytes(15u << 19, '\x5a');  // 7.5 MiB, 10 MiB as base64
  orvik::Msg sig;
  sig.type = "proof";
  sig.sig = bytes;
  rate("bytes member", orvik::encodeMsg(sig));
  orvik::Msg call;
  call.type = "call";
  call.seq = 1;
  call.call = R"({"n":"WriteFile","a":["C:\\work\\data.xml",")" + orvik::base64Encode(bytes) + "\"]}";
  rate("call argument", orvik::encodeMsg(call));
  return 0;
}
