// The stand-in release server on the command line:
//   release-standin --folder DIR [--port N] [--tls] [--scenario S] [--cert FILE] [--seconds N]
// prints "listening on <base address>" (and with --tls "pin <hex>"; --cert
// writes the certificate as PEM), then "request METHOD TARGET" per request.
// A line "scenario S" on standard input switches the scenario; "quit" or the
// end of the input ends it, as do the seconds running out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "release_standin.h"
#include "standin_http/scenario_console.h"

int main(int argc, char** argv) {
  releasestandin::Options opts;
  int seconds = 600;
  std::string certPath;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      opts.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
      seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--tls"))
      opts.tls = true;
    else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
      opts.folder = argv[++i];
    else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc)
      opts.scenario = argv[++i];
    else if (!std::strcmp(argv[i], "--cert") && i + 1 < argc)
      certPath = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: release-standin --folder DIR [--port N] [--tls] [--scenario S] [--cert FILE] "
                   "[--seconds N]\n");
      return 2;
    }
  }
  if (opts.folder.empty() || !releasestandin::Server::knownScenario(opts.scenario)) {
    std::fprintf(stderr, "release-standin: a folder and a known scenario are needed\n");
    return 2;
  }
  releasestandin::Server server(opts);
  if (!certPath.empty()) {
    std::ofstream cert(certPath, std::ios::trunc | std::ios::binary);
    cert << server.certificatePem();
    if (!cert.flush()) {
      std::fprintf(stderr, "release-standin: cannot write %s\n", certPath.c_str());
      return 1;
    }
  }
  std::mutex mu;
  server.onRequest = [&](const releasestandin::Request& r) {
    std::lock_guard<std::mutex> l(mu);
    std::cout << "request " << r.method << ' ' << r.target << std::endl;
  };
  {
    std::lock_guard<std::mutex> l(mu);
    std::cout << "listening on " << server.base() << std::endl;
    if (opts.tls) std::cout << "pin " << server.pin() << std::endl;
  }
  standin::runScenarioConsole(mu, seconds, [&](const std::string& s) { return server.setScenario(s); });
}
