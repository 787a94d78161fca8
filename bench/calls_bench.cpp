// The cost of the road of a call, and of the pictures that travel on it.
#include <benchmark/benchmark.h>

#include "calls/dispatch.h"
#include "calls/executor.h"
#include "calls/png.h"

namespace orvik {
namespace {

CallTable nopTable() {
  CallTable t;
  t.add("Nop", [](Win h) { return h.h != 0; });
  return t;
}

// A trivial call decoded, dispatched and encoded on the calling thread.
void BM_CallDispatch(benchmark::State& state) {
  CallTable t = nopTable();
  Dispatcher d(t);
  CallGuard allow = [](const GuardQuery&) -> std::optional<std::string> { return std::nullopt; };
  for (auto _ : state) benchmark::DoNotOptimize(encodeReply(d.dispatchJSON(R"({"n":"Nop","a":[1234]})", allow)));
}
BENCHMARK(BM_CallDispatch);

// The same through the executor's thread, as the session sends it.
void BM_CallThroughExecutor(benchmark::State& state) {
  Executor ex(nopTable());
  CallGuard allow = [](const GuardQuery&) -> std::optional<std::string> { return std::nullopt; };
  for (auto _ : state) benchmark::DoNotOptimize(ex.doJSON(R"({"n":"Nop","a":[1234]})", allow));
}
BENCHMARK(BM_CallThroughExecutor)->UseRealTime();

// A 1920x1080 picture shaped like an accounting program's screen: flat
// panels, a grid of table rows, lines of "text" and a gradient title bar.
const Image& screenPicture() {
  static const Image im = [] {
    Image p = Image::blank(1920, 1080);
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        std::uint8_t* px = &p.pix[(static_cast<size_t>(y) * 1920 + x) * 4];
        std::uint8_t r = 240, g = 240, b = 240;
        if (y < 30) {
          r = static_cast<std::uint8_t>(x * 255 / 1920);
          g = 90;
          b = 160;
        } else if (x < 250) {
          r = 225, g = 230, b = 238;
        } else if ((y - 30) % 22 == 0 || (x - 250) % 160 == 0) {
          r = g = b = 200;
        } else if ((y - 30) % 22 > 6 && (y - 30) % 22 < 16 && (x * 7 + y * 3) % 11 < 4 && (x / 40 + y / 22) % 3) {
          r = g = b = 30;  // glyph strokes
        } else if (((y - 30) / 22) % 2) {
          r = 250, g = 250, b = 255;
        }
        px[0] = r;
        px[1] = g;
        px[2] = b;
        px[3] = 255;
      }
    }
    return p;
  }();
  return im;
}

void BM_EncodePNGZlib(benchmark::State& state) {
  const Image& im = screenPicture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = encodePNGZlib(im);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePNGZlib)->Unit(benchmark::kMillisecond);

void BM_EncodePNGStb(benchmark::State& state) {
  const Image& im = screenPicture();
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = encodePNGStb(im);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePNGStb)->Unit(benchmark::kMillisecond);

void BM_DecodePNG(benchmark::State& state) {
  std::string png = *encodePNG(screenPicture());
  for (auto _ : state) benchmark::DoNotOptimize(decodePNG(png));
}
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
