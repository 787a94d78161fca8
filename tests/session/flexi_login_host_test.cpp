// The window's ABRA Flexi sign-in against the stand-in Flexi server: the
// check of the typed login, what is kept (with the pin of a local server),
// the news for the server, the program in use, and the removal.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "flexi_standin/flexi_standin.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "logins/flexi_login_texts.h"
#include "logins/login_store.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using logins::FlexiText;

constexpr char kFlexiSignInPassword[] = "Heslo-7x!";  // the one the stand-in takes
const std::string kFlexiPohoda = "C:\\Stormware\\Pohoda\\Pohoda.exe";

// The client uses Pohoda, plus an older Flexi target, and reads Flexi logins from the login store
// in the temporary folder. Prompts take queued answers in order and give nothing (a cancel) when
// the queue is empty, and boxes are recorded.
class FlexiSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "t";
    client.signer = key.get();
    client.loginDir = dir.str();
    client.setPrograms({kFlexiPohoda, "flexi:https://old.example"}, kFlexiPohoda);
    client.loadFlexiLogin = [this]() -> std::optional<FlexiLogin> {
      auto l = kept();
      if (!l.kept()) return std::nullopt;
      return FlexiLogin{l.user, l.password, l.url, l.pin};
    };
    client.promptLogin = [this](void*, const std::string& caption,
                                const std::string& text) -> std::optional<platform::TypedLogin> {
      std::lock_guard<std::mutex> l(mu);
      prompts.push_back(caption + "|" + text);
      if (answers.empty()) return std::nullopt;
      auto typed = answers.front();
      answers.pop_front();
      return typed;
    };
    client.message = [this](const std::string& text) {
      std::lock_guard<std::mutex> l(mu);
      boxes.push_back(text);
    };
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
    // The session's "mrp" login message shows it is sending its news; news() then clears
    // everything that came before.
    ASSERT_TRUE(srv.waitFor([](const Msg& m) { return m.type == "login" && m.product == "mrp"; }, 10s));
    news();  // the session's own news at its start
  }
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
    for (const auto& m : srv.received()) EXPECT_EQ(m.text.find(kFlexiSignInPassword), std::string::npos) << m.text;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(kFlexiSignInPassword), std::string::npos) << line;
  }
  void answer(std::string user, std::string password) {
    std::lock_guard<std::mutex> l(mu);
    answers.push_back(platform::TypedLogin{std::move(user), std::move(password)});
  }
  // Swaps the list out under the lock, so each call returns only what came since the last call.
  std::vector<std::string> take(std::vector<std::string>& v) {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(v, {});
  }
  logins::Login kept() { return logins::loadLogin(dir.str(), "flexi"); }
  // The "flexi" login news and the targets the server got since the last look.
  std::vector<std::string> news() {
    // A marker with a new product "end-N" is sent through the client and waited for, so what the
    // client sent before it is expected to be among received() when the scan starts at seen.
    Msg end;
    end.type = "login";
    end.product = "end-" + std::to_string(++marks);
    EXPECT_TRUE(client.send(end));
    EXPECT_TRUE(srv.waitFor([&](const Msg& m) { return m.product == end.product; }, 10s));
    std::vector<std::string> out;
    auto all = srv.received();
    for (size_t i = seen; i < all.size(); ++i) {
      if (all[i].type == "login" && all[i].product == "flexi") out.push_back("login " + all[i].text);
      if (all[i].type == "target") out.push_back("target " + all[i].exe);
    }
    seen = all.size();
    return out;
  }
  // The English text, used to build the expected box contents.
  std::string en(FlexiText t, const std::string& address = "") {
    return logins::flexiText(t, address, logins::TextChooser("en"));
  }

  testing::TempDir dir;
  testing_support::LogCapture logs;
  std::unique_ptr<SoftwareP256> key;
  standin::Server srv;
  flexistandin::Server flexiA;
  flexistandin::Server flexiB{0, true};
  Client client;
  CancelToken stop;
  std::thread loop;
  size_t seen = 0;
  int marks = 0;
  std::mutex mu;
  std::deque<platform::TypedLogin> answers;
  std::vector<std::string> prompts, boxes;
};

// Each case either fails before the prompt (bad schemes: no prompt), is cancelled (no answer
// queued: one prompt, no box), or is refused after the check, shown by one box. None of them may
// change the kept login, the news or the program in use.
TEST_F(FlexiSignIn, FailedSignInsKeepTheEarlierLoginAndSayWhy) {
  logins::Login earlier;
  earlier.user = "predtym";
  earlier.password = "Iné-heslo-1";
  earlier.url = "https://old.example";
  ASSERT_TRUE(logins::saveLogin(dir.str(), "flexi", earlier));
  const std::string a = flexiA.address();
  struct Case {
    std::string address, user, password;
    bool answered;
    std::string box;  // a prefix when it ends with ": "
    size_t prompts;
  } cases[] = {
      {"ftp://flexi.example", "jana", kFlexiSignInPassword, true, en(FlexiText::kBadAddress), 0},
      {"http://flexi.example", "jana", kFlexiSignInPassword, true, en(FlexiText::kBadAddress), 0},
      {a, "jana", kFlexiSignInPassword, false, "", 1},
      {a, "jana", "zle-heslo", true, en(FlexiText::kRefused), 1},
      {a, "bez-api", kFlexiSignInPassword, true, en(FlexiText::kNoAPI), 1},
      {a, "nie-flexi", kFlexiSignInPassword, true, en(FlexiText::kNotFlexi, a), 1},
      {"https://127.0.0.1:1", "jana", kFlexiSignInPassword, true, en(FlexiText::kCheckFailed), 1},
  };
  for (const auto& c : cases) {
    // Answers are queued only for cases that answer, and cleared after each case, so a leftover
    // cannot feed the next prompt.
    if (c.answered) answer(c.user, c.password);
    client.flexiLogin("en", c.address, nullptr);
    auto shown = take(boxes);
    if (c.box.empty()) {
      EXPECT_TRUE(shown.empty()) << c.address << c.user;
    } else {
      ASSERT_EQ(shown.size(), 1u) << c.address << c.user;
      // Expected boxes ending in ": " are matched as a prefix followed by more text, since the
      // rest of the message varies.
      if (c.box.ends_with(": ")) {
        EXPECT_TRUE(shown[0].starts_with(c.box) && shown[0].size() > c.box.size()) << shown[0];
      } else {
        EXPECT_EQ(shown[0], c.box);
      }
    }
    EXPECT_EQ(take(prompts).size(), c.prompts) << c.address << c.user;
    std::lock_guard<std::mutex> l(mu);
    answers.clear();
  }
  EXPECT_EQ(kept().user, "predtym");
  EXPECT_EQ(kept().password, "Iné-heslo-1");
  EXPECT_TRUE(news().empty());
  EXPECT_EQ(client.target(), kFlexiPohoda);
}

TEST_F(FlexiSignIn, SignInPinsALocalServerAndMakesItTheOnlyFlexiProgram) {
  answer("jana", kFlexiSignInPassword);
  // The address is given with a leading space and a trailing slash, yet the kept URL and the
  // prompt text use it without them.
  client.flexiLogin("cs", " " + flexiA.address() + "/", nullptr);
  EXPECT_EQ(take(boxes), std::vector<std::string>{});
  EXPECT_EQ(take(prompts), std::vector<std::string>{std::string(logins::kFlexiCaption) + "|" +
                                                    logins::flexiText(FlexiText::kPrompt, flexiA.address(),
                                                                      logins::TextChooser("cs"))});
  auto k = kept();
  EXPECT_EQ(k.user, "jana");
  EXPECT_EQ(k.password, kFlexiSignInPassword);
  EXPECT_EQ(k.url, flexiA.address());
  EXPECT_EQ(k.pin, flexiA.pin(0));
  const std::string targetA = "flexi:" + flexiA.address();
  // The news of the sign-in, then the program in use with every kept login.
  EXPECT_EQ(news(), (std::vector<std::string>{"login jana", "target " + targetA, "login jana"}));
  EXPECT_EQ(client.target(), targetA);
  // The old Flexi target is dropped from found, leaving Pohoda and the new server.
  EXPECT_EQ(client.found(), (std::vector<std::string>{kFlexiPohoda, targetA}));
  EXPECT_FALSE(client.flexiGone());

  // A second server takes the place of the first, with its own pin.
  answer("jana", kFlexiSignInPassword);
  client.flexiLogin("en", flexiB.address(), nullptr);
  // The second server's login is kept with flexiB.pin(1) in place of the first pin.
  EXPECT_EQ(kept().pin, flexiB.pin(1));
  const std::string targetB = "flexi:" + flexiB.address();
  EXPECT_EQ(news(), (std::vector<std::string>{"login jana", "target " + targetB, "login jana"}));
  EXPECT_EQ(client.found(), (std::vector<std::string>{kFlexiPohoda, targetB}));

  // The logout removes the login; the target stays until the agent restarts.
  client.forgetFlexi();
  EXPECT_FALSE(kept().kept());
  // The removal is reported as a login with empty text.
  EXPECT_EQ(news(), std::vector<std::string>{"login "});
  EXPECT_TRUE(client.flexiGone());
  EXPECT_EQ(client.target(), targetB);
}

}  // namespace
}  // namespace orvik
