// The window's MRP-K/S setups through a real session: what must hold before
// the program is run or the service called, what is kept and told to the
// server, what the user is told, and that neither the password nor the key
// reaches the wire or the log.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "logins/login_store.h"
#include "exchange/mrp/mrp_log.h"
#include "logins/mrp_setup_texts.h"
#include "mrpapi_standin/mrpapi_standin.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using logins::MRPText;

// The only program path expected to pass the run check; the test for that check swaps in other
// paths and expects each of them to be refused before any prompt.
const std::string kSetupExe = "C:\\Mrp\\MrpKS\\mrpks.exe";
// Becomes the client's data folder. A file named like the chosen program inside it must be
// refused, and the log has to say "lies in the app's own folder".
const std::string kSetupData = "C:\\Users\\u\\AppData\\Local\\Palvendo";
// TearDown searches every message text and error, every log line and every box for this password.
// It is long enough to pass, while "Heslo-7" is refused with kPasswordShort.
const std::string kSetupPassword = "Tajne&Heslo-81";
// A 32-byte key: the API service is built with it and the user types its base64 form. A 31-byte
// key, or the base64 with its first character cut off, is refused with kKeyForm.
const std::string kSetupKey(32, '\x6b');
// The padding and the doubled trailing backslash test the trimming: a passed setup keeps server
// "localhost/3050", database C:\Mrp\Data, profFV "FV1" and profPDF "PDF1", with no spaces and no
// trailing backslashes.
const std::string kSetupConn =
    R"({"server":" localhost/3050 ","database":" C:\\Mrp\\Data\\\\ ","firm":1,"profFV":"FV1 ","profFP":"","profPDF":" PDF1"})";

// Expected boxes are built from the client's own text table, so the tests follow its wording
// instead of copying it.
std::string enText(MRPText t) { return logins::mrpText(t, logins::TextChooser("en")); }

// A result file as MRP-K/S writes it for the test export.
std::string setupResultFile(int code) {
  // The <Result> code decides the outcome. Code 1 with an export file passes. Code 1 without a
  // file is logged as "no export". Codes 3 and 12 get different boxes. "Hotovo" shows up in the
  // log, as in "result 3 Hotovo".
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><CommandList><Command><CommandCode>"
         "EXPCISRAD</CommandCode><Results><Result>" +
         std::to_string(code) +
         "</Result><Message>Hotovo</Message><MessageDetail/><Count>1</Count></Results></Command></CommandList>"
         "</MRPKSCmdLineData>\r\n";
}

// With no arguments this is the passing reply, and runAnswer starts with it; pass file=false to
// drop the export file.
MRPReply setupExport(int code = 1, bool file = true) {
  MRPReply r;
  r.result = setupResultFile(code);
  if (file) r.files.push_back({"export.xml", "<MRPKSData><SeriesList/></MRPKSData>"});
  return r;
}

// One record per call of mrpSetupRun. An empty runs list proves that a check stopped the setup
// before the program would have run.
struct SetupRun {
  std::string exe, password;
  MRPConn conn;
  std::string command;
};

// Unlike LoginRequests, this fixture starts the session in SetUp and discards the news the session
// sends at its start.
class MRPSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "t";
    client.signer = key.get();
    client.loginDir = dir.str();
    client.dataFolder = kSetupData;
    // Read under mu because tests and whilePrompting change chosen while the session is running.
    client.chosenProgram = [this] {
      std::lock_guard<std::mutex> l(mu);
      return chosen;
    };
    // The program list is set before the session starts, so chosen can be assigned here without
    // the lock.
    client.setPrograms({kSetupExe}, kSetupExe);
    chosen = kSetupExe;
    // Records each prompt as caption and text joined by '|' and hands out the oldest queued
    // answer. With no answer queued it returns nullopt, which the client treats as a cancelled
    // prompt.
    client.promptLogin = [this](void*, const std::string& caption,
                                const std::string& text) -> std::optional<platform::TypedLogin> {
      std::function<void()> during;
      std::optional<platform::TypedLogin> typed;
      {
        std::lock_guard<std::mutex> l(mu);
        prompts.push_back(caption + "|" + text);
        // whilePrompting is taken and cleared under the lock so it runs at most once. It runs
        // after the lock is released because hooks such as the one in the program-check test lock
        // mu themselves and would deadlock otherwise.
        during = std::exchange(whilePrompting, nullptr);
        if (!answers.empty()) {
          typed = answers.front();
          answers.pop_front();
        }
      }
      if (during) during();
      return typed;
    };
    client.message = [this](const std::string& text) {
      std::lock_guard<std::mutex> l(mu);
      boxes.push_back(text);
    };
    // Takes the place of running MRP-K/S: it records what the client would run with and returns
    // runAnswer, so each case picks the program's reply.
    client.mrpSetupRun = [this](const std::string& exe, const MRPConn& conn, const std::string& password,
                                const MRPRequest& request) -> Result<MRPReply> {
      std::lock_guard<std::mutex> l(mu);
      runs.push_back({exe, password, conn, request.command});
      return runAnswer;
    };
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
    // The session sends its "mrp" login message once it has started; waiting for it means every
    // test begins with a live session.
    ASSERT_TRUE(srv.waitFor([](const Msg& m) { return m.type == "login" && m.product == "mrp"; }, 10s));
    // Drops that start message so later calls of news() return only what the tests cause.
    news();  // the session's own news at its start
  }
  // The loop and the background tasks are stopped before the inspection, so no message or log line
  // arrives after it.
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
    // Nothing secret ever reached the server or the log.
    for (const auto& m : srv.received()) {
      for (const std::string* f : {&m.text, &m.err}) {
        EXPECT_EQ(f->find(kSetupPassword), std::string::npos) << *f;
        // The key is checked in base64 because that is the form the user types and the form that
        // could leak.
        EXPECT_EQ(f->find(base64Encode(kSetupKey)), std::string::npos) << *f;
      }
    }
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.find(kSetupPassword), std::string::npos) << line;
      EXPECT_EQ(line.find(base64Encode(kSetupKey)), std::string::npos) << line;
    }
    for (const auto& b : boxes) EXPECT_EQ(b.find(kSetupPassword), std::string::npos) << b;
  }
  void answer(std::string user, std::string password) {
    std::lock_guard<std::mutex> l(mu);
    answers.push_back(platform::TypedLogin{std::move(user), std::move(password)});
  }
  // Swaps the vector out under the lock, so each call returns only what arrived since the previous
  // take of the same list.
  std::vector<std::string> take(std::vector<std::string>& v) {
    std::lock_guard<std::mutex> l(mu);
    return std::exchange(v, {});
  }
  // The "mrp" login news the server got since the last look.
  std::vector<std::string> news() {
    Msg end;
    end.type = "login";
    end.product = "end-" + std::to_string(++marks);
    EXPECT_TRUE(client.send(end));
    EXPECT_TRUE(srv.waitFor([&](const Msg& m) { return m.product == end.product; }, 10s));
    std::vector<std::string> out;
    auto all = srv.received();
    for (size_t i = seen; i < all.size(); ++i)
      if (all[i].type == "login" && all[i].product == "mrp") out.push_back(all[i].text);
    seen = all.size();
    return out;
  }
  // The login kept under the "mrp" key, read straight from the login folder and not through the
  // client.
  logins::Login kept() { return logins::loadLogin(dir.str(), "mrp"); }
  // A kept connection as a passed setup leaves it.
  logins::Login seed(const std::string& user, std::vector<std::string> denied = {}) {
    logins::Login l;
    l.user = user;
    l.password = kSetupPassword;
    l.url = "localhost/3050";
    l.db = "C:\\Mrp\\Data";
    l.firm = 1;
    l.profFV = "FV1";
    l.profPDF = "PDF1";
    l.mrpDenied = std::move(denied);
    EXPECT_TRUE(logins::saveLogin(dir.str(), "mrp", l));
    return l;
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
  std::vector<std::string> prompts, boxes;
  std::vector<SetupRun> runs;
  // Cases assign this field to choose what the next program run returns.
  Result<MRPReply> runAnswer = setupExport();
};

TEST_F(MRPSetup, OnlyTheChosenMRPKSOutsideTheAppsFolderIsRun) {
  // The chosen program's file name placed inside the app's own data folder.
  const std::string planted = kSetupData + "\\work\\mrpks.exe";
  for (const std::string& exe : {std::string(), std::string("C:\\Stormware\\Pohoda\\Pohoda.exe"), planted,
                                 std::string("mrpks.exe"), std::string("C:\\Mrp\\MrpKS\\mrpks.exe.lnk")}) {
    {
      std::lock_guard<std::mutex> l(mu);
      chosen = exe;
    }
    answer("ORVIK", kSetupPassword);
    client.mrpLogin("en", kSetupConn, nullptr);
    EXPECT_EQ(take(boxes), std::vector<std::string>{enText(MRPText::kChooseProgram)}) << exe;
    EXPECT_TRUE(take(prompts).empty()) << exe;
    // Each case expects no prompt, so its unused answer is dropped; otherwise a later prompt would
    // take it.
    answers.clear();
  }
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(logs.contains("lies in the app's own folder"));

  // Chosen away while the prompt was open: nothing runs either.
  {
    std::lock_guard<std::mutex> l(mu);
    chosen = kSetupExe;
    // Switches the program while the prompt is open. The check after the prompt must catch the
    // switch and show kChooseProgram instead of running anything.
    whilePrompting = [this, planted] {
      std::lock_guard<std::mutex> l2(mu);
      chosen = planted;
    };
  }
  answer("ORVIK", kSetupPassword);
  client.mrpLogin("en", kSetupConn, nullptr);
  EXPECT_EQ(take(boxes), std::vector<std::string>{enText(MRPText::kChooseProgram)});
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(kept().kept());
}

// Cases with a prompt count of 0 are refused before the prompt, because of the fields. Cases with
// 1 are refused after it, because of the typed user or password. Broken JSON and a firm given as a
// string end with no box and no prompt.
TEST_F(MRPSetup, FieldsUserAndPasswordAreCheckedBeforeTheProgramRuns) {
  struct Case {
    std::string json, user, password;
    bool answered;
    std::string box;  // empty: none
    size_t prompts;
  } cases[] = {
      {R"({"server":"","database":"C:\\D","firm":1})", "ORVIK", kSetupPassword, true,
       logins::mrpFieldText("server", logins::TextChooser("en")), 0},
      {R"({"server":"localhost","database":"C:\\D","firm":0})", "ORVIK", kSetupPassword, true,
       logins::mrpFieldText("firm", logins::TextChooser("en")), 0},
      {R"({"server":"localhost","database":"C:\\D","firm":1,"profFV":"no such profile!"})", "ORVIK",
       kSetupPassword, true, logins::mrpFieldText("profile", logins::TextChooser("en")), 0},
      {kSetupConn, "  mrpdba ", kSetupPassword, true, logins::mrpFieldText("admin", logins::TextChooser("en")), 1},
      {kSetupConn, "SysDBA", kSetupPassword, true, logins::mrpFieldText("admin", logins::TextChooser("en")), 1},
      {kSetupConn, "ORVIK", "Heslo-7", true, enText(MRPText::kPasswordShort), 1},
      {kSetupConn, "ORVIK", kSetupPassword, false, "", 1},  // the prompt cancelled
      {"{not json", "ORVIK", kSetupPassword, true, "", 0},
      {R"({"firm":"1"})", "ORVIK", kSetupPassword, true, "", 0},
  };
  for (const auto& c : cases) {
    if (c.answered) answer(c.user, c.password);
    client.mrpLogin("en", c.json, nullptr);
    auto shown = take(boxes);
    EXPECT_EQ(shown, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.json << c.user;
    EXPECT_EQ(take(prompts).size(), c.prompts) << c.json << c.user;
    answers.clear();
  }
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(kept().kept());
  EXPECT_TRUE(news().empty());
}

TEST_F(MRPSetup, PassedTestExportKeepsTheTrimmedConnectionAndTellsTheServer) {
  // A refusal remembered for the kept login goes with a new setup.
  seed("ORVIK");
  // Marks the kept ORVIK login as refused, so the new setup below must clear that mark.
  client.refusedLogin("mrp", "ORVIK", kSetupPassword);
  EXPECT_TRUE(client.programAccount("mrp").refused);
  // The name is typed with spaces and in lower case. The run and the kept login both carry
  // "ORVIK", so the name is trimmed and upper-cased.
  answer(" orvik ", kSetupPassword);
  client.mrpLogin("cs", kSetupConn, nullptr);
  EXPECT_TRUE(take(boxes).empty());
  auto asked = take(prompts);
  ASSERT_EQ(asked.size(), 1u);
  // The prompt names company 1 and the trimmed server, in the requested Czech form.
  EXPECT_EQ(asked[0], std::string(logins::kMRPCaption) + "|" +
                          logins::mrpPromptText(1, "localhost/3050", logins::TextChooser("cs")));

  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].exe, kSetupExe);
  EXPECT_EQ(runs[0].password, kSetupPassword);
  // EXPCISRAD is the test export whose result file setupResultFile builds.
  EXPECT_EQ(runs[0].command, "EXPCISRAD");
  EXPECT_EQ(runs[0].conn.database, "C:\\Mrp\\Data");
  EXPECT_EQ(runs[0].conn.user, "ORVIK");

  auto k = kept();
  EXPECT_EQ(k.user, "ORVIK");
  EXPECT_EQ(k.password, kSetupPassword);
  EXPECT_EQ(k.url, "localhost/3050");
  EXPECT_EQ(k.db, "C:\\Mrp\\Data");
  EXPECT_EQ(k.firm, 1);
  EXPECT_EQ(k.profFV, "FV1");
  EXPECT_EQ(k.profPDF, "PDF1");
  // The identity is that of the trimmed form, the one later requests name.
  EXPECT_EQ(k.mrpConn().id(), runs[0].conn.id());
  // Exactly one "mrp" message goes out, and its text is the kept login's shownMRP form.
  EXPECT_EQ(news(), std::vector<std::string>{k.shownMRP()});
  EXPECT_FALSE(k.shownMRP().empty());
  EXPECT_FALSE(client.programAccount("mrp").refused);
}

TEST_F(MRPSetup, FailedTestExportKeepsNothingAndSaysWhy) {
  // Every failing case below must leave this earlier login in place.
  seed("EARLIER");
  const std::string prefix = enText(MRPText::kCheckFailed);
  struct Case {
    Result<MRPReply> run;
    std::string text, logged;
  } cases[] = {
      {setupExport(3, false), logins::mrpCheckText(Error(""), 3, logins::TextChooser("en")), "result 3 Hotovo"},
      {setupExport(12, false), enText(MRPText::kDetailsInLog), "result 12 Hotovo"},
      {setupExport(1, false), enText(MRPText::kDetailsInLog), "no export"},
      {fail(mrpLogWhy("Meno a heslo je NEPLATNÉ").value_or(Error("")).message),
       "the program refused the user name or password.", "MRP-K/S refused the sign-in"},
      {fail(mrpLogWhy("POČET LICENCOVANÝCH PRIPOJENÍ BOL PREKROČENÝ").value_or(Error("")).message),
       "the program has no free licence seat. Close it on another computer or wait until a seat is free.", "no_seat"},
      {fail(mrpLogWhy("Firma v číselníku firiem neexistuje").value_or(Error("")).message),
       "the program has no company with this number.", "has no company with the kept company number"},
      {fail("not started: MRP-K/S could not be started: no such file"), enText(MRPText::kDetailsInLog), "not started"},
  };
  // Each reply must produce one box made of the prefix and the case's reason, the general check
  // line in the log, and the case's own log line.
  for (auto& c : cases) {
    runAnswer = c.run;
    answer("ORVIK", kSetupPassword);
    client.mrpLogin("en", kSetupConn, nullptr);
    EXPECT_EQ(take(boxes), std::vector<std::string>{prefix + c.text}) << c.logged;
    EXPECT_TRUE(logs.contains("mrp login: check: ")) << c.logged;
    EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
    EXPECT_EQ(kept().user, "EARLIER");
  }
  EXPECT_TRUE(news().empty());
}

TEST_F(MRPSetup, NewSetupKeepsTheAPIOnlyForTheSameConnectionAndAlwaysTheRefusals) {
  // The refusal entry and the API fields let the test tell which parts a new setup keeps.
  auto withAPI = seed("ORVIK", {"0123456789abcdef/EXPFAKVY"});
  withAPI.api = "127.0.0.1:8650";
  withAPI.apiUser = "SLUZBA";
  withAPI.apiReads = {"EXPCISRAD0"};
  withAPI.apiKey = kSetupKey;
  ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", withAPI));

  // Only a profile changed: the service stays.
  answer("orvik", kSetupPassword);
  // Same user (typed "orvik"), server, database and company, with only profFV changed, so the
  // service settings must survive.
  client.mrpLogin("en", R"({"server":"localhost/3050","database":"C:\\Mrp\\Data","firm":1,"profFV":"FV2"})", nullptr);
  auto k = kept();
  EXPECT_EQ(k.profFV, "FV2");
  EXPECT_EQ(k.api, "127.0.0.1:8650");
  EXPECT_EQ(k.apiKey, kSetupKey);
  EXPECT_EQ(k.mrpDenied, std::vector<std::string>{"0123456789abcdef/EXPFAKVY"});

  // Another user, server, data folder or company: the service goes.
  const std::pair<std::string, std::string> changes[] = {
      {"INY", R"({"server":"localhost/3050","database":"C:\\Mrp\\Data","firm":1})"},
      {"ORVIK", R"({"server":"db/3050","database":"C:\\Mrp\\Data","firm":1})"},
      {"ORVIK", R"({"server":"localhost/3050","database":"D:\\Data","firm":1})"},
      {"ORVIK", R"({"server":"localhost/3050","database":"C:\\Mrp\\Data","firm":2})"},
  };
  // The login with the API is saved again each round because the previous round cleared the API
  // fields.
  for (const auto& [user, json] : changes) {
    ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", withAPI));
    answer(user, kSetupPassword);
    client.mrpLogin("en", json, nullptr);
    k = kept();
    EXPECT_TRUE(k.api.empty() && k.apiKey.empty() && k.apiReads.empty() && k.apiUser.empty()) << json;
    EXPECT_EQ(k.mrpDenied, std::vector<std::string>{"0123456789abcdef/EXPFAKVY"}) << json;
  }
  EXPECT_TRUE(take(boxes).empty());

  // The removal keeps the refusals alone and tells the server.
  news();
  // Removes the connection. The server gets an "mrp" message with empty text, and only mrpDenied
  // stays in the file.
  client.forgetMRP(logins::TextChooser("en"));
  k = kept();
  EXPECT_FALSE(k.kept());
  EXPECT_EQ(k.mrpDenied, std::vector<std::string>{"0123456789abcdef/EXPFAKVY"});
  EXPECT_EQ(news(), std::vector<std::string>{""});
}

// The API setup against the stand-in service.
class MRPAPISetup : public MRPSetup {
 protected:
  // Builds the API setup JSON, for example {"port":8650,"groups":["invoices","codes"]} when the
  // service listens on port 8650.
  std::string setupFor(const mrpapistandin::Server& s, const std::string& groups = R"(["invoices","codes"])") {
    return R"({"port":)" + std::to_string(s.port()) + R"(,"groups":)" + groups + "}";
  }
  // Built with kSetupKey, so only the base64 of that key matches what it expects.
  mrpapistandin::Server service{kSetupKey};
};

TEST_F(MRPAPISetup, RefusedBeforeTheCallWithoutAnythingKept) {
  const std::string good = setupFor(service);
  // 32 bytes give 44 base64 characters, so substr(1) leaves 43, which is not a valid encoded key.
  const std::string key44 = base64Encode(kSetupKey);
  struct Case {
    bool commandLine;
    std::string json, user, typedKey, box;
    size_t prompts;
  } cases[] = {
      {false, good, "SLUZBA", key44, enText(MRPText::kCommandLineFirst), 0},
      {true, R"({"port":70000,"groups":[]})", "SLUZBA", key44, enText(MRPText::kPortRange), 0},
      {true, R"({"port":-1})", "SLUZBA", key44, enText(MRPText::kPortRange), 0},
      {true, setupFor(service, R"(["invoices","bank"])"), "SLUZBA", key44, enText(MRPText::kUnknownGroup), 0},
      {true, good, "SLUZBA", key44.substr(1), enText(MRPText::kKeyForm), 1},
      {true, good, "SLUZBA", base64Encode(std::string(31, 'k')), enText(MRPText::kKeyForm), 1},
      {true, good, "SLUZBA", "not base64 at all!", enText(MRPText::kKeyForm), 1},
      {true, good, " mrpdba", key44, enText(MRPText::kAPIUser), 1},
      {true, good, "", key44, enText(MRPText::kAPIUser), 1},
      {true, "port=8650", "SLUZBA", key44, "", 0},
  };
  // Without a command-line login (an empty Login is saved) the API setup is refused first. The
  // port and group checks come before the prompt, while the key and user checks come after it.
  for (const auto& c : cases) {
    if (c.commandLine) seed("ORVIK");
    else ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", logins::Login{}));
    answer(c.user, c.typedKey);
    client.mrpAPILogin("en", c.json, nullptr);
    EXPECT_EQ(take(boxes), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.json;
    EXPECT_EQ(take(prompts).size(), c.prompts) << c.json;
    EXPECT_TRUE(kept().api.empty()) << c.json;
    answers.clear();
  }
  // No case may reach the service, which proves every refusal came before the call.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(MRPAPISetup, TestCallFailuresNameTheirCause) {
  seed("ORVIK");
  // A service with a different key, so a reachable service answering under the wrong key can be
  // tested.
  mrpapistandin::Server otherKey{std::string(32, '\x5a')};
  const std::string prefix = enText(MRPText::kCallFailed);
  struct Case {
    std::string json, scenario, box;
  } cases[] = {
      {R"({"port":1,"groups":[]})", "ok", prefix + enText(MRPText::kNotRunning)},
      {setupFor(otherKey), "ok", prefix + enText(MRPText::kKeyMismatch)},
      {setupFor(otherKey), "plain-refusal", prefix + enText(MRPText::kKeyMismatch)},
      {setupFor(service), "unencrypted", prefix + enText(MRPText::kKeyMismatch)},
      {setupFor(service), "error", prefix + enText(MRPText::kDetailsInLog)},
      {setupFor(service), "wrongid", prefix + enText(MRPText::kDetailsInLog)},
      {setupFor(service), "leak-password", prefix + enText(MRPText::kDetailsInLog)},
      {setupFor(service), "plain-too", enText(MRPText::kUnencrypted)},
  };
  // Gives the service the kept MRP password. The leak-password case must end in the details-in-log
  // box, and TearDown proves the password still stayed out of the log, the boxes and the server.
  service.setPassword(kSetupPassword);
  for (const auto& c : cases) {
    service.setScenario(c.scenario);
    otherKey.setScenario(c.scenario);
    answer("sluzba", base64Encode(kSetupKey));
    client.mrpAPILogin("en", c.json, nullptr);
    EXPECT_EQ(take(boxes), std::vector<std::string>{c.box}) << c.scenario << c.json;
    EXPECT_TRUE(kept().api.empty()) << c.scenario;
  }
  EXPECT_TRUE(logs.contains("mrp api login: check: 101 EMrpApi Firma 7 neexistuje"));
  EXPECT_TRUE(logs.contains("mrp api login: check: the answer holds the MRP password or the key"));
  EXPECT_TRUE(news().empty());
}

TEST_F(MRPAPISetup, PassedTestCallKeepsTheServiceAndPortZeroRemovesIt) {
  seed("ORVIK", {"0123456789abcdef/EXPFAKVY"});
  news();
  // The name and key are typed with spaces and the name in lower case. The kept apiUser is
  // "SLUZBA" and the kept key is the decoded bytes.
  answer(" sluzba ", "  " + base64Encode(kSetupKey) + " ");
  client.mrpAPILogin("sk", setupFor(service), nullptr);
  EXPECT_TRUE(take(boxes).empty());
  auto asked = take(prompts);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::string(logins::kMRPAPICaption) + "|" +
                          logins::mrpAPIPromptText(1, service.port(), {"invoices", "codes"}, logins::TextChooser("sk")));
  auto k = kept();
  EXPECT_EQ(k.api, service.address());
  EXPECT_EQ(k.apiUser, "SLUZBA");
  // The kept reads are the command group the setup derives from the chosen groups.
  EXPECT_EQ(k.apiReads, mrpAPIGroupOf({"invoices", "codes"}));
  EXPECT_EQ(k.apiKey, kSetupKey);
  EXPECT_EQ(k.mrpDenied, std::vector<std::string>{"0123456789abcdef/EXPFAKVY"});
  auto told = news();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], k.shownMRP());
  EXPECT_NE(told[0].find(service.address()), std::string::npos);
  // The sealed test call, then the unencrypted probe.
  auto calls = service.requests();
  // After the sealed test call with EXPCISRAD0, a plain probe follows, so a service that also
  // answers unencrypted would be noticed.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, "EXPCISRAD0");
  EXPECT_NE(calls[0].body.find("<encodedBody"), std::string::npos);
  EXPECT_EQ(calls[1].body.find("<encodedBody"), std::string::npos);

  // Port 0 removes the service with no prompt. The command-line login and its refusals stay, and
  // the server gets the new shownMRP text.
  client.mrpAPILogin("en", R"({"port":0})", nullptr);
  EXPECT_TRUE(take(prompts).empty());
  k = kept();
  EXPECT_TRUE(k.api.empty() && k.apiKey.empty() && k.apiReads.empty() && k.apiUser.empty());
  EXPECT_EQ(k.user, "ORVIK");
  EXPECT_EQ(k.mrpDenied, std::vector<std::string>{"0123456789abcdef/EXPFAKVY"});
  EXPECT_EQ(news(), std::vector<std::string>{k.shownMRP()});
}

TEST_F(MRPAPISetup, CommandLineChangedWhileThePromptWasOpenKeepsNothing) {
  seed("ORVIK");
  const std::pair<std::string, std::string> changes[] = {{"INY", kSetupPassword}, {"ORVIK", "Ine-Heslo-123"}};
  for (const auto& [user, password] : changes) {
    // Each round starts again from the ORVIK login, so the change made during the prompt is the
    // only difference.
    seed("ORVIK");
    {
      std::lock_guard<std::mutex> l(mu);
      whilePrompting = [this, user, password] {
        // While the prompt is open, the command-line login is saved again with another user or
        // password, and the setup must then be refused with kChangedMeanwhile.
        logins::Login l = seed(user);
        l.password = password;
        ASSERT_TRUE(logins::saveLogin(dir.str(), "mrp", l));
      };
    }
    answer("SLUZBA", base64Encode(kSetupKey));
    client.mrpAPILogin("en", setupFor(service), nullptr);
    EXPECT_EQ(take(boxes), std::vector<std::string>{enText(MRPText::kChangedMeanwhile)}) << user;
    EXPECT_TRUE(kept().api.empty()) << user;
  }
}

}  // namespace
}  // namespace orvik
