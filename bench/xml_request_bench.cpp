// prepareXMLRequest over an 8 MiB import request, the largest the server may send.
#include <benchmark/benchmark.h>

#include <string>

#include "exchange/xml_jobs/xml_request.h"

namespace {

// Checking an 8 MiB import request before it goes to POHODA.
void BM_PrepareXMLRequest8MiB(benchmark::State& state) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>\r\n<dat:dataPack xmlns:dat=\"d\" id=\"1\">";
  const std::string tail = "</dat:dataPack>";
  for (int i = 0; doc.size() + tail.size() < (8u << 20) - 512; ++i)
    doc += "<dat:dataPackItem id=\"" + std::to_string(i) +
           "\"><adb:addressbook xmlns:adb=\"a\"><adb:name>\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2 &amp; spol.</adb:name>"
           "</adb:addressbook></dat:dataPackItem>\r\n";
  doc += tail;
  for (auto _ : state) {
    auto r = orvik::xmljob::prepareXMLRequest(doc, "C:\\w\\report.pdf");
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_PrepareXMLRequest8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
