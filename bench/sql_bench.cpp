// The query rule on large statements: a SELECT of 1 MiB with many literals,
// bracketed names and words, allowed (the whole text is read), and the
// same with a keyword at its end.
#include <benchmark/benchmark.h>

#include <string>

#include "policy/db_policy.h"

namespace orvik {
namespace {

std::string bigQuery() {
  std::string q = "SELECT a.ID, [Firma Name], `Kod` FROM Adresar a WHERE a.ID IN (";
  int i = 0;
  while (q.size() < (size_t(1) << 20) - 64) {
    q += std::to_string(i) + ", 'it''s text " + std::to_string(i) + " delete ;--', [col " + std::to_string(i) + "], ";
    ++i;
  }
  q += "0) ORDER BY a.ID";
  return q;
}

void BM_CheckSQL1MiB(benchmark::State& state) {
  const std::string q = bigQuery();
  for (auto _ : state) benchmark::DoNotOptimize(policy::checkSQL(q, state.range(0) != 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(q.size()));
}
BENCHMARK(BM_CheckSQL1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CheckSQL1MiBRefused(benchmark::State& state) {
  const std::string q = bigQuery() + " FOR UPDATE";
  for (auto _ : state) benchmark::DoNotOptimize(policy::checkSQL(q, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(q.size()));
}
BENCHMARK(BM_CheckSQL1MiBRefused)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvik
