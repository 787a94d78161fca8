// The stand-in ABRA Flexi server on the command line:
//   flexi-standin [--port N] [--second] [--seconds N]
// prints "listening on https://localhost:<port>", "pin1 <hex>", "pin2 <hex>",
// then one JSON line per request received, headers included. A line
// "cert 1" or "cert 2" on standard input serves that certificate from the
// next connection on and says so; the end of the input changes nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "flexi_standin.h"

int main(int argc, char** argv) {
  int port = 0, seconds = 600;
  bool second = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--second")) second = true;
    else {
      std::fprintf(stderr, "usage: flexi-standin [--port N] [--second] [--seconds N]\n");
      return 2;
    }
  }
  flexistandin::Server server(static_cast<std::uint16_t>(port), second);
  std::mutex mu;
  server.onRequest = [&](const flexistandin::Request& r) {
    nlohmann::json j = {{"method", r.method}, {"target", r.target}, {"headers", r.headers},
                        {"bodySize", r.body.size()}, {"body", r.body.size() <= 4096 ? r.body : ""}};
    std::lock_guard<std::mutex> l(mu);
    std::cout << "request " << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  };
  std::cout << "listening on " << server.address() << "\npin1 " << server.pin(0) << "\npin2 " << server.pin(1)
            << std::endl;
  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line == "cert 1" || line == "cert 2") {
        server.useCert(line == "cert 1" ? 0 : 1);
        std::lock_guard<std::mutex> l(mu);
        std::cout << line << std::endl;
      }
    }
  });
  input.detach();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The input thread may still wait for a line: leave without unwinding.
  std::cout.flush();
  std::_Exit(0);
}
