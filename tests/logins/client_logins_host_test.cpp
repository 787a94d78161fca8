// The kept logins through a real session: the "login" messages after the
// proof and after a change of program, and that no secret reaches the wire
// or the log.
#include <gtest/gtest.h>

#include <thread>

#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"
#include "support/test_values.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Two Pohoda installations in different folders, and one Pamica.
const std::string kA = "C:\\A\\Pohoda.exe", kB = "C:\\B\\Pohoda.exe", kP = "C:\\P\\Pamica.exe";

// Each test gets its own login folder, log capture and fresh key. TearDown stops the loop, joins
// it only if a test started it, and then waits for background tasks.
class ClientLogins : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "t";
    client.signer = key.get();
    client.loginDir = dir.str();
  }
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
  }
  void start(standin::Server& srv) {
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
  }
  // The "login" messages received so far, in order.
  std::vector<Msg> logins(standin::Server& srv) {
    std::vector<Msg> out;
    for (auto& m : srv.received())
      if (m.type == "login") out.push_back(m);
    return out;
  }
  // Polls the server's received messages every 2 ms, for up to 10 seconds, until n "login"
  // messages have arrived.
  bool waitLogins(standin::Server& srv, size_t n) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (logins(srv).size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  testing::TempDir dir;
  testing_support::LogCapture logs;
  std::unique_ptr<SoftwareP256> key;
  Client client;
  CancelToken stop;
  std::thread loop;
};

// With one installation found, the key carries that installation's suffix. With two and none
// chosen, it falls back to the plain product. Once chosenProgram picks B, B's suffix is used.
// "kros" gets the plain product name as its key.
TEST_F(ClientLogins, KeyFollowsTheGuardsChoiceAndTheProgramsFound) {
  client.setPrograms({kA}, "");
  EXPECT_EQ(client.loginKey("pohoda"), "pohoda@" + logins::installSuffix(kA));
  client.setPrograms({kA, kB}, "");
  EXPECT_EQ(client.loginKey("pohoda"), "pohoda");
  client.chosenProgram = [&] { return kB; };
  EXPECT_EQ(client.loginKey("pohoda"), "pohoda@" + logins::installSuffix(kB));
  EXPECT_EQ(client.loginKey("kros"), "kros");
  ASSERT_TRUE(logins::saveLogin(dir.str(), client.loginKey("pohoda"), login("u", "p")));
  // loginKept is true for the saved key and false for a key that was never saved.
  EXPECT_TRUE(client.loginKept(client.loginKey("pohoda")));
  EXPECT_FALSE(client.loginKept("pamica"));
}

// With nothing kept, one message arrives per entry of loginProducts(), in that order, each with
// empty text. flexiGone() is true when no flexi login is kept.
TEST_F(ClientLogins, EightMessagesInOrderWhenNoneIsKept) {
  standin::Server srv;
  start(srv);
  ASSERT_TRUE(waitLogins(srv, 8));
  auto got = logins(srv);
  ASSERT_EQ(got.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i].product, logins::loginProducts()[i]);
    EXPECT_EQ(got[i].text, "");
  }
  EXPECT_TRUE(client.flexiGone());
}

// Indexes below follow the order of loginProducts(). The shown text is the user name for a normal
// login, "\0none" for a none mark, "\0rejected:" followed by the user for a rejected one, empty
// when nothing is kept, and shownMRP() for mrp.
TEST_F(ClientLogins, KeptLoginsAreShownAfterTheProofAndAfterAChangeOfProgramButNoSecret) {
  const std::string marker = "Marker-Password-7f3a";
  const std::string keyMarker = "KeyMarker-KeyMarker-KeyMarker-32";
  client.setPrograms({kA, kB, kP}, kA);
  auto save = [&](const std::string& k, logins::Login l) { ASSERT_TRUE(logins::saveLogin(dir.str(), k, l)); };
  save("pohoda@" + logins::installSuffix(kA), login("Ucetni A", marker + "a"));
  save("pohoda@" + logins::installSuffix(kB), login("Ucetni B", marker + "b"));
  logins::Login none;
  none.none = true;
  save("pamica@" + logins::installSuffix(kP), none);
  logins::Login kros = login("a@b.cz", marker + "k");
  kros.rejected = true;
  save("kros", kros);
  logins::Login flexi = login("flexi", marker + "f");
  flexi.url = "https://f.example";
  save("flexi", flexi);
  save("onixapi", login("onixdb", marker + "o"));
  logins::Login mrp = login("MRPUSER", marker + "m");
  mrp.url = "localhost/3050";
  mrp.db = "C:\\MRP\\DATA";
  mrp.firm = 1;
  mrp.api = "127.0.0.1:8080";
  mrp.apiUser = "API";
  mrp.apiKey = keyMarker;
  save("mrp", mrp);

  standin::Server srv;
  start(srv);
  ASSERT_TRUE(waitLogins(srv, 8));
  auto got = logins(srv);
  EXPECT_EQ(got[0].text, "Ucetni A");
  // Built with an explicit length of 5 so that the leading NUL byte stays in the string.
  EXPECT_EQ(got[1].text, std::string("\0none", 5));
  EXPECT_EQ(got[2].text, "");
  EXPECT_EQ(got[3].text, "");
  EXPECT_EQ(got[4].text, std::string("\0rejected:a@b.cz", 16));
  EXPECT_EQ(got[5].text, "flexi");
  EXPECT_EQ(got[6].text, "onixdb");
  EXPECT_EQ(got[7].text, mrp.shownMRP());
  EXPECT_FALSE(got[7].text.empty());
  EXPECT_FALSE(client.flexiGone());

  // A change of program sends "target" and the logins of the new installation.
  client.setProgram(kB);
  ASSERT_TRUE(waitLogins(srv, 16));
  got = logins(srv);
  EXPECT_EQ(got[8].product, "pohoda");
  EXPECT_EQ(got[8].text, "Ucetni B");

  // No password or key anywhere on the wire or in the log.
  for (auto& m : srv.received()) {
    std::string wire = encodeMsg(m);
    EXPECT_EQ(wire.find(marker), std::string::npos) << wire;
    EXPECT_EQ(wire.find(keyMarker), std::string::npos) << wire;
  }
  for (auto& line : logs.lines()) {
    EXPECT_EQ(line.find(marker), std::string::npos) << line;
    EXPECT_EQ(line.find("KeyMarker"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvik
