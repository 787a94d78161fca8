// The runner over a real folder, with the program behind its seams.
#include <gtest/gtest.h>

#include <filesystem>

#include "exchange/mrp/mrp_run.h"
#include "exchange/mrp/mrp_run_fake.h"
#include "identity/temp_dir.h"
#include "platform/file_tree.h"
#include "support/log_capture.h"
#include "text/cp1250.h"

namespace orvik {
namespace {

using testing::FakeMRP;
using testing::FakeRun;
using testing::put;
using testing::resultXml;

// A password with characters XML must escape; kRunEcho is the same password with them written as
// entities, as MRP-K/S echoes it in UserPwd.
const std::string kRunPassword = "Tajn\xC3\xA9&<heslo\"";
const std::string kRunEcho = "Tajn\xC3\xA9&amp;&lt;heslo&quot;";
const std::string kRunProgram = "C:\\Program Files\\Mrp\\MrpKS\\mrpks.exe";

MRPConn runConn() {
  MRPConn c;
  c.server = "localhost/3050";
  c.database = "C:\\Mrp\\Data";
  c.firm = 1;
  c.user = "ORVIK";
  return c;
}

MRPRequest exportOf(const std::string& command) {
  MRPRequest r;
  r.command = command;
  return r;
}

class MRPRunTest : public ::testing::Test {
 protected:
  // Points LOCALAPPDATA at the temporary folder, so each run's folder lands under base().
  void SetUp() override { mrp.localAppData = tmp.str(); }
  std::string base() const { return tmp.file("Palvendo/mrp-run"); }
  // Each run through this helper also checks that the runner removed its run folder, on failure as
  // on success; direct calls to mrpRun skip that check.
  Result<MRPReply> run(const MRPRequest& r) {
    auto out = mrpRun(kRunProgram, runConn(), kRunPassword, r, mrp.runner());
    EXPECT_FALSE(std::filesystem::exists(base())) << "the run folder outlived the run";
    return out;
  }
  // An empty string means success.
  std::string errorOf(const Result<MRPReply>& r) { return r ? "" : r.error().message; }

  testing::TempDir tmp;
  FakeMRP mrp;
  testing_support::LogCapture logs;
};

TEST_F(MRPRunTest, ExportGivesTheCleanedResultTheFilesInNameOrderAndItsOwnLog) {
  std::string commandFile;
  mrp.log = "earlier\r\n";
  // Besides result.xml the act leaves five entries, and only b.pdf and export.xml come back,
  // sorted by name; the other-cased result file, the name with a colon and the directory are left
  // out.
  mrp.act = [&](const FakeRun& run) {
    commandFile = *platform::readFile(run.commandFile);
    put(run, "result.xml", resultXml("EXPFAKVY", 1, kRunEcho));
    put(run, "export.xml", "<MRPKSData/>");
    put(run, "b.pdf", "%PDF");
    put(run, "result.XML", "<x/>");
    put(run, "a:b.xml", "x");
    std::filesystem::create_directory(run.dir + "/folder.xml");
    // The log gains lines before this run's BEGIN; the reply keeps only the block from the BEGIN
    // with this run's id, with CRLF turned into LF and the last line break dropped.
    mrp.log += "noise\r\n***** BEGIN (" + run.runId + ") *****\r\nOK\r\n***** END () *****\r\n";
    return std::pair<bool, std::uint32_t>{true, 0};
  };
  auto r = run(exportOf("EXPFAKVY"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->result.find("ConnectionInfo"), std::string::npos);
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[0].name, "b.pdf");
  EXPECT_EQ(r->files[1].name, "export.xml");
  EXPECT_EQ(r->log, "***** BEGIN (0123456789abcdef) *****\nOK\n***** END () *****");
  // The command file writes the quote as &#34; while the echo used &quot;; both stand for the same
  // password.
  EXPECT_NE(commandFile.find("<UserPwd>Tajn\xC3\xA9&amp;&lt;heslo&#34;</UserPwd>"), std::string::npos);
  EXPECT_TRUE(logs.contains("mrp: EXPFAKVY ended: <nil>"));
  // The run folder was the user's alone.
  auto mode = std::filesystem::status(tmp.file("Palvendo")).permissions();
  // The Palvendo folder grants its group no rights.
  EXPECT_EQ(mode & std::filesystem::perms::group_all, std::filesystem::perms::none);
}

TEST_F(MRPRunTest, FailuresAfterTheStart) {
  const std::string noSeat = "Počet licencovaných pripojení bol prekročený";
  struct Case {
    const char* what;
    bool ends;
    std::uint32_t code;
    std::string log;  // what the run adds to the log
    std::function<void(const FakeRun&)> files;
    const char* command;
    std::string want;
  } cases[] = {
      {"time limit", false, 0, "", nullptr, "EXPFAKVY",
       "outcome_unknown: MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a hung "
       "run)"},
      {"time limit with a reason in the log", false, 0, noSeat, nullptr, "EXPFAKVY",
       "no_seat: MRP-K/S has no free licence seat now (its log: the number of licensed connections was exceeded); "
       "nothing was done. Close MRP-K/S on another computer or wait until a seat is free"},
      {"no result", true, 2, "", nullptr, "EXPFAKVY", "MRP-K/S wrote no result (exit status 2)"},
      {"an empty result", true, 0, "", [](const FakeRun& r) { put(r, "result.xml", ""); }, "EXPFAKVY",
       "MRP-K/S wrote no result (<nil>)"},
      {"a reason, but MRP-K/S had begun its command", true, 0, "----- BEGIN (x)\n" + noSeat, nullptr, "EXPFAKVY",
       "MRP-K/S wrote no result (<nil>)"},
      {"an import that ended abnormally", true, 1, "",
       [](const FakeRun& r) { put(r, "result.xml", resultXml("IMPFAKVY1", 3, "")); }, "IMPFAKVY1",
       "MRP-K/S ended abnormally after its result 3 (exit status 1)"},
      {"a result file of another command", true, 0, "",
       [](const FakeRun& r) { put(r, "result.xml", resultXml("EXPFAKPR", 1, "")); }, "EXPFAKVY",
       "MRP-K/S's result file is not used: the result file is of another command (\"EXPFAKPR\", not EXPFAKVY)"},
      {"the password in Message", true, 0, "",
       [](const FakeRun& r) {
         // The echoed password placed in Message instead of UserPwd makes the whole result
         // rejected.
         std::string f = resultXml("EXPFAKVY", 1, "");
         f.replace(f.find("Hotovo"), 6, kRunEcho);
         put(r, "result.xml", f);
       },
       "EXPFAKVY", "MRP-K/S's result file is not used: MRP-K/S's answer holds the MRP password outside its connection details: it is not returned"},
      {"the password in an export", true, 0, "",
       [](const FakeRun& r) {
         put(r, "result.xml", resultXml("EXPFAKVY", 1, kRunEcho));
         // Numeric entities spell the same password here, and the run is still refused, this time
         // without the result-file prefix.
         put(r, "export.xml", "<a>Tajn&#233;&#38;&lt;heslo&quot;</a>");
       },
       "EXPFAKVY", "MRP-K/S's answer holds the MRP password outside its connection details: it is not returned"},
      {"over 40 MiB", true, 0, "",
       [](const FakeRun& r) {
         std::string result = resultXml("EXPFAKVY", 1, "");
         put(r, "result.xml", result);
         // One byte more than result and export may hold together; the next test shows that
         // exactly kMRPSizeMax passes, so the limit counts their sizes summed.
         put(r, "export.xml", std::string(kMRPSizeMax - result.size() + 1, 'a'));
       },
       "EXPFAKVY", "the export is larger than 40 MiB: narrow the filter"},
  };
  // Each case starts from an empty log; the act captures c by reference, which stays valid because
  // the run ends within the same iteration.
  for (auto& c : cases) {
    mrp.log.clear();
    // The seat reason has diacritics, so the runner must decode Windows-1250 to find it; it turns
    // a time-limit error into no_seat, but after a BEGIN line it is not used.
    mrp.act = [&](const FakeRun& run) {
      if (c.files) c.files(run);
      mrp.log += *cp1250Encode(c.log);  // MRP-K/S writes its log in Windows-1250
      return std::pair<bool, std::uint32_t>{c.ends, c.code};
    };
    MRPRequest r = exportOf(c.command);
    EXPECT_EQ(errorOf(run(r)), c.want) << c.what;
  }
}

TEST_F(MRPRunTest, ExactlyFortyMiBPass) {
  mrp.act = [&](const FakeRun& run) {
    std::string result = resultXml("EXPFAKVY", 1, "");
    put(run, "result.xml", result);
    // The result plus this export come to exactly kMRPSizeMax bytes, which is still allowed.
    put(run, "export.xml", std::string(kMRPSizeMax - result.size(), 'a'));
    return std::pair<bool, std::uint32_t>{true, 0};
  };
  auto r = run(exportOf("EXPFAKVY"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->files.size(), 1u);
}

TEST_F(MRPRunTest, NotStarted) {
  MRPRequest r = exportOf("EXPFAKVY");
  // A program of an earlier run blocks; one started by hand does not.
  mrp.running = {"\"C:\\Mrp\\mrpks.exe\" /c\"" + base() + "/0000/command.xml\""};
  // The earlier run's folder exists too and must stay in place, which is why this call bypasses
  // run() and its folder check.
  std::filesystem::create_directories(base() + "/0000");
  EXPECT_EQ(errorOf(mrpRun(kRunProgram, runConn(), kRunPassword, r, mrp.runner())),
            "not started: an earlier run of MRP-K/S started by orvik-mcp still runs: wait until it ends");
  EXPECT_TRUE(std::filesystem::exists(base() + "/0000"));
  // A command line with no /c under base() counts as started by hand and no longer blocks.
  mrp.running = {"\"C:\\Mrp\\mrpks.exe\""};
  mrp.act = [](const FakeRun& run) {
    put(run, "result.xml", resultXml("EXPFAKVY", 1, ""));
    return std::pair<bool, std::uint32_t>{true, 0};
  };
  EXPECT_EQ(errorOf(run(r)), "");

  // When the list of running programs cannot be read, the runner refuses as if an earlier run were
  // still going.
  auto blind = mrp.runner();
  blind.commandLines = [](std::string_view) -> Result<std::vector<std::string>> { return fail("no snapshot"); };
  EXPECT_EQ(errorOf(mrpRun(kRunProgram, runConn(), kRunPassword, r, blind)),
            "not started: an earlier run of MRP-K/S started by orvik-mcp still runs: wait until it ends");

  auto cannot = mrp.runner();
  // A start failure is passed on inside the not-started message.
  cannot.start = [](const std::string&, const std::string&) -> Result<std::unique_ptr<platform::JobProcess>> {
    return fail("start: file not found");
  };
  EXPECT_EQ(errorOf(mrpRun(kRunProgram, runConn(), kRunPassword, r, cannot)),
            "not started: MRP-K/S could not be started: start: file not found");

  // A relative folder is treated the same as an unset LOCALAPPDATA.
  mrp.localAppData = "relative\\folder";
  EXPECT_EQ(errorOf(mrpRun(kRunProgram, runConn(), kRunPassword, r, mrp.runner())),
            "not started: LOCALAPPDATA is not set: no folder of this Windows user for the run");
}

// mrpOutcome adds outcome_unknown: only for imports, and not to messages that already say not
// started, already carry outcome_unknown, or are the seat reason.
TEST(MRPOutcome, OnlyImportsThatMayHaveDoneSomethingGetThePrefix) {
  // The log text here has no diacritics, so mrpLogWhy matches the seat reason without them as
  // well.
  const std::string seat = mrpLogWhy("pocet licencovanych pripojeni")->message;
  struct Case {
    bool isImport;
    std::string in, want;
  } cases[] = {
      {true, "MRP-K/S's result file is not readable: x", "outcome_unknown: MRP-K/S's result file is not readable: x"},
      {false, "MRP-K/S's result file is not readable: x", "MRP-K/S's result file is not readable: x"},
      {true, "not started: the run folder: x", "not started: the run folder: x"},
      {true, "outcome_unknown: MRP-K/S did not end", "outcome_unknown: MRP-K/S did not end"},
      {true, seat, seat},
  };
  for (const auto& c : cases) EXPECT_EQ(mrpOutcome(c.isImport, Error(c.in))->message, c.want) << c.in;
  // With no error there is nothing to prefix and the result is empty.
  EXPECT_FALSE(mrpOutcome(true, std::nullopt));
}

}  // namespace
}  // namespace orvik
