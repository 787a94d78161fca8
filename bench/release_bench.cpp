// The release checks on loopback against the stand-in release server: an
// update check that finds nothing new (manifest and signature fetched and
// verified), and a 10 MiB download written beside a scratch executable with
// its SHA-256, each next to the bare HTTP client doing the same requests.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/hex.h"
#include "identity/p256.h"
#include "platform/http_client.h"
#include "standin/release_signing.h"
#include "standin/release_standin.h"
#include "update/release.h"

namespace {

namespace fs = std::filesystem;

// Binary and truncating, so the file holds exactly these bytes even if it existed from an earlier
// run.
void writeAll(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A served release of 10 MiB and an installed executable, for the process.
struct Setup {
  // The process id in the name keeps concurrent runs out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("orvik-release-bench-" + std::to_string(::getpid()));
  std::string exe;
  std::unique_ptr<releasestandin::Server> server;
  orvik::update::Updater u;
  orvik::update::Release release;

  // Files are written first, then the server is started on the served folder, and only then is the
  // updater pointed at the server's address.
  Setup() {
    fs::create_directories(root / "served");
    fs::create_directories(root / "installed");
    writeAll(root / "installed" / "orvik-mcp.exe", "running");
    // 10u << 20 is 10,485,760 bytes, a multiple of 8, so the loop fills every byte from a
    // fixed-seed generator and each run serves the same content.
    exe.resize(10u << 20);
    std::mt19937_64 rng(34);
    for (size_t i = 0; i + 8 <= exe.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(exe.data() + i, &v, 8);
    }
    // The signature and the public key given to the updater both come from this seed, so the
    // fetched manifest verifies.
    std::string seed = releasesigning::newSeed();
    // The manifest's build equals u.build set below, so an update check finds nothing newer.
    std::string manifest = "{\"version\":\"1.0\",\"build\":20261216000000,\"os\":\"windows\",\"arch\":\"386\","
                           "\"file\":\"orvik-mcp.exe\",\"size\":" +
                           std::to_string(exe.size()) + ",\"sha256\":\"" + orvik::hexLower(orvik::sha256(exe)) + "\"}";
    writeAll(root / "served" / "orvik-mcp.exe", exe);
    writeAll(root / "served" / "orvik-mcp.json", manifest);
    writeAll(root / "served" / "orvik-mcp.json.sig", releasesigning::signatureText(seed, "orvik-mcp.exe", manifest));
    server = std::make_unique<releasestandin::Server>(releasestandin::Options{.folder = (root / "served").string()});
    u.name = "orvik-mcp";
    u.base = server->base();
    u.build = 20261216000000;
    u.key = releasesigning::publicKeyText(seed);
    u.exe = (root / "installed" / "orvik-mcp.exe").string();
    // These release fields repeat the manifest's, so download can be timed without a check before
    // it.
    release.build = 20261216000000;
    release.file = "orvik-mcp.exe";
    release.size = static_cast<std::int64_t>(exe.size());
    release.sha256 = orvik::hexLower(orvik::sha256(exe));
  }
  // The server is stopped before its folder is removed.
  ~Setup() {
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on first use, shared by all four benchmarks and destroyed at process exit.
Setup& setup() {
  static Setup s;
  return s;
}

orvik::platform::HttpResponse bareGet(const std::string& url) {
  orvik::platform::HttpRequest rq;
  rq.method = "GET";
  rq.url = url;
  // A 64 MiB body limit leaves room for the 10 MiB file.
  rq.maxBody = 64u << 20;
  return orvik::platform::roundTrip(rq);
}

void BM_UpdateCheckNothingNew(benchmark::State& state) {
  auto& s = setup();
  orvik::CancelToken cancel;
  for (auto _ : state) {
    auto r = orvik::update::latest(s.u, cancel);
    // Skips when the check fails or when it reports a build later than the installed one.
    if (!r || r->build > s.u.build) state.SkipWithError(r ? "newer" : r.error().message.c_str());
  }
}
BENCHMARK(BM_UpdateCheckNothingNew)->Unit(benchmark::kMicrosecond);

// The floor: the same two requests with the bare client, no checks.
void BM_BareManifestAndSignature(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto a = bareGet(s.u.base + "/download/orvik-mcp.json");
    auto b = bareGet(s.u.base + "/download/orvik-mcp.json.sig");
    if (a.status != 200 || b.status != 200) state.SkipWithError("bare request failed");
  }
}
BENCHMARK(BM_BareManifestAndSignature)->Unit(benchmark::kMicrosecond);

void BM_Download10MiB(benchmark::State& state) {
  auto& s = setup();
  orvik::CancelToken cancel;
  for (auto _ : state) {
    auto path = orvik::update::download(s.u, cancel, s.release);
    if (!path) {
      state.SkipWithError(path.error().message.c_str());
      break;
    }
    // Each downloaded file is removed outside the timing, so every round writes a new one.
    state.PauseTiming();
    fs::remove(*path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.exe.size()));
}
BENCHMARK(BM_Download10MiB)->Unit(benchmark::kMillisecond);

// The floor: the bare client reading the 10 MiB into memory.
void BM_BareGet10MiB(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    // Only the body's length is compared with the served file.
    auto r = bareGet(s.u.base + "/download/orvik-mcp.exe");
    if (r.body.size() != s.exe.size()) state.SkipWithError("bare download failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.exe.size()));
}
BENCHMARK(BM_BareGet10MiB)->Unit(benchmark::kMillisecond);

}  // namespace
