// The window's login requests and the login hooks through a real session: what
// is kept, which "login" messages go out and in what order, what the user is
// asked and told, and that no password reaches the wire or the log.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "exchange/onix/onix_call.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/fs.h"
#include "session/client.h"
#include "onix_standin/onix_standin.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"
#include "support/test_values.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

const std::string kPohodaA = "C:\\A\\Pohoda.exe", kPohodaB = "C:\\B\\Pohoda.exe", kPamicaP = "C:\\P\\Pamica.exe",
                  kOmegaO = "C:\\O\\Omega.exe";
const std::string kRequestSecret = "Secret-Marker-91c2";
const std::string kNoneShown("\0none", 5);

struct PromptSeen {
  void* parent;
  std::string caption, message;
};

class LoginRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "t";
    client.signer = key.get();
    client.loginDir = dir.str();
    client.chosenProgram = [this] {
      std::lock_guard<std::mutex> l(mu);
      return chosen;
    };
    client.promptLogin = [this](void* parent, const std::string& caption,
                                const std::string& message) -> std::optional<platform::TypedLogin> {
      std::function<void()> during;
      std::optional<platform::TypedLogin> answer;
      {
        std::lock_guard<std::mutex> l(mu);
        prompts.push_back({parent, caption, message});
        during = std::move(whilePrompting);
        whilePrompting = nullptr;
        if (!answers.empty()) {
          answer = answers.front();
          answers.pop_front();
        }
      }
      if (during) during();
      return answer;
    };
    client.message = [this](const std::string& text) {
      std::lock_guard<std::mutex> l(mu);
      boxes.push_back(text);
    };
  }
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
  }
  // Starts the session and waits for its eight "login" messages.
  void start() {
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
    ASSERT_TRUE(srv.waitFor([](const Msg& m) { return m.type == "login" && m.product == "mrp"; }, 10s));
    seen = logins().size();
  }
  void choose(const std::string& exe, std::vector<std::string> found) {
    client.setPrograms(found, exe);
    std::lock_guard<std::mutex> l(mu);
    chosen = exe;
  }
  void answer(std::string user, std::string password) {
    std::lock_guard<std::mutex> l(mu);
    answers.push_back(platform::TypedLogin{std::move(user), std::move(password)});
  }
  std::vector<Msg> logins() {
    std::vector<Msg> out;
    for (auto& m : srv.received())
      if (m.type == "login") out.push_back(m);
    return out;
  }
  // The "login" messages (product, text) since the last look: a marker sent
  // after the request proves that everything the request sent has arrived.
  std::vector<std::pair<std::string, std::string>> news() {
    Msg end;
    end.type = "login";
    end.product = "end-" + std::to_string(++marks);
    EXPECT_TRUE(client.send(end));
    EXPECT_TRUE(srv.waitFor([&](const Msg& m) { return m.type == "login" && m.product == end.product; }, 10s));
    auto all = logins();
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = seen; i + 1 < all.size(); ++i) out.emplace_back(all[i].product, all[i].text);
    seen = all.size();
    return out;
  }
  logins::Login kept(const std::string& k) { return logins::loadLogin(dir.str(), k); }
  std::string keyOf(const std::string& product, const std::string& exe) {
    return logins::installLoginKey(product, exe, {exe});
  }
  std::vector<std::string> takeBoxes() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(boxes, {});
  }
  std::vector<PromptSeen> takePrompts() {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(prompts, {});
  }

  testing::TempDir dir;
  testing_support::LogCapture logs;
  std::unique_ptr<SoftwareP256> key;
  standin::Server srv;
  Client client;
  CancelToken stop;
  std::thread loop;
  size_t seen = 0;
  int marks = 0;

  std::mutex mu;
  std::string chosen;
  std::deque<platform::TypedLogin> answers;
  std::function<void()> whilePrompting;
  std::vector<PromptSeen> prompts;
  std::vector<std::string> boxes;
};

using News = std::vector<std::pair<std::string, std::string>>;

TEST_F(LoginRequests, BridgeRequestsThatKeepNothingOrRemoveAConnection) {
  choose(kOmegaO, {kOmegaO, kPohodaA});
  logins::Login flexi = login("fu", kRequestSecret);
  flexi.url = "https://f.example";
  ASSERT_TRUE(logins::saveLogin(dir.str(), "flexi", flexi));
  logins::Login mrp = login("MRPUSER", kRequestSecret);
  mrp.url = "localhost/3050";
  mrp.mrpDenied = {"kept refusal"};
  ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", mrp));
  ASSERT_TRUE(logins::saveLogin(dir.str(), "kros", login("a@b.cz", kRequestSecret)));
  logins::Login onixAPI = login("DEMO_SRO", kRequestSecret);
  onixAPI.url = "http://127.0.0.1:1/ONIX_API/api/v1/";
  ASSERT_TRUE(logins::saveLogin(dir.str(), "onixapi", onixAPI));
  start();
  answer("someone", kRequestSecret);  // a prompt that should never be shown

  struct Row {
    std::string mode, product;
    News sent;
  };
  const Row rows[] = {
      {"login", "", {}},  // the chosen program is Omega: no program login of POHODA or PAMICA
      {"none", "", {}},
      {"", "", {}},
      {"none", "kros", {}},
      {"login", "flexi", {}},
      {"none", "flexi", {}},
      {"login", "onixapi", {}},
      {"none", "onixapi", {}},
      {"login", "mrp", {}},
      {"none", "mrp", {}},
      {"", "flexi", {{"flexi", ""}}},
      {"", "mrp", {{"mrp", ""}}},
      {"", "onixapi", {{"onixapi", ""}}},
      {"bogus", "pohoda", {}},
  };
  for (const Row& r : rows) {
    client.pohodaLogin(r.mode, r.product, "en", nullptr);
    EXPECT_EQ(news(), r.sent) << "mode " << r.mode << ", product " << r.product;
  }
  EXPECT_TRUE(takePrompts().empty());
  EXPECT_TRUE(takeBoxes().empty());
  EXPECT_FALSE(kept("flexi").kept());
  EXPECT_TRUE(client.flexiGone());
  // The MRP-K/S removal keeps the refusals, nothing else.
  logins::Login afterMRP = kept("mrp");
  EXPECT_FALSE(afterMRP.kept());
  EXPECT_EQ(afterMRP.url, "");
  EXPECT_EQ(afterMRP.mrpDenied, std::vector<std::string>{"kept refusal"});
  EXPECT_EQ(kept("kros").user, "a@b.cz");
  EXPECT_FALSE(kept("onixapi").kept());
}

TEST_F(LoginRequests, ProgramLoginsAreKeptPerInstallationAndShownWithoutThePassword) {
  choose(kPohodaA, {kPohodaA, kPohodaB, kPamicaP});
  start();
  const std::string keyA = keyOf("pohoda", kPohodaA), keyP = keyOf("pamica", kPamicaP);
  int parent = 0;

  // "login" for the chosen program asks, keeps under the installation's key
  // and tells the product with the user name only.
  answer("Ucetni", kRequestSecret);
  client.pohodaLogin("login", "", "cs", &parent);
  EXPECT_EQ(news(), (News{{"pohoda", "Ucetni"}}));
  EXPECT_EQ(kept(keyA).password, kRequestSecret);
  auto asked = takePrompts();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].parent, &parent);
  EXPECT_EQ(asked[0].caption, "Orvik – přihlášení do programu");
  EXPECT_EQ(asked[0].message,
            "Jméno a heslo, kterými se přihlašujete do POHODY. XML pracuje s právy tohoto uživatele; potřebuje "
            "právo na XML komunikaci. Heslo se ukládá zašifrované jen v tomto počítači, server dostane pouze jméno.");

  // PAMICA's own installation by product; the name in the language's form.
  answer("Mzdova", kRequestSecret + "p");
  client.pohodaLogin("login", "pamica", "sk", nullptr);
  EXPECT_EQ(news(), (News{{"pamica", "Mzdova"}}));
  EXPECT_EQ(kept(keyP).user, "Mzdova");
  asked = takePrompts();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].caption, "Orvik – prihlásenie do programu");
  EXPECT_NE(asked[0].message.find("prihlasujete do PAMICE. XML"), std::string::npos) << asked[0].message;

  // "nologin" keeps the mark without asking; "logout" removes the file.
  client.pohodaLogin("none", "pohoda", "en", nullptr);
  EXPECT_EQ(news(), (News{{"pohoda", kNoneShown}}));
  EXPECT_TRUE(kept(keyA).none);
  EXPECT_EQ(kept(keyA).user, "");
  client.pohodaLogin("", "", "en", nullptr);
  EXPECT_EQ(news(), (News{{"pohoda", ""}}));
  EXPECT_FALSE(kept(keyA).kept());
  EXPECT_FALSE(platform::readFile(logins::loginFile(dir.str(), keyA)));

  // A cancelled prompt ends the request without a word.
  client.pohodaLogin("login", "omega", "en", nullptr);
  EXPECT_EQ(news(), News{});
  asked = takePrompts();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].caption, "Orvik – program sign-in");
  EXPECT_EQ(asked[0].message,
            "The user name and password that open the company in Omega. The password is stored encrypted on this "
            "computer only; the server receives only the name.");
  EXPECT_TRUE(takeBoxes().empty());

  for (auto& m : srv.received()) EXPECT_EQ(encodeMsg(m).find(kRequestSecret), std::string::npos) << encodeMsg(m);
  for (auto& line : logs.lines()) EXPECT_EQ(line.find(kRequestSecret), std::string::npos) << line;
}

TEST_F(LoginRequests, AChangeOfProgramWhileThePromptIsOpenKeepsNothing) {
  choose(kPohodaA, {kPohodaA, kPohodaB, kPamicaP});
  start();
  struct Row {
    std::string product;
    std::string switchTo;  // chosen while the prompt is open
  };
  // Another installation of the same product (by the chosen program and by
  // product), and another product for the chosen program.
  for (const Row& r : {Row{"", kPohodaB}, Row{"pohoda", kPohodaB}, Row{"", kPamicaP}}) {
    choose(kPohodaA, {kPohodaA, kPohodaB, kPamicaP});
    answer("Ucetni", kRequestSecret);
    whilePrompting = [this, r] { choose(r.switchTo, {kPohodaA, kPohodaB, kPamicaP}); };
    client.pohodaLogin("login", r.product, "en", nullptr);
    EXPECT_EQ(news(), News{}) << r.product << " to " << r.switchTo;
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"The program has changed in the meantime. Enter the sign-in again."});
    EXPECT_FALSE(kept(keyOf("pohoda", kPohodaA)).kept());
    EXPECT_FALSE(kept(keyOf("pohoda", kPohodaB)).kept());
    EXPECT_FALSE(kept(keyOf("pamica", kPamicaP)).kept());
  }
}

TEST_F(LoginRequests, AFailedSaveIsShownAndNothingIsSent) {
  choose(kPohodaA, {kPohodaA});
  client.loginDir = dir.file("missing");
  start();
  answer("Ucetni", kRequestSecret);
  client.pohodaLogin("login", "", "cs", nullptr);
  answer("a@b.cz", kRequestSecret);
  client.pohodaLogin("login", "kros", "en", nullptr);
  EXPECT_EQ(news(), News{});
  auto shown = takeBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("Přihlášení se nepodařilo uložit: ", 0), 0u) << shown[0];
  EXPECT_GT(shown[0].size(), std::string("Přihlášení se nepodařilo uložit: ").size());
  EXPECT_EQ(shown[1].rfind("The KROS account could not be saved: ", 0), 0u) << shown[1];
}

TEST_F(LoginRequests, ARefusedProgramLoginStaysRefusedUntilAnotherIsSaved) {
  choose(kPohodaA, {kPohodaA, kPohodaB});
  start();
  const std::string keyA = keyOf("pohoda", kPohodaA);
  ASSERT_TRUE(client.programAccount && client.refusedLogin && client.programServer);

  ASSERT_TRUE(logins::saveLogin(dir.str(), keyA, login("Ucetni", "wrong")));
  KeptAccount a = client.programAccount("pohoda");
  EXPECT_EQ(a.user, "Ucetni");
  EXPECT_EQ(a.password, "wrong");
  EXPECT_FALSE(a.refused);

  client.refusedLogin("pohoda", "Ucetni", "wrong");
  EXPECT_TRUE(client.programAccount("pohoda").refused);
  // Another installation has its own record.
  choose(kPohodaB, {kPohodaA, kPohodaB});
  ASSERT_TRUE(logins::saveLogin(dir.str(), keyOf("pohoda", kPohodaB), login("Ucetni", "wrong")));
  EXPECT_FALSE(client.programAccount("pohoda").refused);
  choose(kPohodaA, {kPohodaA, kPohodaB});
  // The same password entered again is still the one refused...
  ASSERT_TRUE(logins::saveLogin(dir.str(), keyA, login("Ucetni", "wrong")));
  EXPECT_TRUE(client.programAccount("pohoda").refused);
  // ...until the user saves a login in the window.
  answer("Ucetni", "right");
  client.pohodaLogin("login", "", "en", nullptr);
  a = client.programAccount("pohoda");
  EXPECT_EQ(a.password, "right");
  EXPECT_FALSE(a.refused);

  // Entering the refused password again in the window is the user's word
  // that it is right now: the record goes with any save there.
  client.refusedLogin("pohoda", "Ucetni", "right");
  EXPECT_TRUE(client.programAccount("pohoda").refused);
  answer("Ucetni", "right");
  client.pohodaLogin("login", "pohoda", "en", nullptr);
  EXPECT_FALSE(client.programAccount("pohoda").refused);

  client.refusedLogin("pohoda", "Ucetni", "right");
  client.pohodaLogin("none", "", "en", nullptr);
  a = client.programAccount("pohoda");
  EXPECT_EQ(a.user, "");
  EXPECT_EQ(a.password, "");
  EXPECT_FALSE(a.refused);
  EXPECT_EQ(news(), (News{{"pohoda", "Ucetni"}, {"pohoda", "Ucetni"}, {"pohoda", kNoneShown}}));

  // The program-server hook reads the MRP-K/S connection's server.
  logins::Login mrp = login("MRPUSER", kRequestSecret);
  mrp.url = "dbhost/3050";
  ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", mrp));
  EXPECT_EQ(client.programServer("mrp"), "dbhost/3050");
  EXPECT_EQ(client.programServer("omega"), "");
}

TEST_F(LoginRequests, ARefusedKROSAccountIsMarkedUntilTheUserSavesOne) {
  start();
  ASSERT_TRUE(client.krosAccount && client.refusedKROSAccount);
  ASSERT_TRUE(logins::saveLogin(dir.str(), "kros", login("a@b.cz", kRequestSecret)));
  EXPECT_FALSE(client.krosAccount().refused);

  // A refusal of something else than the kept account marks only it.
  client.refusedKROSAccount("a@b.cz", "other");
  EXPECT_FALSE(client.krosAccount().refused);
  EXPECT_FALSE(kept("kros").rejected);

  client.refusedKROSAccount("a@b.cz", kRequestSecret);
  EXPECT_TRUE(client.krosAccount().refused);
  EXPECT_TRUE(kept("kros").rejected);
  ASSERT_TRUE(srv.waitFor(
      [](const Msg& m) { return m.type == "login" && m.text == std::string("\0rejected:a@b.cz", 16); }, 10s));
  // Kept across restarts by its mark, not by memory alone.
  Client later;
  later.loginDir = dir.str();
  later.useKROSAccount();
  EXPECT_TRUE(later.krosAccount().refused);

  answer("a@b.cz", kRequestSecret);
  client.pohodaLogin("login", "kros", "sk", nullptr);
  auto asked = takePrompts();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].caption, "Orvik – KROS účet");
  EXPECT_FALSE(client.krosAccount().refused);
  EXPECT_FALSE(kept("kros").rejected);
  client.pohodaLogin("", "kros", "sk", nullptr);
  EXPECT_FALSE(kept("kros").kept());
  auto sent = news();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], (std::pair<std::string, std::string>{"kros", "a@b.cz"}));
  EXPECT_EQ(sent.back(), (std::pair<std::string, std::string>{"kros", ""}));
  for (auto& m : srv.received()) EXPECT_EQ(encodeMsg(m).find(kRequestSecret), std::string::npos) << encodeMsg(m);
}

// Requests racing on one installation: whatever order the saves took, the
// last message the server gets tells what is kept.
TEST_F(LoginRequests, MessagesFollowTheOrderOfTheSaves) {
  choose(kPohodaA, {kPohodaA});
  start();
  const std::string keyA = keyOf("pohoda", kPohodaA);
  std::vector<std::thread> racers;
  for (int i = 0; i < 6; ++i) {
    racers.emplace_back([this, i] {
      for (int j = 0; j < 10; ++j) client.pohodaLogin((i + j) % 2 ? "none" : "", "pohoda", "en", nullptr);
    });
  }
  for (auto& t : racers) t.join();
  auto sent = news();
  ASSERT_EQ(sent.size(), 60u);
  EXPECT_EQ(sent.back().second, kept(keyA).none ? kNoneShown : "");
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// The ONIX API connection kept from the window: the sign-in against the
// stand-in ONIX API, the requests of the ONIXAPI operation under it, and its
// removal. The token reaches neither the server nor the log.
class ONIXSession : public LoginRequests {
 protected:
  std::string token() const { return onix.options().token; }
  // Every "login" message and log line so far holds no form of the token.
  void tokenNowhere() {
    std::string escaped;
    for (char c : token()) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    for (const auto& m : srv.received())
      for (const std::string& form : {token(), escaped}) EXPECT_EQ(m.text.find(form), std::string::npos) << m.type;
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(token()), std::string::npos) << line;
  }
  onixstandin::Server onix;
};

TEST_F(ONIXSession, SignInKeepsOnlyAConnectionThatAnswers) {
  choose("C:\\ONIX\\ONIX.exe", {"C:\\ONIX\\ONIX.exe"});
  start();
  const std::string address = onix.root();
  struct Row {
    std::string scenario, address, user, password;
    std::string box;  // "" when nothing is shown
  } rows[] = {
      {"ok", "ftp://x/ONIX_API", "DEMO_SRO", token(),
       "The ONIX API address is not valid. Enter it as http://server/ONIX_API."},
      {"ok", address, ".DEMO", token(), "The database name is not valid: .DEMO"},
      {"ok", address, "DEMO_SRO", "onx_abc.OTHER_DB", "The token belongs to the database OTHER_DB."},
      {"unauthorized", address, "DEMO_SRO", token(), "The ONIX API refused the token."},
      {"nodb", address, " DEMO_SRO ", token(), "The ONIX API does not know the database DEMO_SRO."},
      {"redirect", address, "DEMO_SRO", token(),
       "The address " + onix.address() + " does not answer as the ONIX API (code 302)."},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(onix.setScenario(r.scenario));
    // An address that is not the ONIX API's is refused before the prompt.
    if (r.address == address) answer(r.user, r.password);
    client.onixAPILogin("en", r.address, nullptr);
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{r.box}) << r.scenario << " " << r.user;
    EXPECT_TRUE(news().empty());
    EXPECT_FALSE(kept("onixapi").kept());
  }
  // The token of another database was refused before any request.
  size_t before = onix.requests().size();
  answer("DEMO_SRO", "onx_abc.OTHER_DB");
  client.onixAPILogin("en", address, nullptr);
  EXPECT_EQ(onix.requests().size(), before);
  takeBoxes();

  // A cancelled prompt ends it without a word; a good one keeps it.
  ASSERT_TRUE(onix.setScenario("ok"));
  client.onixAPILogin("cs", address + "/swagger/ui/index", nullptr);
  EXPECT_TRUE(takeBoxes().empty());
  auto prompts = takePrompts();
  ASSERT_FALSE(prompts.empty());
  EXPECT_EQ(prompts.back().caption, "Orvik – ONIX API");
  EXPECT_NE(prompts.back().message.find(onix.address()), std::string::npos) << prompts.back().message;
  answer("demo_sro", token());
  client.onixAPILogin("en", address, nullptr);
  EXPECT_TRUE(takeBoxes().empty());
  EXPECT_EQ(news(), (News{{"onixapi", "demo_sro"}}));
  logins::Login keptNow = kept("onixapi");
  EXPECT_EQ(keptNow.url, onix.address());
  EXPECT_EQ(keptNow.password, token());
  tokenNowhere();
}

// The last of overlapping sign-ins and removals wins: a sign-in whose check
// is still under way saves nothing once another began or the connection was
// removed meanwhile.
TEST_F(ONIXSession, ASignInOvertakenMeanwhileSavesNothing) {
  choose("C:\\ONIX\\ONIX.exe", {"C:\\ONIX\\ONIX.exe"});
  start();
  onixstandin::Options other;
  other.database = "OTHER_SRO";
  onixstandin::Server fast(other);
  ASSERT_TRUE(onix.setScenario("slow"));
  answer("DEMO_SRO", token());
  std::thread slow([&] { client.onixAPILogin("en", onix.root(), nullptr); });
  // Once the slow check is under way, a second sign-in overtakes it.
  for (int i = 0; i < 200 && onix.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  answer("OTHER_SRO", token());
  client.onixAPILogin("en", fast.root(), nullptr);
  slow.join();
  EXPECT_EQ(news(), (News{{"onixapi", "OTHER_SRO"}}));
  EXPECT_EQ(kept("onixapi").user, "OTHER_SRO");

  // A removal during the check does the same.
  answer("DEMO_SRO", token());
  std::thread again([&] { client.onixAPILogin("en", onix.root(), nullptr); });
  size_t before = onix.requests().size();
  for (int i = 0; i < 200 && onix.requests().size() == before; ++i) std::this_thread::sleep_for(10ms);
  client.pohodaLogin("", "onixapi", "en", nullptr);
  again.join();
  EXPECT_EQ(news(), (News{{"onixapi", ""}}));
  EXPECT_FALSE(kept("onixapi").kept());
  EXPECT_TRUE(takeBoxes().empty());
}

TEST_F(ONIXSession, RequestsGoOnlyToTheConnectionTheServerNamed) {
  choose("C:\\ONIX\\ONIX.exe", {"C:\\ONIX\\ONIX.exe"});
  start();
  EXPECT_EQ(onix::onixAPICall("GET", "documents", Bytes(), "").err, "no_connection");
  client.useONIXAPI();
  EXPECT_EQ(onix::onixAPICall("GET", "documents", Bytes(), "").err, "no_connection");
  answer("DEMO_SRO", token());
  client.onixAPILogin("en", onix.root(), nullptr);
  ASSERT_TRUE(kept("onixapi").kept());
  news();

  // The probe without an id tells the connection; anything else without it,
  // or with another id, goes nowhere.
  onix::ONIXAnswer probe = onix::onixAPICall("GET", "documents/types", Bytes(), "");
  EXPECT_EQ(probe.code, 200);
  EXPECT_EQ(probe.database, "DEMO_SRO");
  ASSERT_EQ(probe.conn.size(), 16u);
  size_t before = onix.requests().size();
  for (const std::string& conn : {std::string(), std::string("0123456789abcdef")}) {
    onix::ONIXAnswer changed = onix::onixAPICall("GET", "documents", Bytes(), conn);
    EXPECT_EQ(changed.err, "connection_changed");
    EXPECT_EQ(changed.conn, probe.conn);
    EXPECT_EQ(changed.database, "DEMO_SRO");
  }
  EXPECT_EQ(onix.requests().size(), before);

  onix::ONIXAnswer read = onix::onixAPICall("GET", "documents?pageSize=1", Bytes(), probe.conn);
  EXPECT_EQ(read.code, 200);
  EXPECT_EQ(read.err, "");
  ASSERT_TRUE(read.body.present());
  EXPECT_EQ(read.body.value().front(), '[');
  auto all = onix.requests();
  const auto& sent = all.back();
  EXPECT_EQ(sent.headers.at("databasepath"), "DEMO_SRO");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + token());

  // An answer that repeats the token reaches the server withheld.
  for (const char* scenario : {"echo-token", "echo-token-json", "echo-token-name"}) {
    ASSERT_TRUE(onix.setScenario(scenario));
    onix::ONIXAnswer echoed = onix::onixAPICall("GET", "partners", Bytes(), probe.conn);
    EXPECT_EQ(echoed.body.value(), std::string(onix::kWithheld)) << scenario;
  }
  // A write that loses its answer may have happened.
  ASSERT_TRUE(onix.setScenario("drop"));
  onix::ONIXAnswer lost = onix::onixAPICall("POST", "partners", Bytes(R"({"Name":"x"})"), probe.conn);
  EXPECT_TRUE(lost.unknown) << lost.err;

  // Removed from the window: the server is told, and requests find nothing.
  client.pohodaLogin("", "onixapi", "en", nullptr);
  EXPECT_EQ(news(), (News{{"onixapi", ""}}));
  EXPECT_EQ(onix::onixAPICall("GET", "documents/types", Bytes(), "").err, "no_connection");
  tokenNowhere();
}

}  // namespace
}  // namespace orvik
