// A session's journal, end to end: the server's calls, a refusal, a batch, a
// database query, an ONIX API request, a job and a login change leave
// exactly their lines, and none of them carries a password, a token, a key,
// a typed text or a query's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/base64.h"
#include "calls/executor.h"
#include "exchange/onix/onix_call.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "journal/journal.h"
#include "logins/login_store.h"
#include "session/client.h"
#include "standin/standin_server.h"
#include "startup/call_table.h"

namespace orvik::journal {
namespace {

using namespace std::chrono_literals;

// Every secret and typed text the tests use; none may reach the journal.
const std::vector<std::string>& secrets() {
  // Each entry comes from a call, job or login below: a typed text, a password inside a connection
  // string, a literal inside a query, a token and an auth value in a path, and a login's password.
  static const std::vector<std::string> s{"Heslo-7x!",   "Skúška&",     "Tajne&heslo42", "Tajné&",
                                          "Heslo-e2e-7", "Heslo-e2e-9", "Spatne-e2e-1"};
  return s;
}

// Joins the older file and then the current one as raw bytes, so the search for secrets also
// covers text that parseJournal would drop. A file that does not exist adds nothing.
std::string journalText(const std::string& folder) {
  std::string all;
  for (const char* name : {kOlderFileName, kFileName}) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

TEST(JournalSession, EachServedActionLeavesItsLineAndNoSecret) {
  testing::TempDir dir;
  Journal journal(dir.str());
  // While `in` is in scope, every record() lands in this journal; the session code needs no
  // reference to it.
  Installed in(&journal);

  CallTable t;
  // The stubs give back fixed results; each journal line depends only on the call and its outcome,
  // not on what a stub returns.
  t.add("Info", [](Win h) {
    WinInfo w;
    w.h = h;
    w.className = "TMainForm";
    return w;
  });
  t.add("SetControlText", [](Win, const std::string&) {});
  t.add("SendKeys", [](const std::vector<std::string>&) {});
  t.add("ReadFile", [](const std::string&) { return std::tuple<Bytes, ErrorValue>(Bytes{}, std::nullopt); });
  // DBOpen always returns handle 7, which is why the DBQuery line below names "database 7".
  t.add("DBOpen", [](const std::string&, bool) { return std::tuple<std::int64_t, ErrorValue>(7, std::nullopt); });
  t.add("DBQuery", [](std::int32_t, const std::string&, std::int32_t) {
    return std::tuple<std::vector<std::string>, ErrorValue>(std::vector<std::string>{}, std::nullopt);
  });
  // No ONIX connection is set up, so the request is expected to fail with the word
  // "no_connection".
  onix::addONIXAPIOperation(t);
  Executor ex(std::move(t));

  auto key = SoftwareP256::generate();
  ASSERT_TRUE(key);
  Client client;
  client.signer = key->get();
  attachExecutor(client, ex);
  // Refuses any call that touches window 30 (0x1E), and any ReadFile whose path starts with "D:\".
  // The rfind(..., 0) == 0 test is a prefix check. The returned text reaches the journal as the
  // line's detail, prefixed with "policy: ".
  client.policy = [](const GuardQuery& q) -> std::optional<std::string> {
    for (Word h : q.windows())
      if (h == 30) return q.name + ": the window is not the chosen program's";
    if (auto* path = q.arg<std::string>(0); path && q.name == "ReadFile" && path->rfind("D:\\", 0) == 0)
      return std::string("ReadFile: the file lies outside the program's folders");
    return std::nullopt;
  };
  // The program in use is a Pohoda path, and every expected line carries the program "pohoda".
  client.setPrograms({"C:\\Stormware\\Pohoda\\Pohoda.exe"}, "C:\\Stormware\\Pohoda\\Pohoda.exe");

  standin::Server srv;
  client.url = srv.url();
  CancelToken stop;
  std::thread loop([&] { client.run(stop); });
  // Calls are sent only after the session has passed its proof, so none of them is lost before the
  // session exists.
  ASSERT_TRUE(srv.waitEvent("proof ok", 10s));

  std::int64_t seq = 0;
  // Each call gets the next sequence number, and the lambda waits for the reply carrying that
  // number. The ASSERT inside the lambda only leaves the lambda, so a missing reply fails the test
  // while the remaining calls are still sent.
  auto call = [&](const std::string& json) {
    srv.send(Msg{.type = "call", .seq = ++seq, .call = json});
    auto r = srv.waitFor([n = seq](const Msg& m) { return m.type == "reply" && m.seq == n; }, 10s);
    ASSERT_TRUE(r) << json;
  };
  // Window 10 is written as "window 0xA", in hex. Window 30 on the next call becomes 0x1E and is
  // refused by the policy.
  call(R"({"n":"Info","a":[10]})");
  call(R"({"n":"Info","a":[30]})");
  // The typed text "Heslo-7x!" must not reach the target or detail; the line names only the
  // window.
  call(R"({"n":"SetControlText","a":[10,"Heslo-7x!"]})");
  call(R"({"n":"ReadFile","a":["D:\\Ine\\a.xml"]})");
  // The expected lines show each inner call's line first, then one "batch" line whose target
  // counts the calls ("2 calls").
  call(R"({"n":"Batch","a":[[{"n":"SendKeys","a":[["Skúška&"]]},{"n":"Info","a":[11]}]]})");
  // The connection string, with its password, is left out: the expected target is empty.
  call(R"({"n":"DBOpen","a":["Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=Tajné&",true]})");
  call(R"({"n":"DBQuery","a":[7,"SELECT * FROM Uzivatele WHERE Heslo='Heslo-e2e-7'",10]})");
  call(R"({"n":"ONIXAPI","a":["GET","/api/doklady?token=Heslo-e2e-9","","c1"]})");

  // A job: ABRA Flexi is not the program in use, so it fails at once.
  srv.send(Msg{.type = "flexi", .seq = ++seq, .text = base64Encode(std::string("Spatne-e2e-1")), .method = "PUT",
               .path = "/c/firma/faktura-vydana.json?auth=Spatne-e2e-1"});
  ASSERT_TRUE(srv.waitFor([n = seq](const Msg& m) { return m.type == "flexireply" && m.seq == n; }, 10s));

  // A login change, through the one place every change is kept.
  logins::Login login;
  // Saving a login while the journal is installed leaves a "login|…|keep" line. Neither the user
  // name nor the password may appear.
  login.user = "Uzivatel";
  login.password = "Heslo-7x!";
  ASSERT_TRUE(logins::saveLogin(dir.str(), "pohoda", login));
  login.wipeSecrets();

  // The loop is stopped and joined, and background tasks are awaited, before the flush. This way
  // every line those tasks record is in the file before it is read.
  stop.cancel();
  loop.join();
  client.waitTasks();
  journal.flush();

  auto lines = readJournal(dir.str());
  std::vector<std::string> got;
  for (const Entry& e : lines) {
    std::string s = e.kind + "|" + e.program + "|" + e.name + "|" + e.target + "|" + e.outcome + "|" + e.detail;
    got.push_back(s);
    // The time must be a real wall-clock count in milliseconds, not zero and not a relative count.
    EXPECT_GE(e.micros, 0);
    EXPECT_GT(e.atMs, 1'600'000'000'000);
  }
  // Exact equality checks both the set of lines and their order, so an extra, missing or reordered
  // line fails.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "call|pohoda|Info|window 0xA|ran|",
                     "call|pohoda|Info|window 0x1E|refused|policy: Info: the window is not the chosen program's",
                     "call|pohoda|SetControlText|window 0xA|ran|",
                     "call|pohoda|ReadFile|D:\\Ine\\a.xml|refused|policy: ReadFile: the file lies outside "
                     "the program's folders",
                     "call|pohoda|SendKeys||ran|",
                     "call|pohoda|Info|window 0xB|ran|",
                     "batch|pohoda|Batch|2 calls|ran|",
                     "call|pohoda|DBOpen||ran|",
                     "query|pohoda|DBQuery|database 7|ran|",
                     "onix|pohoda|GET|/api/doklady|failed|no_connection",
                     "flexi|pohoda|PUT|/c/firma/faktura-vydana.json|failed|error",
                     "login|pohoda|keep|pohoda|ran|",
                 }));

  // The raw files are searched as well, because parsed fields alone would miss text written
  // outside the fields.
  std::string text = journalText(dir.str());
  for (const std::string& s : secrets()) EXPECT_EQ(text.find(s), std::string::npos) << s;
  EXPECT_EQ(text.find("Uzivatel"), std::string::npos);
  // No query text at all is kept, not just its literals.
  EXPECT_EQ(text.find("SELECT"), std::string::npos);
}

}  // namespace
}  // namespace orvik::journal
