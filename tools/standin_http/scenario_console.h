// The console every HTTP stand-in runs once it listens: "scenario NAME"
// lines switch its scenario until "quit", the end of the input or the
// seconds running out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

// Each switch is answered "scenario NAME", or "no scenario NAME" when `set`
// refuses it, under `out` (the lock of the stand-in's printing). At the end
// `last` runs and the process ends at once: the reading thread may still
// wait for a line, so nothing is unwound.
[[noreturn]] inline void runScenarioConsole(std::mutex& out, int seconds,
                                            const std::function<bool(const std::string&)>& set,
                                            const std::function<void()>& last = {}) {
  std::mutex doneMu;
  std::condition_variable doneCv;
  bool done = false;
  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
      if (line.rfind("scenario ", 0) != 0) continue;
      bool ok = set(line.substr(9));
      std::lock_guard<std::mutex> l(out);
      std::cout << (ok ? "scenario " : "no scenario ") << line.substr(9) << std::endl;
    }
    std::lock_guard<std::mutex> l(doneMu);
    done = true;
    doneCv.notify_all();
  });
  input.detach();
  {
    std::unique_lock<std::mutex> l(doneMu);
    doneCv.wait_for(l, std::chrono::seconds(seconds), [&] { return done; });
  }
  std::lock_guard<std::mutex> flushed(out);
  std::cout.flush();
  if (last) last();
  std::_Exit(0);
}

}  // namespace standin
