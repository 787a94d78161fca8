// The stand-in KROS ONIX API on the command line:
//   onix-standin [--port N] [--tls] [--scenario S] [--record FILE] [--token T]
//                [--database D] [--cert FILE] [--seconds N]
// prints "listening on <base address>" (and with --tls "pin <hex>"; --cert
// writes the certificate as PEM), then "request METHOD TARGET" per request.
// Each request goes whole, headers included, as one JSON line to the record
// file (or, without one, to standard output). A line "scenario S" on standard
// input switches the scenario; "quit" or the end of the input ends it, as do
// the seconds running out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "onix_standin.h"
#include "standin_http/scenario_console.h"

int main(int argc, char** argv) {
  onixstandin::Options opts;
  int seconds = 600;
  std::string recordPath, certPath;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      opts.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--tls"))
      opts.tls = true;
    else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc)
      opts.scenario = argv[++i];
    else if (!std::strcmp(argv[i], "--record") && i + 1 < argc)
      recordPath = argv[++i];
    else if (!std::strcmp(argv[i], "--token") && i + 1 < argc)
      opts.token = argv[++i];
    else if (!std::strcmp(argv[i], "--database") && i + 1 < argc)
      opts.database = argv[++i];
    else if (!std::strcmp(argv[i], "--cert") && i + 1 < argc)
      certPath = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: onix-standin [--port N] [--tls] [--scenario S] [--record FILE] [--token T] [--database D] "
                   "[--cert FILE] [--seconds N]\n");
      return 2;
    }
  }
  if (!onixstandin::Server::knownScenario(opts.scenario)) {
    std::fprintf(stderr, "onix-standin: no scenario \"%s\"\n", opts.scenario.c_str());
    return 2;
  }
  std::ofstream record;
  if (!recordPath.empty()) {
    record.open(recordPath, std::ios::app | std::ios::binary);
    if (!record) {
      std::fprintf(stderr, "onix-standin: cannot write %s\n", recordPath.c_str());
      return 1;
    }
  }
  onixstandin::Server server(opts);
  if (!certPath.empty()) {
    std::ofstream cert(certPath, std::ios::trunc | std::ios::binary);
    cert << server.certificatePem();
    if (!cert.flush()) {
      std::fprintf(stderr, "onix-standin: cannot write %s\n", certPath.c_str());
      return 1;
    }
  }
  std::mutex mu;
  server.onRequest = [&](const onixstandin::Request& r) {
    nlohmann::json j = {{"method", r.method},
                        {"target", r.target},
                        {"headers", r.headers},
                        {"bodySize", r.body.size()},
                        {"body", r.body.size() <= 65536 ? r.body : ""}};
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> l(mu);
    if (record.is_open()) {
      record << line << '\n' << std::flush;
      std::cout << "request " << r.method << ' ' << r.target << std::endl;
    } else {
      std::cout << "request " << line << std::endl;
    }
  };
  std::cout << "listening on " << server.address() << std::endl;
  if (opts.tls) std::cout << "pin " << server.pin() << std::endl;
  standin::runScenarioConsole(mu, seconds, [&](const std::string& s) { return server.setScenario(s); },
                              [&] { record.flush(); });
}
