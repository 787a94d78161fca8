// Sealing and opening a 40 MiB API answer, beside OpenSSL's AES-256-CTR and
// HMAC-SHA256 over the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_envelope.h"

namespace {

// One 32-byte key serves every run here; 32 bytes is also the key length AES-256 takes in the
// OpenSSL comparison.
const std::string kKey(32, '\x5c');

// An answer of invoice rows up to 40 MiB.
const std::string& bigAnswer() {
  // Built once on first use and shared by all runs, so building 40 MiB of text is never timed.
  static const std::string answer = [] {
    std::string row = "<Invoice><DocumentNumber>2024000123</DocumentNumber><Text>Oprava \xC4\x8D"
                      "erpadla &amp; servis</Text><Amount Currency=\"CZK\">1210.00</Amount></Invoice>";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpResponse><status><request command=\"EXPFV1\" "
                      "requestId=\"ORQ0011223344556677\"/></status><data><Invoices>";
    const std::string tail = "</Invoices></data></mrpResponse>";
    int n = 0;
    // A row is added only while the answer, that row, the tail and 16 spare bytes stay under
    // kMRPAPIPlainMax, so the finished answer is under the limit mrpOpen is given below.
    while (out.size() + row.size() + tail.size() + 16 < orvik::kMRPAPIPlainMax) {
      out += row;
      // "<Invoice><DocumentNumber>" is 25 characters, so this overwrites the 10 digits of the row
      // just added with 2024000000 + n; the first row becomes 2024000001 and the second
      // 2024000002, so no two rows are the same.
      out.replace(out.size() - row.size() + 25, 10, std::to_string(2024000000 + ++n));
    }
    return out + tail;
  }();
  return answer;
}

void BM_MRPSeal40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  // mrpVarKey() is called inside the loop, so its cost is counted in every seal.
  for (auto _ : state) benchmark::DoNotOptimize(orvik::mrpSeal(kKey, plain, orvik::mrpVarKey()));
  // Bytes are counted from the plaintext, so the rate compares directly with the CTR, HMAC and
  // OpenSSL runs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_MRPSeal40MiB)->Unit(benchmark::kMillisecond);

void BM_MRPOpen40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  // Sealed once before timing, so only opening is measured.
  const std::string sealed = orvik::mrpSeal(kKey, plain, orvik::mrpVarKey());
  for (auto _ : state) {
    auto r = orvik::mrpOpen(kKey, sealed, orvik::kMRPAPIPlainMax);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
  // The envelope's size is reported beside the plaintext rate.
  state.counters["sealed_bytes"] = static_cast<double>(sealed.size());
}
BENCHMARK(BM_MRPOpen40MiB)->Unit(benchmark::kMillisecond);

void BM_MRPCTR40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  // A fixed variable key, unlike the seal run, so only the counter-mode pass is timed.
  const std::string varKey(32, '\x01');
  for (auto _ : state) benchmark::DoNotOptimize(orvik::mrpCTR(kKey, varKey, plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_MRPCTR40MiB)->Unit(benchmark::kMillisecond);

void BM_MRPHMAC40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(orvik::mrpAPIMAC(kKey, "", plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_MRPHMAC40MiB)->Unit(benchmark::kMillisecond);

void BM_OpenSSLAESCTR40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  const std::string iv(16, '\x02');
  // The output buffer is allocated once; counter mode writes exactly as many bytes as it reads.
  std::string out(plain.size(), '\0');
  for (auto _ : state) {
    // The context is created and freed in every round, so its setup is timed like the per-call
    // work of the orvik runs.
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    int n = 0;
    // One update pass covers the whole 40 MiB, which fits in the int length OpenSSL takes.
    EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(c);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_OpenSSLAESCTR40MiB)->Unit(benchmark::kMillisecond);

void BM_OpenSSLHMAC40MiB(benchmark::State& state) {
  const std::string& plain = bigAnswer();
  // Holds the 32-byte SHA-256 digest.
  unsigned char md[32];
  unsigned n = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(plain.data()),
         plain.size(), md, &n);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_OpenSSLHMAC40MiB)->Unit(benchmark::kMillisecond);

}  // namespace
