// A call from the server meets the policy on its way through the session and
// the executor, and its refusal goes back in the reply.
#include <gtest/gtest.h>

#include <thread>

#include "calls/executor.h"
#include "identity/p256.h"
#include "policy/guard.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "startup/call_table.h"

namespace orvik::policy {
namespace {

using namespace std::chrono_literals;

TEST(CallPolicySession, RefusalsReachTheServerAsPolicy) {
  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  CallSeams desk;
  desk.windowProcess = [](Word w) -> std::uint32_t { return w == 0x100 ? 10 : w == 0x200 ? 20 : 0; };
  desk.processStarted = [](std::uint32_t pid) -> std::optional<std::int64_t> { return pid ? 1000 : 0; };
  desk.parentPid = [](std::uint32_t) -> std::uint32_t { return 0; };
  desk.image = [](std::uint32_t pid) -> std::string {
    return pid == 10 ? "C:\\POHODA\\Pohoda.exe" : "C:\\Windows\\explorer.exe";
  };
  Guard guard("C:\\work", FolderSeams(), desk);

  CallTable t;
  t.add("Caps", [] { return std::vector<std::string>{"x"}; });
  t.add("Info", [](Win h) { return static_cast<std::uint64_t>(h.h); });
  Executor ex(std::move(t));

  Client client;
  attachExecutor(client, ex);
  client.policy = [&guard](const GuardQuery& q) { return guard.check(q); };
  client.version = "abc1234";
  client.lang = "en";
  client.signer = key->get();

  standin::Server srv;
  CancelToken stop;
  client.url = srv.url();
  std::thread loop([&] { client.run(stop); });
  auto ask = [&](std::int64_t seq, const std::string& call) -> std::string {
    srv.send(Msg{.type = "call", .seq = seq, .call = call});
    auto reply = srv.waitFor([seq](const Msg& m) { return m.type == "reply" && m.seq == seq; }, 10s);
    return reply ? reply->reply : "no reply";
  };
  if (srv.waitEvent("proof ok", 10s)) {
    EXPECT_EQ(ask(1, R"({"n":"Caps","a":[]})"), R"({"s":"refused","m":"policy: no program is chosen in the app"})");
    guard.approve("C:\\POHODA\\Pohoda.exe");
    EXPECT_EQ(ask(2, R"({"n":"Info","a":[256]})"), R"({"r":[256]})");
    EXPECT_EQ(ask(3, R"({"n":"Info","a":[512]})"),
              R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})");
  } else {
    ADD_FAILURE() << "no session";
  }
  stop.cancel();
  loop.join();
  client.waitTasks();
}

}  // namespace
}  // namespace orvik::policy
