// Runs through the stand-in for MRP-K/S's command line: the real job object,
// run folder, command file, log reading and collection.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "exchange/mrp/mrp_leaks.h"
#include "exchange/mrp/mrp_log.h"
#include "exchange/mrp/mrp_run.h"
#include "identity/temp_dir.h"
#include "platform/file_tree.h"
#include "platform/fs.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// Every reply that run() gets back is checked with mrpLeaks for this password, so it must never
// appear in an encoded reply; it holds a double quote and an ampersand, which command lines and
// XML treat specially.
const std::string kWinPassword = "Zna\xC4\x8Dka&\"heslo";

// The program is found next to the test build: the folder above the running test executable's
// folder, then tools/mrpks_standin/mrpks.exe.
std::wstring standinPath() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::path p(self);
  return (p.parent_path().parent_path() / "tools" / "mrpks_standin" / "mrpks.exe").wstring();
}

// Each test gets its own copy of mrpks.exe under a temp Mrp\MrpKS folder and its own LOCALAPPDATA,
// so run folders and helper files land in the temp tree; processes started outside mrpRun are kept
// in started so TearDown can end them.
class MRPRunWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here runs the program, so a missing build skips the test instead of failing it.
    if (!std::filesystem::exists(standinPath())) GTEST_SKIP() << "the stand-in mrpks.exe is not built";
    auto dir = std::filesystem::path(tmp.str()) / "Mrp" / "MrpKS";
    std::filesystem::create_directories(dir);
    program = (dir / "mrpks.exe").string();
    std::filesystem::copy_file(standinPath(), program);
    local = tmp.file("local");
    std::filesystem::create_directories(local);
    // base() looks for the run folder under this same value, so the check in run() and the
    // leftover test look where the runs write.
    SetEnvironmentVariableW(L"LOCALAPPDATA", std::filesystem::path(local).wstring().c_str());
    conn.server = "localhost/3050";
    conn.database = "C:\\Mrp\\Data";
    conn.firm = 1;
    conn.user = "ORVIK";
    conn.profFV = "FV1";
    conn.profPDF = "PDF1";
    // A 3-second limit lets the hang scenario be stopped quickly.
    runner.limit = 3s;
  }
  // Ends every hand-started process (waiting up to 5 s each) and removes MRPKS_SCENARIO, so
  // neither carries into the next test.
  void TearDown() override {
    for (HANDLE h : started) {
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
    SetEnvironmentVariableW(L"MRPKS_SCENARIO", nullptr);
  }
  std::string base() const { return local + "\\Palvendo\\mrp-run"; }

  // The run's error as the server sees it, "" on success.
  std::string run(const std::string& scenario, const MRPRequest& r, MRPReply* out = nullptr) {
    // MRPKS_SCENARIO picks the program's behaviour; an empty scenario sets the variable to an
    // empty value rather than removing it.
    SetEnvironmentVariableW(L"MRPKS_SCENARIO", std::filesystem::path(scenario).wstring().c_str());
    auto reply = mrpRun(program, conn, kWinPassword, r, runner);
    // The run folder must be gone after every run, successful or not.
    EXPECT_FALSE(std::filesystem::exists(base())) << scenario << ": the run folder outlived the run";
    if (reply && out) *out = *reply;
    // Only a successful reply is encoded and searched for the password; a failed run has no reply
    // to search.
    if (reply) {
      EXPECT_FALSE(mrpLeaks(encodeMRPReply(*reply), kWinPassword)) << scenario;
    }
    // mrpOutcome gets whether the command is an import and the run's error, if any, and picks the
    // final message: for "noresult" an export reads "MRP-K/S wrote no result (exit status 2)",
    // while an import gets an "outcome_unknown: " prefix.
    auto err = mrpOutcome(mrpImport(r.command) != nullptr, reply ? std::nullopt : std::optional<Error>(reply.error()));
    return err ? err->message : "";
  }
  // The path is quoted, and args follow after a space; the thread handle is closed at once and the
  // process handle kept for TearDown.
  void startByHand(const std::wstring& args) {
    std::wstring cmd = L"\"" + std::filesystem::path(program).wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    started.push_back(pi.hProcess);
  }

  testing::TempDir tmp;
  std::string program, local;
  MRPConn conn;
  MRPRunner runner;
  std::vector<HANDLE> started;
};

// A request with only a command; data and filter stay at their defaults.
MRPRequest winReq(const std::string& command) {
  MRPRequest r;
  r.command = command;
  return r;
}

// IMPFAKVY1 is an import command, so failures of this request can carry the outcome_unknown prefix
// that exports never get.
MRPRequest winImportRequest() {
  MRPRequest r = winReq("IMPFAKVY1");
  r.data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MRPKSData version='2.0'><IssuedInvoices><Invoice><UUID>1</UUID>"
           "</Invoice></IssuedInvoices></MRPKSData>";
  return r;
}

TEST_F(MRPRunWin, ExportPrintAndImport) {
  MRPReply reply;
  ASSERT_EQ(run("", winReq("EXPFAKVY"), &reply), "");
  ASSERT_EQ(reply.files.size(), 1u);
  EXPECT_EQ(reply.files[0].name, "export.xml");
  EXPECT_NE(reply.files[0].data.find("<MRPKSData>"), std::string::npos);
  EXPECT_NE(reply.result.find("<Result>1</Result>"), std::string::npos);
  // The result handed back must not carry the ConnectionInfo element.
  EXPECT_EQ(reply.result.find("ConnectionInfo"), std::string::npos);
  // 13 is the length of "***** BEGIN (", so the log must start with that banner.
  EXPECT_EQ(reply.log.substr(0, 13), "***** BEGIN (");
  EXPECT_NE(reply.log.find("----- END (EXPFAKVY)"), std::string::npos);

  MRPRequest pdf = winReq("EXPFAKVYPDF");
  pdf.filter = {{"DocumentNumber", "1"}};
  ASSERT_EQ(run("", pdf, &reply), "");
  ASSERT_EQ(reply.files.size(), 1u);
  EXPECT_EQ(reply.files[0].name, "faktura 1.pdf");

  ASSERT_EQ(run("", winImportRequest(), &reply), "");
  EXPECT_TRUE(reply.files.empty());
  // A result code of 3 still yields no error here; the code is only visible in reply.result.
  ASSERT_EQ(run("code3", winReq("EXPFAKVY"), &reply), "");
  EXPECT_NE(reply.result.find("<Result>3</Result>"), std::string::npos);
  ASSERT_EQ(run("names", winReq("EXPFAKVY"), &reply), "");
  ASSERT_EQ(reply.files.size(), 1u);
  EXPECT_EQ(reply.files[0].name, "export.xml");
}

TEST_F(MRPRunWin, ReasonsFromTheLogForExportsAndImports) {
  // Reasons found in the log must read the same for export and import, since the log shows nothing
  // was done and no outcome_unknown prefix applies.
  for (const char* scenario : {"seat", "access", "signin", "company", "trial"}) {
    std::string exported = run(scenario, winReq("EXPOSNOVA"));
    EXPECT_TRUE(mrpLogReason(Error(exported))) << scenario << ": " << exported;
    EXPECT_EQ(run(scenario, winImportRequest()), exported) << scenario;
  }
  EXPECT_EQ(run("signin", winImportRequest()),
            "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user enters "
            "the MRP sign-in again in orvik-mcp's window");
}

TEST_F(MRPRunWin, FailuresOfTheProgram) {
  const std::string leak = std::string(kMRPLeakText);
  EXPECT_EQ(run("noresult", winReq("EXPFAKVY")), "MRP-K/S wrote no result (exit status 2)");
  EXPECT_EQ(run("noresult", winImportRequest()), "outcome_unknown: MRP-K/S wrote no result (exit status 2)");
  EXPECT_EQ(run("crash", winImportRequest()), "");  // an abnormal end after result 1 keeps the import
  EXPECT_EQ(run("leak-raw", winReq("EXPFAKVY")), leak);
  EXPECT_EQ(run("leak-escaped", winReq("EXPFAKVY")), leak);
  EXPECT_EQ(run("leak-ref", winReq("EXPFAKVY")), leak);
  // Exports over 40 MiB fail with a message asking for a narrower filter.
  EXPECT_EQ(run("big", winReq("EXPFAKVY")), "the export is larger than 40 MiB: narrow the filter");
  MRPReply reply;
  EXPECT_EQ(run("exact", winReq("EXPFAKVY"), &reply), "");
}

TEST_F(MRPRunWin, TimeLimitAndLeftChildren) {
  const std::string timedOut =
      "outcome_unknown: MRP-K/S did not end in 5 minutes and was stopped (a print template with a dialog, or a hung "
      "run)";
  EXPECT_EQ(run("hang", winReq("EXPFAKVY")), timedOut);
  EXPECT_EQ(run("hang", winImportRequest()), timedOut);

  // In the child scenario the program writes a child's pid to local\mrpks-child.txt; the child
  // must end within 5 s of the run, and a child that can no longer be opened counts as gone.
  EXPECT_EQ(run("child", winReq("EXPFAKVY")), "");
  auto text = platform::readFile(local + "\\mrpks-child.txt");
  ASSERT_TRUE(text) << "the stand-in left no child";
  auto pid = std::stoul(*text);
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (child) {
    EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0) << "the child outlived the run";
    CloseHandle(child);
  }
}

TEST_F(MRPRunWin, LeftoverProgramOfAnEarlierRunBlocks) {
  // A run folder with one subfolder is made by hand and the program started with /c pointing into
  // it, as a leftover of an earlier run; mrpRunning is expected to spot it by base() in its
  // command line.
  std::filesystem::create_directories(base() + "\\0000000000000000");
  startByHand(L"/c\"" + std::filesystem::path(base()).wstring() + L"\\0000000000000000\\command.xml\"");
  ASSERT_TRUE(std::filesystem::exists(base()));
  // A program's first start under Wine can take seconds: wait (bounded) until it shows.
  for (int i = 0; i < 200 && !mrpRunning(base(), runner); ++i) Sleep(100);
  // mrpRun must refuse to start at all while that program runs.
  auto blocked = mrpRun(program, conn, kWinPassword, winReq("EXPFAKVY"), runner);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "not started: an earlier run of MRP-K/S started by orvik-mcp still runs: wait until it ends");
  // The leftover is ended here; its handle stays in started for TearDown.
  TerminateProcess(started.back(), 1);
  WaitForSingleObject(started.back(), 5000);

  // The loop below waits until commandLines lists the new process, so the run that follows really
  // meets a running program.
  startByHand(L"");  // started by the user: no run folder in its command line
  // At most 200 polls of 100 ms, about 20 s.
  for (int i = 0; i < 200; ++i) {
    auto lines = runner.commandLines("mrpks.exe");
    if (lines && !lines->empty()) break;
    Sleep(100);
  }
  EXPECT_EQ(run("", winReq("EXPFAKVY")), "");
}

// createOwnerOnlyDir must leave a protected DACL with exactly one entry, both on a new folder and
// when called again on an existing one.
TEST_F(MRPRunWin, OwnerOnlyFolder) {
  // Wine keeps a folder's access as Unix permissions and answers a made-up
  // DACL: neither the protected flag nor the single entry survive there.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine does not keep DACLs on folders";
  std::string dir = tmp.file("own");
  ASSERT_TRUE(platform::createOwnerOnlyDir(dir));
  // The call at the end of the first pass makes the second pass check the already-existing case.
  for (int pass = 0; pass < 2; ++pass) {  // new, then already there
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(std::filesystem::path(dir).wstring().c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD rev = 0;
    GetSecurityDescriptorControl(sd, &control, &rev);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1u);
    // dacl points into sd, so freeing sd alone releases both.
    LocalFree(sd);
    ASSERT_TRUE(platform::createOwnerOnlyDir(dir));
  }
}

}  // namespace
}  // namespace orvik
