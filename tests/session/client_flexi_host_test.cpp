// ABRA Flexi requests through the session: the stand-in service server sends
// "flexi" messages, the stand-in Flexi server answers them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "flexi_standin/flexi_standin.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "platform/fs.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// TearDown fails the test if any log line contains this password.
constexpr char kPassword[] = "Marker-Pw-93xq";

class FlexiSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "abc1234";
    client.lang = "en";
    client.signer = key.get();
    client.loginDir = dir.str();
    target = "flexi:" + flexi.address();
    client.setPrograms({target}, target);
    // A stand-in login store: the file holds the user name.
    client.loadFlexiLogin = [this]() -> std::optional<FlexiLogin> {
      auto text = platform::readFile(loginFile());
      // A missing file gives no login, which is how the tests take a kept login away.
      if (!text) return std::nullopt;
      return FlexiLogin{*text, kPassword, flexi.address(), flexi.pin(0)};
    };
    writeLogin("jana");
  }
  // The loop is stopped and its tasks finished before the logs are scanned, so lines written late
  // are checked too.
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
    for (auto& line : logs.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }

  std::string loginFile() const { return dir.file("flexi-login.dat"); }
  void writeLogin(const std::string& user) { std::ofstream(loginFile(), std::ios::trunc) << user; }

  // Waiting for "proof ok" makes sure later messages reach a session that has been verified.
  void start() {
    client.url = server.url();
    loop = std::thread([this] { client.run(stop); });
    ASSERT_TRUE(server.waitEvent("proof ok", 10s));
  }

  // The body goes into text as base64; the wait matches a "flexireply" by seq and gives nothing
  // after 20 seconds.
  std::optional<Msg> ask(std::int64_t seq, const std::string& method, const std::string& path,
                         const std::string& body = "", const std::string& exe = "") {
    Msg m;
    m.type = "flexi";
    m.seq = seq;
    m.method = method;
    m.path = path;
    m.text = base64Encode(body);
    m.exe = exe;
    EXPECT_TRUE(server.send(m));
    return server.waitFor([seq](const Msg& r) { return r.type == "flexireply" && r.seq == seq; }, 20s);
  }

  testing_support::LogCapture logs;
  testing::TempDir dir;
  std::unique_ptr<SoftwareP256> key;
  flexistandin::Server flexi;
  standin::Server server;
  std::string target;
  Client client;
  CancelToken stop;
  std::thread loop;
};

TEST_F(FlexiSession, RequestsReachTheServerUnderTheKeptLogin) {
  start();
  auto r = ask(5, "GET", "/c/demo/adresar.json?limit=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->code, 200);
  EXPECT_EQ(r->mime, "application/json");
  EXPECT_NE(base64Decode(r->text).value_or("").find("Firma s.r.o."), std::string::npos);
  EXPECT_TRUE(logs.contains("flexi: GET /c/demo/adresar.json: 200 <nil>"));

  // A write naming the program in use as exe is sent on and answered with 201.
  auto p = ask(6, "PUT", "/c/demo/adresar.json", R"({"winstrom":{"adresar":[{"kod":"B"}]}})", target);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->code, 201);
  // "@ACTION" in upper case is still refused and never reaches the Flexi server.
  auto refused = ask(7, "PUT", "/c/demo/adresar.json", R"({"winstrom":{"adresar":[{"@ACTION":"delete"}]}})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->err, "the actions of ABRA Flexi (@action) are not sent: Orvik neither deletes nor runs actions");
  // An exe that is not the program in use is refused before anything is sent.
  auto stale = ask(8, "GET", "/c/demo/adresar.json", "", "C:\\Pohoda\\Pohoda.exe");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->err, "the program in use changed before the request started");
  EXPECT_EQ(flexi.requests().size(), 2u);

  // Without the file the login store reports no login, so the next request fails before it is
  // sent.
  std::filesystem::remove(loginFile());
  auto gone = ask(10, "GET", "/c/demo/adresar.json");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->err, "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window");
}

TEST_F(FlexiSession, OtherProgramOrNoConnection) {
  client.setPrograms({"C:\\P\\Pohoda.exe"}, "C:\\P\\Pohoda.exe");
  start();
  auto r = ask(1, "GET", "/c/demo/adresar.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, "ABRA Flexi is not the program in use");
  Msg bad;
  bad.type = "flexi";
  bad.text = "%%%";
  // A null connection and text that is not valid base64 are rejected as not a request.
  EXPECT_EQ(client.runFlexi(nullptr, bad).err.value_or(""), "not a request");
}

// A PUT whose connection ended while it waited for its turn sends nothing.
TEST_F(FlexiSession, WriteFromAnEndedConnectionSendsNothing) {
  Msg m;
  m.type = "flexi";
  m.method = "PUT";
  m.path = "/c/demo/adresar.json";
  m.text = base64Encode(R"({"winstrom":{"adresar":[{"kod":"B"}]}})");
  // A null connection counts as one that ended, so the write is dropped.
  auto r = client.runFlexi(nullptr, m);
  EXPECT_EQ(r.err.value_or(""), "the connection this request came from ended: nothing done");
  EXPECT_TRUE(flexi.requests().empty());
}

TEST_F(FlexiSession, LoginNewsWhenTheFileGoesAndComesBack) {
  start();
  // The session's own login messages come from the login store; here the
  // server has been told nothing, so the first look counts a kept login.
  std::filesystem::remove(loginFile());
  auto gone = server.waitFor([](const Msg& m) { return m.type == "login" && m.product == "flexi"; }, 5s);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->text, "");
  writeLogin("petr");
  auto back = server.waitFor(
      [](const Msg& m) { return m.type == "login" && m.product == "flexi" && m.text == "petr"; }, 5s);
  ASSERT_TRUE(back);
  // The removal is expected to be reported exactly once among everything the server got.
  int empties = 0;
  for (auto& m : server.received()) empties += m.type == "login" && m.product == "flexi" && m.text.empty();
  EXPECT_EQ(empties, 1);
}

}  // namespace
}  // namespace orvik
