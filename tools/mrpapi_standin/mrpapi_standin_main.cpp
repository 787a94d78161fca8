// The stand-in MRP-K/S API service on the command line:
//   mrpapi-standin --key BASE64 [--port N] [--scenario S] [--password P] [--seconds N]
// prints "listening on 127.0.0.1:<port>", then one JSON line per request
// (command, request id, headers, whether it opened). A line "scenario S" on
// standard input switches the scenario; "quit" or the end of the input ends
// it, as do the seconds running out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "mrpapi_standin.h"
#include "standin_http/scenario_console.h"

int main(int argc, char** argv) {
  int port = 0, seconds = 600;
  std::string key, scenario = "ok", password;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--key") && i + 1 < argc) key = argv[++i];
    else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc) scenario = argv[++i];
    else if (!std::strcmp(argv[i], "--password") && i + 1 < argc) password = argv[++i];
    else {
      std::fprintf(stderr, "usage: mrpapi-standin --key BASE64 [--port N] [--scenario S] [--password P] [--seconds N]\n");
      return 2;
    }
  }
  auto raw = orvik::base64Decode(key);
  if (!raw || raw->size() != 32) {
    std::fprintf(stderr, "mrpapi-standin: --key takes 32 bytes in base64\n");
    return 2;
  }
  mrpapistandin::Server server(*raw, static_cast<std::uint16_t>(port));
  server.setScenario(scenario);
  server.setPassword(password);
  std::mutex mu;
  server.onRequest = [&](const mrpapistandin::Request& r) {
    nlohmann::json j = {{"method", r.method},       {"target", r.target},   {"headers", r.headers},
                        {"command", r.command},     {"requestId", r.requestId},
                        {"opened", r.plain.rfind("<?xml", 0) == 0 || r.plain.rfind("<mrpEnvelope>", 0) == 0}};
    std::lock_guard<std::mutex> l(mu);
    std::cout << "request " << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  };
  std::cout << "listening on " << server.address() << std::endl;
  standin::runScenarioConsole(mu, seconds, [&](const std::string& s) {
    server.setScenario(s);
    return true;
  });
}
