// The session against the stand-in server on loopback, with a clock that
// never really waits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "identity/p256.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;

// Advances its own time by each requested sleep instead of waiting, records the durations, and
// hands the sleep count to onSleep so a test can cancel at a chosen sleep.
class FakeClock final : public platform::Clock {
 public:
  std::int64_t nowNs() override { return now.load(); }
  bool sleep(std::chrono::nanoseconds d, const CancelToken& cancel) override {
    {
      std::lock_guard<std::mutex> l(mu);
      sleeps.push_back(d);
    }
    now += d.count();
    // Called after the time moves, so a test cancelling here makes this sleep return true.
    if (onSleep) onSleep(sleeps.size());
    // Let a real server breathe between dials without real delays piling up.
    std::this_thread::yield();
    return cancel.cancelled();
  }
  std::vector<std::chrono::nanoseconds> recorded() {
    std::lock_guard<std::mutex> l(mu);
    return sleeps;
  }
  std::atomic<std::int64_t> now{1'700'000'000'000'000'000};
  std::function<void(size_t)> onSleep;

 private:
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
};

// A one-shot gate a test opens.
class Gate {
 public:
  // Setting the flag under the lock means a waiter cannot miss the opening.
  void open() {
    { std::lock_guard<std::mutex> l(mu_); open_ = true; }
    cv_.notify_all();
  }
  // False when the gate stayed shut for 10 seconds: the test fails, not hangs.
  bool wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate also covers an open() that came before wait() and any spurious wake-up.
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls every 2 ms against the real steady clock, which FakeClock does not affect; gives false
// once the limit has passed while f is still false.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client = std::make_unique<Client>();
    client->version = "abc1234";
    client->lang = "en";
    client->signer = key.get();
    // With the fake clock, the client's reconnect delays cost no real time.
    client->clock = &clock;
  }
  void TearDown() override { stopLoop(); }

  void startLoop(const std::string& url) {
    client->url = url;
    loop = std::thread([this] { client->run(stop); });
  }
  // Cancel first so run returns, then join, then wait for tasks the session started.
  void stopLoop() {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client->waitTasks();
  }

  LogCapture logs;
  FakeClock clock;
  std::unique_ptr<SoftwareP256> key;
  std::unique_ptr<Client> client;
  CancelToken stop;
  std::thread loop;
};

// Turns whole seconds into the nanosecond durations FakeClock records.
std::vector<std::chrono::nanoseconds> seconds(std::initializer_list<int> s) {
  std::vector<std::chrono::nanoseconds> out;
  for (int v : s) out.push_back(std::chrono::seconds(v));
  return out;
}

// Traced: dials 1 to 9 fail at once, so the delays double from 1 to 32 and then stay at 60. The
// tenth dial pushes the clock on by 61 seconds, that session counts as long, and the delay starts
// again at 1, 2, 4. The twelfth sleep cancels.
TEST_F(SessionTest, DialDelaysDoubleToSixtyAndResetAfterALongSession) {
  int dials = 0;
  client->dial = [&](const platform::DialOptions& o) -> Result<std::unique_ptr<platform::WebSocket>> {
    EXPECT_EQ(o.dial_timeout, 20s);
    // The first header sent is User-Agent, built from the client version.
    EXPECT_EQ(o.headers.at(0), (std::pair<std::string, std::string>{"User-Agent", "palvendo/abc1234"}));
    // The tenth session stays up for 61 seconds before it fails.
    if (++dials == 10) clock.now += std::chrono::nanoseconds(61s).count();
    return fail("connection refused");
  };
  clock.onSleep = [&](size_t n) { if (n == 12) stop.cancel(); };
  client->url = "ws://127.0.0.1:9/ws";
  // run is called on the test thread and returns once a sleep reports the cancel.
  client->run(stop);
  EXPECT_EQ(clock.recorded(), seconds({1, 2, 4, 8, 16, 32, 60, 60, 60, 1, 2, 4}));
  EXPECT_TRUE(logs.contains("disconnected: connection refused"));
}

TEST_F(SessionTest, HandshakeHelloProofAndUserAgent) {
  standin::Server srv;
  client->setPrograms({"C:\\A\\Pohoda.exe"}, "C:\\A\\Pohoda.exe");
  client->localIP = [](const std::string&) { return std::string("10.1.2.3"); };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  auto hello = srv.waitFor([](const Msg& m) { return m.type == "hello"; }, 1s);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->role, "mcp");
  EXPECT_EQ(hello->version, "abc1234");
  EXPECT_EQ(hello->caps, capabilities());
  EXPECT_EQ(hello->device->key, key->publicKey());
  EXPECT_EQ(hello->device->keyKind, "software");
  EXPECT_EQ(hello->device->program, "C:\\A\\Pohoda.exe");
  EXPECT_EQ(hello->device->localIP, "10.1.2.3");
  EXPECT_TRUE(srv.waitEvent("hello-request user-agent=palvendo/abc1234", 1s));
}

TEST_F(SessionTest, ServerWithoutChallengeEndsTheSession) {
  standin::Server srv(standin::Knobs{.no_challenge = true});
  clock.onSleep = [&](size_t) { stop.cancel(); };
  client->url = srv.url();
  client->run(stop);
  EXPECT_TRUE(logs.contains("disconnected: the server did not send a challenge"));
  // A single recorded sleep shows that the session ended once and was not retried after the
  // cancel.
  EXPECT_EQ(clock.recorded(), seconds({1}));
}

TEST_F(SessionTest, HandshakeThatOutlastsItsLimitEndsTheSession) {
  standin::Server srv(standin::Knobs{.challenge_delay = 5s});
  client->handshakeLimit = 100ms;
  clock.onSleep = [&](size_t) { stop.cancel(); };
  client->url = srv.url();
  client->run(stop);
  EXPECT_TRUE(logs.contains("disconnected: handshake: timed out"));
}

TEST_F(SessionTest, TooLargeMessageClosesWith1009) {
  // (64u << 20) + 1 is 67108865 bytes, one byte past 64 MiB; the agent is expected to close with
  // 1009.
  standin::Server srv(standin::Knobs{.oversize_after_proof = (64u << 20) + 1});
  clock.onSleep = [&](size_t) { stop.cancel(); };
  startLoop(srv.url());
  EXPECT_TRUE(srv.waitEvent("closed by agent 1009", 60s));
  EXPECT_TRUE(logs.waitFor("disconnected: websocket: message too big"));
}

TEST_F(SessionTest, WhateverTheServerSendsEndsAtMostTheSession) {
  // 20000 nested brackets test parsing depth; the list also holds wrong types, an out-of-range
  // number and cut-off JSON.
  std::string deep = "{\"type\":\"call\",\"call\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  const std::vector<std::string> bad = {
      "this is not JSON", "[1,2,3]", R"({"type":5})", R"({"type":"call","seq":"7"})",
      R"({"type":"call","seq":1e400})", R"({"type":"choose","exe":["a"]})", deep, "{\"type\":\"ui\"",
  };
  standin::Server srv;
  startLoop(srv.url());
  // Each round waits for session i+1 to be verified before sending, then for the i+1-th close with
  // 1007, so each bad message ends exactly one session.
  for (size_t i = 0; i < bad.size(); ++i) {
    ASSERT_TRUE(eventually([&] { return srv.verifiedSessions() == static_cast<int>(i + 1); })) << i;
    ASSERT_TRUE(eventually([&] { return srv.sendRaw(bad[i]); }));
    ASSERT_TRUE(eventually([&] {
      int closes = 0;
      // rfind at position 0 is a prefix test, so the close reason may carry more text.
      for (auto& e : srv.events()) closes += e.rfind("closed by agent 1007 failed to unmarshal JSON", 0) == 0;
      return closes == static_cast<int>(i + 1);
    })) << bad[i].substr(0, 40);
  }
  // The server closing at any moment only starts the next session.
  ASSERT_TRUE(eventually([&] { return srv.verifiedSessions() == static_cast<int>(bad.size() + 1); }));
  srv.closeCurrent();
  EXPECT_TRUE(eventually([&] { return srv.verifiedSessions() == static_cast<int>(bad.size() + 2); }));
}

TEST_F(SessionTest, OnlyTheFirstUiOfASessionCallsOnConnected) {
  standin::Server srv;
  std::atomic<int> connected{0}, uis{0};
  client->onConnected = [&] { ++connected; };
  client->onMsg = [&](const Msg& m) { uis += m.type == "ui"; };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  // Three ui messages in one session: onMsg sees all of them, onConnected only the first.
  for (int i = 0; i < 3; ++i) srv.send(Msg{.type = "ui", .text = "/app"});
  ASSERT_TRUE(eventually([&] { return uis == 3; }));
  EXPECT_EQ(connected, 1);
}

TEST_F(SessionTest, CallIsAnsweredWithItsSequenceNumber) {
  standin::Server srv;
  // The executor echoes the call inside the reply, showing both that the call was passed on
  // unchanged and that seq 41 was kept.
  client->doJSON = [](const std::string& call, const CallGuard&) {
    return std::string(R"({"r":[)") + call + R"(],"s":"","m":""})";
  };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 41, .call = R"({"n":"Info","a":[1]})"});
  auto reply = srv.waitFor([](const Msg& m) { return m.type == "reply"; }, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->seq, 41);
  EXPECT_EQ(reply->reply, R"({"r":[{"n":"Info","a":[1]}],"s":"","m":""})");
}

TEST_F(SessionTest, PingBetweenTheFragmentsOfAMessageKeepsTheSession) {
  // Every message of this server comes in two fragments with a ping between.
  standin::Server srv(standin::Knobs{.ping_mid_message = "keep-alive"});
  client->doJSON = [](const std::string& call, const CallGuard&) { return std::string(R"({"r":[],"s":"","m":""})"); };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 7, .call = R"({"n":"Info","a":[1]})"});
  auto reply = srv.waitFor([](const Msg& m) { return m.type == "reply" && m.seq == 7; }, 10s);
  ASSERT_TRUE(reply);
  // One verified session means the ping between fragments did not cause a reconnect.
  EXPECT_EQ(srv.verifiedSessions(), 1);
}

// No doJSON is set, so the reply carries an error status instead of being left out.
TEST_F(SessionTest, CallWithoutExecutorIsAnsweredWithError) {
  standin::Server srv;
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 2, .call = R"({"n":"Info","a":[]})"});
  auto reply = srv.waitFor([](const Msg& m) { return m.type == "reply" && m.seq == 2; }, 10s);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->reply.find(R"("s":"error")"), std::string::npos);
}

// The call is held open while the connection closes, and released only after onState reports it
// down; its answer must then be logged and dropped. Cancelling at the first reconnect sleep keeps
// a new session from ever receiving it.
TEST_F(SessionTest, AnswerOfAnEndedConnectionIsDroppedAndLogged) {
  standin::Server srv;
  Gate inCall, release;
  client->doJSON = [&](const std::string&, const CallGuard&) {
    inCall.open();
    EXPECT_TRUE(release.wait());
    return std::string(R"({"r":[],"s":"","m":""})");
  };
  std::atomic<int> ended{0};
  client->onState = [&](bool up, const std::optional<Error>&) { ended += !up; };
  clock.onSleep = [&](size_t) { stop.cancel(); };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 7, .call = R"({"n":"Info","a":[]})"});
  ASSERT_TRUE(inCall.wait());
  srv.closeCurrent();
  ASSERT_TRUE(eventually([&] { return ended >= 1; }));
  release.open();
  client->waitTasks();
  EXPECT_TRUE(logs.contains("answer to call 7 dropped: the connection it came from ended"));
  // A 0 ms wait only looks at what has already arrived.
  EXPECT_FALSE(srv.waitFor([](const Msg& m) { return m.type == "reply"; }, 0ms));
}

TEST_F(SessionTest, PausedIsFalseDuringACallAndWithinASecondOfTheLast) {
  standin::Server srv;
  Gate inCall, release;
  client->doJSON = [&](const std::string&, const CallGuard&) {
    inCall.open();
    EXPECT_TRUE(release.wait());
    return std::string(R"({"r":[],"s":"","m":""})");
  };
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 1, .call = R"({"n":"Info","a":[]})"});
  ASSERT_TRUE(inCall.wait());
  // Five seconds pass during the call and paused stays false, since a call is running.
  clock.now += std::chrono::nanoseconds(5s).count();
  int ran = 0;
  EXPECT_FALSE(client->paused([&] { ++ran; }));
  release.open();
  ASSERT_TRUE(srv.waitFor([](const Msg& m) { return m.type == "reply"; }, 10s));
  // After the reply, idle time counts from the end of the call: false at 0 and 999 ms, true at
  // 1000 ms.
  EXPECT_FALSE(client->paused([&] { ++ran; }));
  clock.now += std::chrono::nanoseconds(999ms).count();
  EXPECT_FALSE(client->paused([&] { ++ran; }));
  clock.now += std::chrono::nanoseconds(1ms).count();
  EXPECT_TRUE(client->paused([&] { ++ran; }));
  // Only the call that returned true ran its callback.
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(client->idle(), 1s);
}

// A choose arriving during a call must wait for that call to end, then approve, close each
// database id approve returned (5, then 6), and only then send the target.
TEST_F(SessionTest, SetProgramWaitsForCallsThenClosesDatabasesAndSendsTarget) {
  standin::Server srv;
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard<std::mutex> l(mu);
    order.push_back(std::move(s));
  };
  Gate inCall, release;
  client->doJSON = [&](const std::string&, const CallGuard&) {
    inCall.open();
    EXPECT_TRUE(release.wait());
    note("call ended");
    return std::string(R"({"r":[],"s":"","m":""})");
  };
  client->approve = [&](const std::string& exe) {
    note("approve " + exe);
    return std::vector<std::int64_t>{5, 6};
  };
  client->closeDB = [&](std::int64_t id) { note("close " + std::to_string(id)); };
  client->setPrograms({"C:\\A\\Pohoda.exe"}, "C:\\A\\Pohoda.exe");
  startLoop(srv.url());
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  srv.send(Msg{.type = "call", .seq = 1, .call = R"({"n":"Info","a":[]})"});
  ASSERT_TRUE(inCall.wait());
  // The case differs from the found path; the target keeps the case as sent, and found stays at
  // one entry.
  srv.send(Msg{.type = "choose", .exe = "c:\\a\\POHODA.exe"});
  // Gives a wrong order time to show before the call is released.
  std::this_thread::sleep_for(50ms);  // room for a wrong order to show
  release.open();
  auto target = srv.waitFor([](const Msg& m) { return m.type == "target"; }, 10s);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->exe, "c:\\a\\POHODA.exe");
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(order, (std::vector<std::string>{"call ended", "approve c:\\a\\POHODA.exe", "close 5", "close 6"}));
  EXPECT_EQ(client->target(), "c:\\a\\POHODA.exe");
  EXPECT_EQ(client->found().size(), 1u);  // the same program, found already
}

// A path not among the programs found is logged and ignored; an empty choose opens the picker
// instead.
TEST_F(SessionTest, ChooseOfAProgramNotFoundIsLoggedAndIgnored) {
  client->setPrograms({"C:\\A\\Pohoda.exe"}, "");
  client->choose("C:\\B\\Other.exe");
  EXPECT_TRUE(logs.contains("choose: \"C:\\\\B\\\\Other.exe\" is not a program found here"));
  EXPECT_EQ(client->target(), "");
  int picks = 0;
  client->pick = [&] { ++picks; return std::string(); };
  client->choose("");
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(client->target(), "");  // cancelling the picker changes nothing
}

}  // namespace
}  // namespace orvik
