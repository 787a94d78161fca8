// The part of a screen capture that is ours: the drawn bitmap turned into
// RGBA and written as PNG, for a 1920x1080 screen.
#include <benchmark/benchmark.h>

#include "calls/png.h"
#include "desktop/bgra_image.h"
#include "screen_picture.h"

namespace orvik {
namespace {

// The screen picture as Windows would hand it over: BGRA.
const std::vector<std::uint8_t>& screenBGRA() {
  static const std::vector<std::uint8_t> px = [] {
    Image im = bench::screenPicture();
    for (size_t i = 0; i < im.pix.size(); i += 4) std::swap(im.pix[i], im.pix[i + 2]);
    return std::vector<std::uint8_t>(im.pix.begin(), im.pix.end());
  }();
  return px;
}

void BM_CaptureConversion(benchmark::State& state) {
  const auto& px = screenBGRA();
  for (auto _ : state) benchmark::DoNotOptimize(desk::bgraImage(px.data(), 1920, 1080, 1920 * 4));
  state.counters["MP/s"] = benchmark::Counter(1920.0 * 1080 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CaptureConversion)->Unit(benchmark::kMillisecond);

void BM_CaptureConversionAndEncoding(benchmark::State& state) {
  const auto& px = screenBGRA();
  for (auto _ : state) benchmark::DoNotOptimize(encodePNG(desk::bgraImage(px.data(), 1920, 1080, 1920 * 4)));
  state.counters["MP/s"] = benchmark::Counter(1920.0 * 1080 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CaptureConversionAndEncoding)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
