/*
 * Checks that Executor runs calls one at a time on a single thread of its own while many callers
 * wait on it, that parse errors, guard refusals and unknown names become encoded replies, and that
 * attachExecutor wires a Client to it.
 */
#include "calls/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.h"
#include "calls/failure.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

TEST(CallsExecutor, RunsEveryCallOnItsOneThread) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::thread::id first;
  std::atomic<bool> otherThread{false};
  CallTable t;
  // running counts overlapping entries and first records the thread that first ran Work; a second
  // thread or any overlap sets a flag checked after every caller has joined.
  t.add("Work", [&](std::int32_t v) {
    if (running.fetch_add(1) != 0) overlapped = true;
    if (first == std::thread::id()) first = std::this_thread::get_id();
    else if (first != std::this_thread::get_id()) otherThread = true;
    std::this_thread::yield();
    running.fetch_sub(1);
    return v * 2;
  });
  // Throwing something that is not an exception class yields the generic unknown fault message.
  t.add("Crash", []() -> int { throw 42; });
  Executor ex(std::move(t));
  int logged = 0;
  log::setSink([&](std::string_view) { ++logged; });  // only the executor's thread logs here

  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        int v = i * 100 + k;
        std::string want = "{\"r\":[" + std::to_string(v * 2) + "]}";
        if (ex.doJSON("{\"n\":\"Work\",\"a\":[" + std::to_string(v) + "]}", {}) != want) ++wrong;
        // Crash runs when k is 0, 10, 20, 30 and 40, five times per caller, so eight callers log
        // 40 faults.
        if (k % 10 == 0 && ex.doJSON(R"({"n":"Crash"})", {}) != R"({"s":"error","m":"unknown fault"})") ++wrong;
      }
    });
  }
  for (auto& c : callers) c.join();
  log::setSink(nullptr);
  EXPECT_EQ(logged, 8 * 5);  // each unplanned fault once, with its trace
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(otherThread);
  // The executor's thread is not the test's own thread.
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(CallsExecutor, BadCallsAndGuards) {
  CallTable t;
  t.add("Echo", [](const std::string& s) { return s; });
  Executor ex(std::move(t));
  EXPECT_EQ(ex.doJSON("{\"n\":", {}).rfind(R"({"s":"error","m":"bad call: )", 0), 0u);
  EXPECT_EQ(ex.doJSON(R"({"n":"Echo","a":["<&>"]})", {}), R"({"r":["\u003c\u0026\u003e"]})");
  CallGuard gone = [](const GuardQuery&) -> std::optional<std::string> {
    return std::string("the connection this call came from ended: nothing done");
  };
  // A guard's text is prefixed with policy: and given the refused status.
  EXPECT_EQ(ex.doJSON(R"({"n":"Echo","a":["x"]})", gone),
            R"({"s":"refused","m":"policy: the connection this call came from ended: nothing done"})");
  EXPECT_EQ(ex.doJSON(R"({"n":"Caps"})", {}), R"({"s":"error","m":"unknown action \"Caps\""})");
}

TEST(CallsExecutor, ClosesDatabasesOnlyWhenTheTableCanAndSessionIsWired) {
  std::vector<std::int64_t> closed;
  CallTable t;
  t.add("DBClose", [&](std::int64_t id) { closed.push_back(id); });
  Executor ex(std::move(t));
  Client client;
  // attachExecutor fills both client hooks; closeDB then runs the table's DBClose with the given
  // id.
  attachExecutor(client, ex);
  ASSERT_TRUE(client.closeDB && client.doJSON);
  client.closeDB(7);
  client.closeDB(9);
  EXPECT_EQ(closed, (std::vector<std::int64_t>{7, 9}));

  Executor bare{CallTable()};
  // With no DBClose in the table, closeDB returns without doing anything.
  bare.closeDB(3);  // no DBClose yet: nothing to do, no error
}

TEST(CallsExecutor, TheRealTableHoldsWhatIsBuilt) {
  CallTable t = buildCallTable();
  EXPECT_NE(t.find("Caps"), nullptr);
  EXPECT_NE(t.find("RemoteSession"), nullptr);
  Executor ex(std::move(t));
  EXPECT_EQ(ex.doJSON(R"({"n":"Caps"})", {}),
            R"({"r":[["batch","chain","calm","pin","exportview","lbtexts","sessionprograms","onixapi",)"
            R"("documents","krosaccount","raise","monitordpi","programwords","readdocument"]]})");
}

}  // namespace
}  // namespace orvik
