// The call executor: one thread for the whole run on which every operation
// runs, one at a time, with COM in a single-threaded apartment. Callers hand
// it calls as JSON and wait for the answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "calls/action.h"
#include "calls/call_guard.h"
#include "calls/dispatch.h"

namespace orvik {

class Executor {
 public:
  // Starts the thread; the table is fixed from here on.
  explicit Executor(CallTable table);
  // Runs the job in hand, then ends the thread (the agent's executor lives
  // until the process ends; tests end theirs).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The answer (the JSON of a Reply) to one call given as JSON. Waits until
  // the thread takes the call and again until it has run it.
  std::string doJSON(std::string_view call, const CallGuard& guard);
  // Closes a database of the previous program, with no guard, when the table
  // has DBClose; waits for it.
  void closeDB(std::int64_t id);

  const CallTable& table() const { return table_; }

 private:
  struct Job;
  void loop();

  const CallTable table_;
  Dispatcher dispatcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  Job* pending_ = nullptr;  // the one job being handed over: no buffering
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvik
