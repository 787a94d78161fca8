// TPM attestation against the software TPM (swtpm): the load at a first
// start (the attestation key created, certified and kept) and at a later one
// (the kept key loaded and checked), and one credential activation. Most of
// the time is the software TPM's own work; a hardware TPM is slower still.
#include <benchmark/benchmark.h>

#include "../tests/identity/software_tpm.h"
#include "identity/tpm/attestation.h"
#include "standin/tpm_check.h"

namespace {

using orvik::testing::SoftwareTpm;

std::string benchFolder() { return SoftwareTpm::makeTemp("orvik-tpm-bench-"); }

void BM_TpmLoadNewKey(benchmark::State& state) {
  SoftwareTpm swtpm;
  if (!swtpm.error().empty()) return state.SkipWithError(swtpm.error().c_str());
  std::string dir = benchFolder();
  for (auto _ : state) {
    std::remove((dir + "/ak.blob").c_str());
    auto a = orvik::tpm::loadAttestation(dir, swtpm.opener());
    if (!a) return state.SkipWithError(a.error().message.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TpmLoadNewKey)->Unit(benchmark::kMillisecond);

void BM_TpmLoadKeptKey(benchmark::State& state) {
  SoftwareTpm swtpm;
  if (!swtpm.error().empty()) return state.SkipWithError(swtpm.error().c_str());
  std::string dir = benchFolder();
  if (!orvik::tpm::loadAttestation(dir, swtpm.opener())) return state.SkipWithError("first load");
  for (auto _ : state) {
    auto a = orvik::tpm::loadAttestation(dir, swtpm.opener());
    if (!a) return state.SkipWithError(a.error().message.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TpmLoadKeptKey)->Unit(benchmark::kMillisecond);

void BM_TpmActivateCredential(benchmark::State& state) {
  SoftwareTpm swtpm;
  if (!swtpm.error().empty()) return state.SkipWithError(swtpm.error().c_str());
  std::string dir = benchFolder();
  auto a = orvik::tpm::loadAttestation(dir, swtpm.opener());
  if (!a) return state.SkipWithError(a.error().message.c_str());
  orvik::Device d;
  (*a)->fill(d);
  auto attested = standin::checkTpmFields(d);
  if (!attested) return state.SkipWithError(attested.error().message.c_str());
  auto cred = standin::makeCredential(attested->ekSpki, attested->akName, "bench secret");
  for (auto _ : state) {
    auto secret = (*a)->open(*cred);
    if (!secret) return state.SkipWithError(secret.error().message.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TpmActivateCredential)->Unit(benchmark::kMillisecond);

}  // namespace
