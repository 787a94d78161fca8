// Calls on the road from the server through the session to the executor and
// back, against the stand-in server on loopback.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "calls/executor.h"
#include "identity/p256.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

TEST(CallsSession, CallsRunThroughTheExecutorAndDatabasesCloseOnAChangeOfProgram) {
  std::mutex mu;
  std::vector<std::string> events;
  // Handlers reached from the client's loop thread call note, so every access to events goes
  // through mu, including the final check.
  auto note = [&](std::string s) {
    std::lock_guard<std::mutex> l(mu);
    events.push_back(std::move(s));
  };
  CallTable t;
  t.add("Info", [](Win h) {
    WinInfo w;
    w.h = h;
    w.className = "TMainForm";
    return w;
  });
  // DBOpen always answers id 41 with no error; seq 3 expects this encoded as [41,""].
  t.add("DBOpen", [](const std::string&, bool) { return std::tuple<std::int64_t, ErrorValue>(41, std::nullopt); });
  t.add("DBClose", [&](std::int64_t id) { note("close " + std::to_string(id)); });
  Executor ex(std::move(t));

  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  Client client;
  client.signer = key->get();
  attachExecutor(client, ex);
  // Any call that touches window 30 is refused; the reply to seq 2 carries this text after the
  // prefix "policy: ".
  client.policy = [](const GuardQuery& q) -> std::optional<std::string> {
    for (Word h : q.windows())
      if (h == 30) return q.name + ": the window is not the chosen program's";
    return std::nullopt;
  };
  // The second DBOpen argument (true in seq 3) comes back here as jet, giving the event "opened 41
  // jet".
  client.opened = [&](std::int64_t id, bool jet) { note("opened " + std::to_string(id) + (jet ? " jet" : "")); };
  client.approve = [&](const std::string&) { return std::vector<std::int64_t>{41}; };
  client.setPrograms({"C:\\A\\Pohoda.exe"}, "C:\\A\\Pohoda.exe");

  standin::Server srv;
  client.url = srv.url();
  CancelToken stop;
  std::thread loop([&] { client.run(stop); });
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));

  // Each wait takes the reply with the given sequence number within 10 s, so the check does not
  // depend on the order replies arrive in.
  auto reply = [&](std::int64_t seq) {
    return srv.waitFor([seq](const Msg& m) { return m.type == "reply" && m.seq == seq; }, 10s);
  };
  srv.send(Msg{.type = "call", .seq = 1, .call = R"({"n":"Info","a":[10]})"});
  auto r1 = reply(1);
  ASSERT_TRUE(r1);
  // Only the start of the reply is compared, since more WinInfo fields follow Class.
  EXPECT_EQ(r1->reply.rfind(R"({"r":[{"H":10,"Class":"TMainForm",)", 0), 0u) << r1->reply;

  srv.send(Msg{.type = "call", .seq = 2, .call = R"({"n":"Info","a":[30]})"});
  auto r2 = reply(2);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->reply, R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})");

  srv.send(Msg{.type = "call", .seq = 3, .call = R"({"n":"DBOpen","a":["Provider=Microsoft.Jet.OLEDB.4.0",true]})"});
  auto r3 = reply(3);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->reply, R"({"r":[41,""]})");

  // Arguments that are a string rather than a list give status "error", not a refusal.
  srv.send(Msg{.type = "call", .seq = 4, .call = R"({"n":"Info","a":"x"})"});
  auto r4 = reply(4);
  ASSERT_TRUE(r4);
  EXPECT_EQ(r4->reply, R"({"s":"error","m":"bad call: the arguments \"a\" are a string, not a list"})");

  // The program is switched before the loop is stopped, and waitTasks runs before events is read,
  // so the close that follows the switch is recorded.
  client.setProgram("C:\\B\\Pohoda.exe");
  stop.cancel();
  loop.join();
  client.waitTasks();
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"opened 41 jet", "close 41"}));
}

}  // namespace
}  // namespace orvik
