// What a journal line costs the session: adding one (queued for the writer
// thread) beside the floor of only formatting the same line into a string,
// and the line of a call built from its JSON arguments.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "calls/json_ref.h"
#include "journal/call_lines.h"
#include "journal/journal.h"

namespace {

using namespace orvik;

journal::Entry callLine() {
  journal::Entry e;
  e.kind = journal::kCall;
  e.name = "ReadFile";
  e.target = "C:\\Users\\Public\\Documents\\STORMWARE\\POHODA\\Data\\StwPh_12345678_2025.mdb";
  e.outcome = journal::kRan;
  e.micros = 1234;
  return e;
}

std::filesystem::path benchFolder() {
  auto dir = std::filesystem::temp_directory_path() / "orvik-journal-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The floor: the same line formatted into a string, no queue, no file.
void BM_JournalFormatOnly(benchmark::State& state) {
  journal::Entry e = callLine();
  e.atMs = 1'765'860'601'123;
  e.program = "pohoda";
  for (auto _ : state) {
    std::string line = journal::formatLine(e);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_JournalFormatOnly);

// Bursts of calls: each adds its line while the writer thread appends the
// lines before it to the file; between bursts (untimed) the writer catches
// up, as it does between a session's bursts. The lines dropped (a writer
// that fell behind by a whole queue) are counted beside the time.
void BM_JournalAdd(benchmark::State& state) {
  auto dir = benchFolder();
  std::uint64_t dropped = 0;
  const std::int64_t burst = state.range(0);
  {
    journal::Journal j(dir.string());
    j.setProgram("pohoda");
    const journal::Entry e = callLine();
    std::int64_t n = 0;
    for (auto _ : state) {
      j.add(e);
      if (++n % burst == 0) {
        state.PauseTiming();
        j.flush();
        state.ResumeTiming();
      }
    }
    j.flush();
    dropped = j.dropped();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalAdd)->Arg(100)->Arg(1000)->Iterations(200000);

// The dispatcher's share: the line of a call from its JSON arguments.
void BM_JournalCallEntry(benchmark::State& state) {
  auto doc = JsonDoc::parse(R"(["C:\\Users\\Public\\Documents\\STORMWARE\\POHODA\\Data\\a.xml"])");
  std::vector<JsonRef> args{doc->root().at(0)};
  Reply reply;
  reply.results = {"\"PD94bWw=\"", "\"\""};
  for (auto _ : state) {
    journal::Entry e = journal::callEntry("ReadFile", nullptr, args, reply, 1234, false);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_JournalCallEntry);

}  // namespace
