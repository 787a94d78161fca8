// Decodes a 10 MiB session message that is mostly one base64 member, as a
// bytes field and as a call argument, and prints the rate of each by the
// thread's own processor time, which a loaded machine does not stretch.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/base64.h"
#include "session/msg.h"

namespace {

double threadSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto sec = [](const FILETIME& f) { return ((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7; };
  return sec(kernel) + sec(user);
}

void rate(const char* what, const std::string& text) {
  constexpr int kRounds = 10;
  double t0 = threadSeconds();
  for (int i = 0; i < kRounds; ++i) {
    auto m = orvik::decodeMsg(text);
    if (!m) {
      std::printf("%s: %s\n", what, m.error().message.c_str());
      return;
    }
  }
  double s = (threadSeconds() - t0) / kRounds;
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
