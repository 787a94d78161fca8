// Times the capture and the input operations where the Google Benchmark
// library does not exist (the Windows builds, run under Wine):
//   wine64 build/win64/tools/imitation/act_timing.exe [ROUNDS]
// A capture of the primary screen split into drawing (the DIB and BitBlt),
// conversion to RGBA and PNG encoding; a SendKeys of 100 events; a WaitCalm
// of a calm window of this process and one with a bound of 0. The
// conversion and encoding are also timed on the 1920x1080 test picture of
// the benchmarks, whatever the screen's size. Each figure is
// the mean over the rounds, wall time and this thread's CPU time.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "calls/png.h"
#include "desktop/bgra_image.h"
#include "desktop/input_calls.h"
#include "screen_picture.h"

namespace {

double cpuMs() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  auto ms = [](FILETIME f) { return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e4; };
  return ms(kernel) + ms(user);
}

void time(const char* name, int rounds, const std::function<void()>& f) {
  f();  // warm up
  double cpu0 = cpuMs();
  auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) f();
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("%-34s wall %8.2f ms   cpu %8.2f ms\n", name, wall / rounds, (cpuMs() - cpu0) / rounds);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  if (rounds <= 0) rounds = 20;
  auto& port = platform::capturePort();
  Rect screen{0, 0, port.systemMetric(0), port.systemMetric(1)};
  std::printf("screen %dx%d, %d rounds\n", screen.w(), screen.h(), rounds);

  time("draw (DIB + BitBlt)", rounds, [&] { port.grab(Win(), screen, [](const std::uint8_t*) {}); });
  time("draw + conversion", rounds, [&] {
    port.grab(Win(), screen, [&](const std::uint8_t* px) {
      Image im = desk::bgraImage(px, screen.w(), screen.h(), static_cast<size_t>(screen.w()) * 4);
      (void)im;
    });
  });
  Image shot = desk::capture().captureOrScreen(Win());
  time("PNG encoding", rounds, [&] { (void)encodePNG(shot); });
  time("CaptureOrScreen + encoding", rounds, [&] { (void)encodePNG(desk::capture().captureOrScreen(Win())); });

  // The 1920x1080 test picture as Windows would hand it over (BGRA).
  Image test = bench::screenPicture();
  for (size_t i = 0; i < test.pix.size(); i += 4) std::swap(test.pix[i], test.pix[i + 2]);
  time("1920x1080 conversion", rounds, [&] { (void)desk::bgraImage(test.pix.data(), 1920, 1080, 1920 * 4); });
  time("1920x1080 conversion + encoding", rounds,
       [&] { (void)encodePNG(desk::bgraImage(test.pix.data(), 1920, 1080, 1920 * 4)); });

  // 100 key-ups of Shift: harmless wherever the focus is.
  std::vector<KeybdInput> keys(100, KeybdInput{0x10, 0, 2});
  time("SendKeys of 100 events", rounds, [&] { desk::input().sendKeys(keys); });

  HWND w = CreateWindowExW(0, L"STATIC", L"klidné okno", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300, nullptr,
                           nullptr, nullptr, nullptr);
  std::set<std::uint32_t> self = {GetCurrentProcessId()};
  time("WaitCalm of a calm window", rounds, [&] { desk::input().waitCalm(self, 5000); });
  time("WaitCalm with a bound of 0", rounds, [&] { desk::input().waitCalm(self, 0); });
  DestroyWindow(w);
  return 0;
}
