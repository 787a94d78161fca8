// The cost of the road of a call, and of the pictures that travel on it.
#include <benchmark/benchmark.h>

#include "calls/dispatch.h"
#include "calls/executor.h"
#include "calls/png.h"
#include "screen_picture.h"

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

const Image& screenPicture() {
  static const Image im = bench::screenPicture();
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
