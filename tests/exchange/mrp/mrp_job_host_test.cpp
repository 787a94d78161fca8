// "mrp" messages through the session against the stand-in server, with the
// program and the kept login behind their seams.
#include <gtest/gtest.h>

#include <thread>

#include "exchange/mrp/mrp_job.h"
#include "exchange/mrp/mrp_leaks.h"
#include "exchange/mrp/mrp_run_fake.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "standin/standin_server.h"
#include "support/log_capture.h"
#include "text/cp1250.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using testing::FakeMRP;
using testing::FakeRun;
using testing::put;
using testing::resultXml;

// The marker password: an ampersand, a quote and a Czech letter.
const std::string kJobPassword = "Zna\xC4\x8Dka&\"heslo";
// This is kJobPassword with & and " entity-escaped. It is handed to resultXml so that the result
// files carry the password, which TearDown then expects never to reach the server or the log.
const std::string kJobEcho = "Zna\xC4\x8Dka&amp;&quot;heslo";
const std::string kJobProgram = "C:\\Program Files\\Mrp\\MrpKS\\mrpks.exe";

// Gives an import document holding a single invoice, for requests that need data.
std::string jobInvoiceDoc() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MRPKSData version='2.0'><IssuedInvoices><Invoice><UUID>1</UUID>"
         "</Invoice></IssuedInvoices></MRPKSData>";
}

// Connects a Client to standin::Server, with seams that read `kept`, `loaded` and `target` through
// `this`. A test can change those fields between asks, and each ask sees the new values.
class MRPJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = SoftwareP256::generate();
    ASSERT_TRUE(k);
    key = std::move(*k);
    client.version = "abc1234";
    client.lang = "en";
    client.signer = key.get();
    kept.conn.server = "localhost/3050";
    kept.conn.database = "C:\\Mrp\\Data";
    kept.conn.firm = 1;
    kept.conn.user = "ORVIK";
    kept.conn.profFV = "FV1";
    kept.password = kJobPassword;
    mrp.localAppData = tmp.str();
    seams.loadLogin = [this] { return loaded ? std::optional<MRPKept>(kept) : std::nullopt; };
    // Records the refusal list in kept.denied, which ExportsKeepAndForgetTheRefusal then inspects.
    seams.saveDenied = [this](const std::vector<std::string>& d) {
      kept.denied = d;
      return Status();
    };
    seams.target = [this] { return std::pair<std::string, std::string>{target, "mrp"}; };
    seams.runner = mrp.runner();
    // The handlers are registered before run starts, so the first "mrp" message already finds
    // them.
    serveMRP(client, seams);
    client.url = srv.url();
    loop = std::thread([this] { client.run(stop); });
    // Waiting for "proof ok" ensures the session is set up before any test sends.
    ASSERT_TRUE(srv.waitEvent("proof ok", 10s));
  }
  // Stopping the loop and waiting for tasks first means that every sent message and log line
  // exists before the leak checks run.
  void TearDown() override {
    stop.cancel();
    if (loop.joinable()) loop.join();
    client.waitTasks();
    // The password never left the agent in any of its forms.
    for (const auto& m : srv.received()) EXPECT_FALSE(mrpLeaks(encodeMsg(m), kJobPassword)) << encodeMsg(m);
    for (const auto& line : logs.lines()) EXPECT_FALSE(mrpLeaks(line, kJobPassword)) << line;
  }

  // Stamps kept.conn's current id and rev, so the connection check passes unless a test alters one
  // of them.
  MRPRequest request(const std::string& command) {
    MRPRequest r;
    r.conn = kept.conn.id();
    r.rev = kept.conn.rev();
    r.command = command;
    return r;
  }
  // Sends the request and gives the answer's Err, or "" and the reply.
  std::pair<std::string, MRPReply> ask(const MRPRequest& r, const std::string& exe = "") {
    return askText(encodeMRPRequest(r), exe);
  }
  // Each call takes a new seq and waits up to 20 s for the "mrpreply" carrying that seq, so a late
  // reply to an earlier ask is never taken. An answer that carries Err must have empty text.
  std::pair<std::string, MRPReply> askText(const std::string& text, const std::string& exe = "") {
    Msg m;
    m.type = "mrp";
    m.seq = ++seq;
    m.text = text;
    m.exe = exe;
    EXPECT_TRUE(srv.send(m));
    std::int64_t want = seq;
    auto answer = srv.waitFor([&](const Msg& a) { return a.type == "mrpreply" && a.seq == want; }, 20s);
    // A time-out returns "no answer" as the Err, which fails any expectation of "".
    if (!answer) return {"no answer", {}};
    if (!answer->err.empty()) {
      EXPECT_TRUE(answer->text.empty());
      return {answer->err, {}};
    }
    // A reply without Err must decode; if it does not, the failure is recorded and an empty
    // MRPReply is returned.
    auto reply = decodeMRPReply(answer->text);
    EXPECT_TRUE(reply);
    return {"", reply ? *reply : MRPReply()};
  }

  testing_support::LogCapture logs;
  testing::TempDir tmp;
  std::unique_ptr<SoftwareP256> key;
  standin::Server srv;
  Client client;
  CancelToken stop;
  std::thread loop;
  FakeMRP mrp;
  MRPJobSeams seams;
  MRPKept kept;
  bool loaded = true;
  // Starts as the program the refusal checks expect, so changing it to another program makes
  // requests fail.
  std::string target = kJobProgram;
  std::int64_t seq = 0;
};

TEST_F(MRPJobTest, ChecksBeforeAnythingRuns) {
  MRPRequest changed = request("EXPOSNOVA");
  changed.rev = "0000000000000000";
  MRPRequest pdf = request("EXPFAKVYPDF");
  pdf.filter = {{"DocumentNumber", "1"}};
  MRPRequest api = request("EXPCISRAD0");
  api.api = true;
  EXPECT_EQ(askText("[]").first, "not a request");
  EXPECT_NE(ask(request("NOSUCH")).first, "");
  // The exe sent with the message names a program other than `target`, so the request stops before
  // the command starts.
  EXPECT_EQ(ask(request("EXPOSNOVA"), "C:\\Other\\mrpks.exe").first,
            "the program in use changed before the command started");
  EXPECT_EQ(ask(changed).first,
            "connection_changed: the MRP-K/S connection or its profiles were changed in orvik-mcp's window since the "
            "server checked them; nothing was done");
  EXPECT_EQ(ask(pdf).first, "no command line profile is named for EXPFAKVYPDF in orvik-mcp's window; nothing was done");
  EXPECT_EQ(ask(api).first, "no MRP-K/S API is set in orvik-mcp's window: nothing was sent");

  kept.password = "1234567";  // seven bytes count as no connection
  EXPECT_EQ(ask(request("EXPOSNOVA")).first, "no MRP-K/S connection is kept: the user enters it in orvik-mcp's window");
  loaded = false;
  EXPECT_EQ(ask(request("EXPOSNOVA")).first, "no MRP-K/S connection is kept: the user enters it in orvik-mcp's window");
  // Turns the target into another program, and the request is refused before any connection check
  // matters.
  target = "C:\\Pohoda\\Pohoda.exe";
  EXPECT_EQ(ask(request("EXPOSNOVA")).first, "MRP-K/S is not the program in use");
  EXPECT_EQ(mrp.starts, 0);
}

// Result code 3 adds "<conn id>/EXPFAKVY" to the kept refusals; a later code 1 for the same
// command removes it.
TEST_F(MRPJobTest, ExportsKeepAndForgetTheRefusal) {
  int code = 3;
  mrp.act = [&](const FakeRun& run) {
    put(run, "result.xml", resultXml("EXPFAKVY", code, kJobEcho));
    if (code == 1) put(run, "export.xml", "<MRPKSData><IssuedInvoices/></MRPKSData>");
    return std::pair<bool, std::uint32_t>{true, 0};
  };
  // The exe differs from kJobProgram only in letter case and is still accepted.
  auto [err, reply] = ask(request("EXPFAKVY"), "c:\\program files\\mrp\\mrpks\\MRPKS.EXE");
  EXPECT_EQ(err, "");
  EXPECT_NE(reply.result.find("<Result>3</Result>"), std::string::npos);
  EXPECT_EQ(kept.denied, std::vector<std::string>{kept.conn.id() + "/EXPFAKVY"});
  code = 1;
  std::tie(err, reply) = ask(request("EXPFAKVY"));
  EXPECT_EQ(err, "");
  ASSERT_EQ(reply.files.size(), 1u);
  EXPECT_TRUE(kept.denied.empty());
  // The job logs the command with a nil error after it succeeds.
  EXPECT_TRUE(logs.contains("mrp: EXPFAKVY: <nil>"));
}

// The log text, result files and end flag given by each case decide the Err that the import
// returns.
TEST_F(MRPJobTest, ImportOutcomes) {
  MRPRequest imp = request("IMPFAKVY1");
  imp.data = jobInvoiceDoc();
  struct Case {
    const char* what;
    std::string log;
    std::function<void(const FakeRun&)> files;
    bool ends;
    std::string want;
  } cases[] = {
      {"a refused sign-in in the log keeps its text", "Meno a heslo je neplatné", nullptr, true,
       "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user enters the "
       "MRP sign-in again in orvik-mcp's window"},
      {"a time-out", "", nullptr, false,
       "outcome_unknown: MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a hung "
       "run)"},
      {"an unusable result", "", [](const FakeRun& r) { put(r, "result.xml", "<MRPKSCmdLineData>"); }, true,
       "outcome_unknown: MRP-K/S's result file is not used: the result file is not readable"},
      {"an import that worked", "", [](const FakeRun& r) { put(r, "result.xml", resultXml("IMPFAKVY1", 1, "")); },
       true, ""},
  };
  for (auto& c : cases) {
    // `c` is captured by reference; this is valid because ask finishes before the loop moves to
    // the next case.
    mrp.act = [&](const FakeRun& run) {
      if (c.files) c.files(run);
      mrp.log += *cp1250Encode(c.log);  // MRP-K/S writes its log in Windows-1250
      return std::pair<bool, std::uint32_t>{c.ends, 0};
    };
    std::string err = ask(imp).first;
    // Only the opening of Err is compared, so the texts listed above may be prefixes.
    EXPECT_EQ(err.substr(0, c.want.size()), c.want) << c.what;
    // Only the successful import may return an empty Err.
    EXPECT_EQ(err.empty(), c.want.empty()) << c.what;
  }
}

}  // namespace
}  // namespace orvik
