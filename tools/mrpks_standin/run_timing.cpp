// Times whole command-line runs around the stand-in, which answers at once:
// the run folder, command file, job object, log reading, collection and
// clean-up, without MRP-K/S's own work.
//
//   mrp_run_timing.exe PATH\mrpks.exe [RUNS]
//
// LOCALAPPDATA should name a scratch folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exchange/mrp/mrp_run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mrp_run_timing PATH\\mrpks.exe [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  orvik::MRPConn conn;
  conn.server = "localhost/3050";
  conn.database = "C:\\Mrp\\Data";
  conn.firm = 1;
  conn.user = "ORVIK";
  orvik::MRPRequest r;
  r.command = "EXPFAKVY";
  double total = 0, best = 1e9, worst = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto reply = orvik::mrpRun(argv[1], conn, "Zna\xC4\x8Dka&\"heslo", r);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!reply) {
      std::fprintf(stderr, "run %d: %s\n", i, reply.error().message.c_str());
      return 1;
    }
    total += ms;
    best = ms < best ? ms : best;
    worst = ms > worst ? ms : worst;
  }
  std::printf("%d runs: mean %.1f ms, best %.1f ms, worst %.1f ms\n", runs, total / runs, best, worst);
  return 0;
}
