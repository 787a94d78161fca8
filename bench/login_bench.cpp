// The "login" messages with all eight logins kept: they are built again at
// every change of program.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "session/client.h"

namespace {

using namespace orvik;

// The folder, the client and all kept logins are made before timing, so each round measures only
// keptLoginMsgs rebuilding the messages from what is already saved.
void BM_LoginMsgsAllKept(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "orvik-login-bench";
  std::filesystem::create_directories(dir);
  Client c;
  c.loginDir = dir.string();
  const std::string pohoda = "C:\\A\\Pohoda.exe", pamica = "C:\\P\\Pamica.exe";
  c.setPrograms({pohoda, pamica}, pohoda);
  for (const std::string& product : logins::loginProducts()) {
    logins::Login l;
    l.user = "USER" + product;
    l.password = "password-" + product;
    // Only "mrp" gets a URL, database and firm, and it is saved under its product name; every
    // other product is saved under c.loginKey(product), asked for after setPrograms has set the
    // two programs.
    if (product == "mrp") {
      l.url = "localhost/3050";
      l.db = "C:\\MRP\\DATA";
      l.firm = 1;
    }
    (void)logins::saveLogin(c.loginDir, product == "mrp" ? product : c.loginKey(product), l);
  }
  for (auto _ : state) {
    // The client's login mutex is taken inside the loop, so its cost is timed together with each
    // build of the messages.
    std::lock_guard<std::mutex> l(c.loginMu());
    auto msgs = c.keptLoginMsgs();
    benchmark::DoNotOptimize(msgs);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoginMsgsAllKept)->Unit(benchmark::kMicrosecond);

}  // namespace
