// The XML reader over a 32 MiB MRP-K/S result file, next to expat on the
// same bytes (both read every token; expat with empty handlers).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "text/cp1250.h"
#include "exchange/mrp/mrp.h"
#include "exchange/xml.h"

namespace {

// Built once on first use and shared by the four readers, so generating 32 MiB is not timed.
const std::string& resultFile() {
  static const std::string doc = [] {
    std::string d =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><CommandList><Command>"
        "<CommandCode>EXPFAKVY</CommandCode><Results><Result>1</Result><Message>OK</Message><Count>0</Count>"
        "<Data><IssuedInvoices>\r\n";
    const std::string tail = "</IssuedInvoices></Data></Results></Command></CommandList></MRPKSCmdLineData>\r\n";
    // Rows are added until fewer than 2048 bytes plus the tail remain below 32 MiB; i goes into
    // each row's numbers so rows differ.
    for (int i = 0; d.size() + tail.size() < (32u << 20) - 2048; ++i) {
      std::string n = std::to_string(i);
      // Each row mixes CRLF whitespace text, nested elements, an attribute, entity references,
      // multi-byte UTF-8 and CDATA, so every kind of token is read.
      d += "  <Invoice>\r\n    <DocumentNumber>2024" + n + "</DocumentNumber>\r\n    <UUID>6f1c2a" + n +
           "-0b7e-4c55-9d1e-3a7f</UUID>\r\n    <IssueDate>2024-03-15</IssueDate>\r\n"
           "    <Company><CompanyId>3671" + n + "</CompanyId><Name>\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88, s.r.o. &amp; spol.</Name>"
           "<City>\xC4\xBDubochn\xC3\xA1</City></Company>\r\n"
           "    <Items><Item RowType=\"1\"><Description>Polo\xC5\xBEka \xC4\x8D. " + n +
           " &lt;servis&gt;</Description><Quantity>1.000</Quantity><UnitPrice>1250.50</UnitPrice></Item></Items>\r\n"
           "    <Note><![CDATA[pozn\xC3\xA1mka <b>]]></Note>\r\n  </Invoice>\r\n";
    }
    return d + tail;
  }();
  return doc;
}

void BM_OrvikXmlReader(benchmark::State& state) {
  const std::string& doc = resultFile();
  // Accumulates over all rounds; passing it to DoNotOptimize keeps the token loop from being
  // removed.
  size_t tokens = 0;
  for (auto _ : state) {
    orvik::xml::Reader r(doc);
    for (;;) {
      // An error ends the run; a false value means the document is finished and a true one that a
      // token was read.
      auto more = r.next();
      if (!more) {
        state.SkipWithError(more.error().message.c_str());
        return;
      }
      if (!*more) break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_OrvikXmlReader)->Unit(benchmark::kMillisecond);

// Empty handlers make expat deliver every element and text run while doing no work with them.
void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noText(void*, const XML_Char*, int) {}

void BM_Expat(benchmark::State& state) {
  const std::string& doc = resultFile();
  for (auto _ : state) {
    // A new parser in each round, as the orvik reader is built anew in each round.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, noStart, noEnd);
    XML_SetCharacterDataHandler(p, noText);
    // The whole document goes in one call marked final, its size fitting the int expat takes.
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
      XML_ParserFree(p);
      return;
    }
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);

// The whole result-file reading: tree of the first element, raw Data.
void BM_ParseMRPResult(benchmark::State& state) {
  const std::string& doc = resultFile();
  for (auto _ : state) {
    // Parses the file for the EXPFAKVY command; the data size is kept so the result is used.
    auto r = orvik::parseMRPResult(doc, "EXPFAKVY");
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseMRPResult)->Unit(benchmark::kMillisecond);

// A Windows-1250 result file: decoding first, then reading.
void BM_ParseMRPResultCp1250(benchmark::State& state) {
  // Copies the UTF-8 file, puts windows-1250 in place of UTF-8 in the declaration, the first place
  // that name appears, and encodes the text to Windows-1250, once for all runs.
  static const std::string doc = [] {
    std::string d = resultFile();
    d.replace(d.find("UTF-8"), 5, "windows-1250");
    return *orvik::cp1250Encode(d);
  }();
  for (auto _ : state) {
    auto r = orvik::parseMRPResult(doc, "EXPFAKVY");
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data.size());
  }
  // The rate is of the Windows-1250 bytes, which can be fewer than the UTF-8 file's for the same
  // text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseMRPResultCp1250)->Unit(benchmark::kMillisecond);

}  // namespace
