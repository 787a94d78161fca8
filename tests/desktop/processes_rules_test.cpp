/*
 * Checks the process rules of `Processes` against `FakeProcesses`, an in-memory `ProcessPort`
 * whose process map tests edit between calls. Handles opened through the fake look up the map on
 * every query, so a changed creation time, exit time or image shows up in the next validation. The
 * tests cover choosing a program's processes and their ancestors in one session, the failures that
 * leave the state unverified, identity checks on reused ids, starting a program, choosing the
 * desktop session, and closing recent Notepad windows of an export file.
 */
#include <gtest/gtest.h>

#include "calls/failure.h"
#include "desktop/export_view.h"
#include "desktop/fake_windows.h"
#include "desktop/processes.h"

namespace orvik::desk {
namespace {

// Test brace-lists fill fields in declaration order: session, name, parent, exe, created, exited,
// gone, denied.
struct FakeProc {
  std::uint32_t session = 1;
  std::string name;
  std::uint32_t parent = 0;
  std::string exe;
  std::uint64_t created = 100;
  std::uint64_t exited = 0;
  bool gone = false;      // opening says it no longer exists
  bool denied = false;    // opening fails otherwise
};

class FakeProcesses final : public platform::ProcessPort {
 public:
  std::map<std::uint32_t, FakeProc> procs;
  std::map<std::string, std::string> vars;
  std::vector<platform::WtsSession> sessions;
  bool wtsFails = false;
  std::uint32_t session = 1;
  int opened = 0;

  // Keeps only the pid and reads `procs` on each call, so later edits to the map are seen. A
  // removed entry makes `times` fail and `image` return empty.
  class Open final : public platform::OpenProc {
   public:
    Open(FakeProcesses& f, std::uint32_t pid) : f_(f), pid_(pid) {}
    Result<platform::ProcTimes> times() override {
      auto it = f_.procs.find(pid_);
      if (it == f_.procs.end()) return fail("gone");
      return platform::ProcTimes{it->second.created, it->second.exited};
    }
    std::string image() override {
      auto it = f_.procs.find(pid_);
      return it == f_.procs.end() ? "" : it->second.exe;
    }
   private:
    FakeProcesses& f_;
    std::uint32_t pid_;
  };

  // Lists processes of every session; filtering by session is left to `Processes`.
  Result<std::vector<platform::WtsProcess>> wtsProcesses() override {
    if (wtsFails) return fail("access denied");
    std::vector<platform::WtsProcess> out;
    for (auto& [pid, p] : procs) out.push_back({pid, p.session, p.name});
    return out;
  }
  Result<std::map<std::uint32_t, std::uint32_t>> parentTable() override {
    std::map<std::uint32_t, std::uint32_t> out;
    for (auto& [pid, p] : procs) out[pid] = p.parent;
    return out;
  }
  // A missing or gone process fails with an error carrying the flag `true`, while a denied one
  // fails with a plain message. `opened` counts only successful opens.
  Result<std::unique_ptr<platform::OpenProc>> open(std::uint32_t pid) override {
    auto it = procs.find(pid);
    if (it == procs.end() || it->second.gone) return fail(Error("The parameter is incorrect.", true));
    if (it->second.denied) return fail("Access is denied.");
    ++opened;
    return std::unique_ptr<platform::OpenProc>(new Open(*this, pid));
  }
  // Always makes pid 900 with creation time 555 and no parent, in the current `session`, replacing
  // any existing entry 900.
  Result<Started> start(const std::string& path, const std::string& line, const std::string& dir) override {
    lastLine = line;
    lastDir = dir;
    std::uint32_t pid = 900;
    procs[pid] = {session, "x.exe", 0, path, 555, 0};
    return Started{pid, std::unique_ptr<platform::OpenProc>(new Open(*this, pid))};
  }
  Result<std::uint32_t> mySession() override { return session; }
  Result<std::vector<platform::WtsSession>> wtsSessions() override { return sessions; }
  std::optional<std::string> env(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  std::string lastLine, lastDir;
  std::vector<platform::SnapProcess> snap;
  std::uint64_t clock = 0;
  Result<std::vector<platform::SnapProcess>> snapshot() override { return snap; }
  std::uint64_t now() override { return clock; }
};

// Returns the message of a `Failure` thrown by `f`, after checking its status is "error". It
// returns an empty string when nothing is thrown, so a case expecting success lists "".
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    EXPECT_EQ(e.status, "error");
    return e.msg;
  }
  return "";
}

// Indexes results by pid; duplicate pids keep the last entry.
std::map<std::uint32_t, Proc> byPid(const std::vector<Proc>& list) {
  std::map<std::uint32_t, Proc> out;
  for (auto& p : list) out[p.pid] = p;
  return out;
}

TEST(ProcessRules, ProgramsName) {
  EXPECT_EQ(programsName({}), "program");
  // Duplicates are matched case-insensitively and the first spelling is kept; an empty list gives
  // "program".
  EXPECT_EQ(programsName({"Pohoda.exe", "POHODA.EXE", "mrp.exe"}), "Pohoda.exe, mrp.exe");
}

TEST(ProcessRules, SelectsTheProgramAndItsLaunchersInTheSession) {
  FakeProcesses f;
  f.procs[4] = {1, "explorer.exe", 0, "C:\\Windows\\explorer.exe"};
  f.procs[10] = {1, "launcher.exe", 4, "C:\\P\\launcher.exe"};
  f.procs[11] = {1, "Pohoda.exe", 10, "C:\\P\\Pohoda.exe", 200};
  f.procs[20] = {2, "pohoda.exe", 0, "C:\\P\\Pohoda.exe"};  // another session
  f.procs[30] = {1, "notepad.exe", 10, "C:\\n.exe"};
  f.procs[12] = {1, "pohoda.exe", 10, "", 100, 0, true};  // gone before it was opened
  Processes ps(f);
  // Names match case-insensitively. Pid 20 is in another session, pid 30 is not above the program,
  // and pid 12 fails to open as gone, so only 11 and its ancestors 10 and 4 remain.
  auto got = byPid(ps.sessionProcesses({"POHODA.exe"}, 1));
  ASSERT_EQ(got.size(), 3u);  // the program, its launcher and explorer above it
  EXPECT_EQ(got[11], (Proc{11, 10, "C:\\P\\Pohoda.exe", 200, 0}));
  // Ancestors are held without their image path.
  EXPECT_EQ(got[10].exe, "");
  EXPECT_EQ(got[4].exe, "");

  // Another program joins the held ones; an exited one stays with its time.
  f.procs[40] = {1, "mrp.exe", 0, "C:\\M\\mrp.exe"};
  f.procs[11].exited = 999;
  // The held set grows across calls: 40 is added to 11, 10 and 4. An exited process stays held
  // with its exit time.
  got = byPid(ps.sessionProcesses({"mrp.exe"}, 1));
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got[11].exited, 999u);
  ps.release();
  EXPECT_EQ(ps.heldCount(), 0u);
}

TEST(ProcessRules, FailuresSayTheStateIsUnverified) {
  struct Case {
    const char* name;
    std::function<void(FakeProcesses&)> setup;
    std::string message;
  };
  // The last case expects no failure: a process with an exit time may have no readable image.
  std::vector<Case> cases = {
      {"no listing", [](FakeProcesses& f) { f.wtsFails = true; },
       "cannot enumerate app.exe processes: running state is unverified"},
      {"denied", [](FakeProcesses& f) { f.procs[5].denied = true; },
       "cannot read app.exe image for pid 5: Access is denied."},
      {"no image", [](FakeProcesses& f) { f.procs[5].exe = ""; }, "cannot read app.exe image for pid 5"},
      {"other image", [](FakeProcesses& f) { f.procs[5].exe = "C:\\evil.exe"; },
       "process changed during discovery: pid 5"},
      {"exited without image", [](FakeProcesses& f) { f.procs[5].exe = "", f.procs[5].exited = 7; }, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcesses f;
    f.procs[5] = {1, "app.exe", 0, "C:\\A\\app.exe"};
    c.setup(f);
    Processes ps(f);
    EXPECT_EQ(failureOf([&] { ps.sessionProcesses({"app.exe"}, 1); }), c.message);
  }
}

TEST(ProcessRules, AReusedIdFailsTheValidation) {
  FakeProcesses f;
  f.procs[5] = {1, "app.exe", 0, "C:\\A\\app.exe", 100};
  Processes ps(f);
  ASSERT_EQ(ps.sessionProcesses({"app.exe"}, 1).size(), 1u);
  // Same pid and image but a new creation time, so the held identity no longer matches.
  f.procs[5].created = 101;  // another process under the same id
  EXPECT_EQ(failureOf([&] { ps.sessionProcesses({"app.exe"}, 1); }),
            "cannot validate the selected app.exe process identity: pid 5");
}

TEST(ProcessRules, StartQuotesThePathAndHoldsTheProcess) {
  FakeProcesses f;
  Processes ps(f);
  auto [p, err] = ps.startProcess("C:\\Program Files\\App\\app.exe");
  EXPECT_FALSE(err);
  // A path containing a space is quoted, while one without is passed as is. The directory keeps
  // its backslash only at the root ("C:\\").
  EXPECT_EQ(f.lastLine, "\"C:\\Program Files\\App\\app.exe\"");
  EXPECT_EQ(f.lastDir, "C:\\Program Files\\App");
  EXPECT_EQ(p, (Proc{900, 0, "C:\\Program Files\\App\\app.exe", 555, 0}));
  EXPECT_EQ(ps.heldCount(), 1u);
  ps.startProcess("C:\\app.exe");
  EXPECT_EQ(f.lastLine, "C:\\app.exe");
  EXPECT_EQ(f.lastDir, "C:\\");
  // A trailing backslash is doubled so it does not escape the closing quote.
  EXPECT_EQ(quoteArgument("C:\\a b\\"), "\"C:\\a b\\\\\"");
}

TEST(ProcessRules, DesktopSessionChoice) {
  using Sessions = std::vector<platform::WtsSession>;
  struct Case {
    const char* name;
    std::uint32_t mine;
    std::map<std::string, std::string> vars;
    Sessions sessions;
    std::map<std::uint32_t, FakeProc> procs;
    std::uint32_t want;
    std::vector<std::uint32_t> ambiguous;
  };
  std::map<std::string, std::string> ssh = {{"SSH_CONNECTION", "1.2.3.4 22"}, {"USERNAME", "Jana"}};
  // A nonzero own session is used directly. Session 0 falls back to the forced variable ("s3"
  // gives 3), then to sessions whose user matches USERNAME case-insensitively, then to the one
  // running the program. When that still leaves a tie, the result is 0 with the candidates listed.
  // In the third row, the matching session with id 0 is not chosen.
  std::vector<Case> cases = {
      {"own desktop", 2, {}, {}, {}, 2, {}},
      {"forced", 0, {{"PALVENDO_SESSION", "s3"}}, {}, {}, 3, {}},
      {"one of the user's",
       0, ssh, Sessions{{1, 0, "petr"}, {2, 4, "JANA"}, {0, 0, "jana"}}, {}, 2, {}},
      {"the one running the program",
       0, ssh, Sessions{{1, 4, "jana"}, {2, 4, "jana"}}, {{7, {2, "Pohoda.exe"}}}, 2, {}},
      {"both run it, the active one",
       0, ssh, Sessions{{1, 0, "jana"}, {2, 4, "jana"}}, {{7, {2, "pohoda.exe"}}, {8, {1, "pohoda.exe"}}}, 1, {}},
      {"no way to tell",
       0, ssh, Sessions{{1, 4, "jana"}, {2, 4, "jana"}}, {}, 0, {1, 2}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcesses f;
    f.session = c.mine;
    f.vars = c.vars;
    f.sessions = c.sessions;
    f.procs = c.procs;
    Processes ps(f);
    auto [s, cands] = ps.desktopSession({"pohoda.exe"});
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(cands, c.ambiguous);
  }
}

TEST(ProcessRules, CloseExportViewClosesRecentNotepadsOfTheFile) {
  constexpr std::uint64_t kSecond = 10000000;
  FakeProcesses f;
  f.session = 1;
  // Clock at 1000 s. With the 30 s window, pid 10 started 10 s ago and counts, while pid 11,
  // started 100 s ago, does not.
  f.clock = 1000 * kSecond;
  f.snap = {
      {10, "NOTEPAD.EXE", 1, 990 * kSecond, true},  // recent
      {11, "notepad.exe", 1, 900 * kSecond, true},  // before the threshold
      {12, "notepad.exe", 2, 995 * kSecond, true},  // another session
      {13, "wordpad.exe", 1, 995 * kSecond, true},
  };
  test::FakePort wp;
  wp.top = {1, 2, 3, 4, 5, 6};
  wp.w[1] = {.title = "export.xml - Notepad", .pid = 10};
  wp.w[2] = {.title = "Export - Poznámkový blok", .pid = 10};
  wp.w[3] = {.title = "other.xml - Notepad", .pid = 10};
  wp.w[4] = {.title = "export.xml - Notepad", .pid = 11};
  wp.w[5] = {.title = "export.xml - Notepad", .pid = 12};
  wp.w[6] = {.title = "export.xml - WordPad", .pid = 13};
  Windows ws(wp);
  // Only pid 10 qualifies: same session, Notepad, recent. Its windows titled with the file name
  // ("export.xml", matched case-insensitively) or its stem ("Export") are posted to, giving two;
  // "other.xml" is left alone.
  EXPECT_EQ(closeExportView(f, ws, "C:\\Data\\Export.xml", 30), 2);
  EXPECT_EQ(wp.posted, (std::vector<std::pair<Word, std::uint32_t>>{{1, 0x10}, {2, 0x10}}));
  EXPECT_EQ(closeExportView(f, ws, "C:\\Data\\none.xml", 30), 0);
}

}  // namespace
}  // namespace orvik::desk
