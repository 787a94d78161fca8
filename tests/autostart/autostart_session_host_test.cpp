// The autostart state as the server learns it: at every connection, and after
// each change from the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "autostart/autostart.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

class AutostartSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    autostart.registry = &reg;
    autostart.executable = [] { return Result<std::string>(std::string("C:\\Palvendo\\orvik-mcp.exe")); };
    client.version = "abc1234";
    client.lang = "en";
    // The client only borrows this pointer; `key` is declared before `client`, so it is destroyed
    // after it and stays valid for the client's whole life.
    client.signer = key.get();
    client.autostartReport = [this](const std::function<bool(const Msg&)>& send) { autostart.report(send); };
    client.autostartSet = [this](bool on) { return autostart.set(on); };
  }
  void TearDown() override {
    // The order matters: cancel the session, join its thread, then wait for the client's tasks,
    // all before the members they use are destroyed.
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
  }
  void connect() {
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
    // Tests begin only once the server has logged "proof ok", so the connection-time report has
    // had its chance to be sent.
    ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  }
  // The next "autostart" message from `from` on; "" when none came.
  std::string next(std::size_t from) {
    // `from` is taken with receivedCount just before each change, so an earlier "autostart"
    // message cannot satisfy the wait for the next one.
    auto m = srv.waitFor([](const Msg& m) { return m.type == "autostart"; }, 10s, from);
    return m ? m->text : "";
  }

  testing_support::LogCapture logs;
  testing::TempDir dir;
  platform::MemoryRegistry reg;
  Autostart autostart{dir.str()};
  std::unique_ptr<SoftwareP256> key;
  standin::Server srv;
  Client client;
  CancelToken stop;
  std::thread loop;
};

TEST_F(AutostartSession, ReportedAtConnectionAndAfterEachChange) {
  // apply writes the Run entry first, so the report made at connection reads "on".
  autostart.apply();
  connect();
  EXPECT_EQ(next(0), "on");

  std::size_t from = srv.receivedCount();
  client.setAutostart(false);
  EXPECT_EQ(next(from), "off");
  EXPECT_TRUE(std::filesystem::exists(dir.file(Autostart::kMarker)));
  EXPECT_TRUE(reg.values(Autostart::kRunKey).empty());

  from = srv.receivedCount();
  client.setAutostart(true);
  EXPECT_EQ(next(from), "on");
  EXPECT_FALSE(std::filesystem::exists(dir.file(Autostart::kMarker)));
}

TEST_F(AutostartSession, FailedChangeIsLoggedAndTheStateStillReported) {
  autostart.apply();
  connect();
  ASSERT_EQ(next(0), "on");
  // With removal failing, setAutostart(false) cannot delete the Run entry; the report reads the
  // registry, so it still says "on".
  reg.failOn("remove");
  std::size_t from = srv.receivedCount();
  client.setAutostart(false);
  // The marker holds the choice; Windows still starts the agent.
  EXPECT_EQ(next(from), "on");
  EXPECT_TRUE(logs.waitFor("autostart: remove registry"));
}

}  // namespace
}  // namespace orvik
