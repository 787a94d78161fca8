// The leak test and the rebuilt result file over a 40 MiB export.
#include <benchmark/benchmark.h>

#include <string>

#include "exchange/mrp/mrp_leaks.h"

namespace {

const std::string kPassword = "Zna\xC4\x8Dka&\"heslo";

// Invoices up to 40 MiB, with character references and CDATA on the way.
std::string bigExport() {
  std::string row = "<Invoice><DocumentNumber>2024000123</DocumentNumber><Text>Oprava &#x10D;erpadla &amp; "
                    "servis</Text><Note><![CDATA[a < b]]></Note><Amount Currency=\"CZK\">1210.00</Amount></Invoice>";
  std::string out = "<MRPKSData><IssuedInvoices>";
  while (out.size() + row.size() + 40 < 41943040) out += row;
  return out + "</IssuedInvoices></MRPKSData>";
}

void BM_MRPLeaks40MiB(benchmark::State& state) {
  std::string data = bigExport();
  for (auto _ : state) benchmark::DoNotOptimize(orvik::mrpLeaks(data, kPassword));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_MRPLeaks40MiB)->Unit(benchmark::kMillisecond);

void BM_MRPCleanResult40MiB(benchmark::State& state) {
  std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo><UserPwd>x"
                     "</UserPwd></ConnectionInfo><CommandList><Command><CommandCode>EXPFAKVY</CommandCode><Results>"
                     "<Result>1</Result><Message>Hotovo</Message><MessageDetail/><Count>1</Count><Data>" +
                     bigExport() + "</Data></Results></Command></CommandList></MRPKSCmdLineData>";
  // The file is handed over as the job hands over what it read; the copy
  // for the next round goes into the memory the last result gave back.
  std::string work;
  for (auto _ : state) {
    state.PauseTiming();
    work.assign(file);
    state.ResumeTiming();
    auto r = orvik::mrpCleanResult(std::move(work), kPassword, "EXPFAKVY");
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
    work = std::move(r->file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_MRPCleanResult40MiB)->Unit(benchmark::kMillisecond);

}  // namespace
