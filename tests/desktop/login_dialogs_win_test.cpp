// The login-dialog fillings against the imitation program's login dialogs,
// each run under the image name of its product, under Wine or Windows.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "desktop/imitation_win.h"
#include "desktop/login_dialogs.h"
#include "platform/win/text_win.h"

namespace orvik::desk::login_win_test {
namespace {

using test::Imitation;

// Both values carry non-ASCII characters, so a filling that loses characters on the way into the
// dialog is caught. The command lines below repeat the same text, and the imitation logs
// "password=match" only when the filled text equals what it was given.
constexpr char kUser[] = "Novák";
constexpr char kPassword[] = "tajné heslo€";

// Returns the bytes of the file read in binary mode, or an empty string when it cannot be opened.
// start() therefore treats a file that is not there yet the same as an empty one.
std::string wholeFile(const std::wstring& path) {
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// One login dialog of the imitation program, run from a copy named as the
// product's program in a folder of its own.
class LoginProgram {
 public:
  // The process is ended and waited for, up to 10 s, before anything is deleted. Windows keeps a
  // running program's file open, so DeleteFileW on exe_ would fail if the process were still up.
  // RemoveDirectoryW only removes an empty folder, which is why the two known files and the copy
  // go first.
  ~LoginProgram() {
    if (proc_) {
      TerminateProcess(proc_, 0);
      WaitForSingleObject(proc_, 10000);
      CloseHandle(proc_);
    }
    DeleteFileW((dir_ + L"\\info.txt").c_str());
    DeleteFileW((dir_ + L"\\log.txt").c_str());
    DeleteFileW(exe_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  // Starts `image` (e.g. L"pohoda.exe") with `args`; false when it did not come up.
  bool start(const std::wstring& image, const std::wstring& args, const std::wstring& folder = L"a") {
    // imitation.exe is taken from the launcher's folder: a launcher path "C:\b\launcher.exe" gives
    // "C:\b\imitation.exe".
    std::wstring from = Imitation::launcherPath();
    from = from.substr(0, from.find_last_of(L"\\/") + 1) + L"imitation.exe";
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id keeps concurrent test processes apart, and the counter keeps two programs
    // started with the same folder in one process apart.
    static int n = 0;
    dir_ = std::wstring(tmp) + L"orvik-login-" + std::to_wstring(GetCurrentProcessId()) + L"-" + folder + L"-" +
           std::to_wstring(++n);
    CreateDirectoryW(dir_.c_str(), nullptr);
    exe_ = dir_ + L"\\" + image;
    // FALSE lets an existing file of that name be overwritten.
    if (!CopyFileW(from.c_str(), exe_.c_str(), FALSE)) return false;
    // The copy gets the info and log paths as its first two arguments, then `args` appended
    // unquoted.
    std::wstring cmd = L"\"" + exe_ + L"\" \"" + dir_ + L"\\info.txt\" \"" + dir_ + L"\\log.txt\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe_.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return false;
    CloseHandle(pi.hThread);
    proc_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    // Polls for at most 1000 × 20 ms, about 20 s, and gives up early once the process has exited.
    for (int i = 0; i < 1000; ++i) {
      std::string text = wholeFile(dir_ + L"\\info.txt");
      // A non-empty info file means the program has written it. Its key=value lines fill info_, a
      // repeated key keeps its last value, and lines without '=' are skipped.
      if (!text.empty()) {
        std::istringstream f(text);
        std::string line;
        while (std::getline(f, line))
          if (auto eq = line.find('='); eq != std::string::npos) info_[line.substr(0, eq)] = line.substr(eq + 1);
        DWORD_PTR r = 0;
        // The WM_NULL round trip returns only once the dialog's thread handles messages, waiting
        // at most 5 s. Fillings therefore start against a running message loop, and start()
        // reports true whatever this call returns.
        SendMessageTimeoutW(reinterpret_cast<HWND>(win("dialog").h), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
        return true;
      }
      // The 20 ms wait on the process handle doubles as the pause between polls.
      if (WaitForSingleObject(proc_, 20) == WAIT_OBJECT_0) break;
    }
    return false;
  }
  // Parses the decimal window handle the program wrote under `name`. A name not written gives the
  // empty Win().
  Win win(const std::string& name) const {
    auto it = info_.find(name);
    return it == info_.end() ? Win() : Win(static_cast<Word>(std::stoull(it->second)));
  }
  std::string path() const { return platform::toUtf8(exe_); }
  std::uint32_t pid() const { return pid_; }
  std::string log() const { return wholeFile(dir_ + L"\\log.txt"); }
  // Rereads the whole log every 20 ms for ms / 20 tries: the default 5000 gives 250 tries, and ms
  // below 20 gives none, so the result is false at once.
  bool waitForLog(const std::string& line, int ms = 5000) const {
    for (int i = 0; i < ms / 20; ++i) {
      if (log().find(line) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }

 private:
  std::wstring dir_, exe_;
  HANDLE proc_ = nullptr;
  std::uint32_t pid_ = 0;
  // The key=value pairs from the info file, filled once by start() and read by win().
  std::map<std::string, std::string> info_;
};

class ImitationLoginDialogs : public ::testing::Test {
 protected:
  // The hooks close over fixture fields, so each test steers what the dialogs see by setting
  // server and chosen, and reads back what was reported through refusedBefore and refusedProduct.
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    LoginSeams s;
    s.waitChecks = 20;  // the Olymp steps come within 200 ms; 2 s are plenty
    dialogs = std::make_unique<LoginDialogs>(platform::windowPort(), s);
    LoginHooks h;
    // The refused flag mirrors refusedBefore. After refusedLogin has reported these credentials,
    // the next programLogin is handed an account marked refused.
    h.programAccount = [this](const std::string&) {
      ProgramAccount a;
      a.user = kUser;
      a.password = kPassword;
      a.refused = refusedBefore;
      return a;
    };
    // Becomes true only when the reported user and password both equal the fixture's. A refusal of
    // other credentials sets it back to false.
    h.refusedLogin = [this](const std::string& product, const std::string& user, const std::string& password) {
      refusedBefore = user == kUser && password == kPassword;
      refusedProduct = product;
    };
    // "srv-db" agrees with a program started with --server srv-db:3050 and differs from one
    // started with --server other-db.
    h.programServer = [this](const std::string&) { return server; };
    // Tests set this to the path of the copy they started, so that copy is taken as the chosen
    // program.
    h.chosenProgram = [this] { return chosen; };
    dialogs->setHooks(h);
  }
  // The quoted text must stay equal to kUser and kPassword, or the imitation will not log a match.
  static std::wstring credentials(const std::wstring& kind) {
    return L"--login " + kind + L" --user \"Novák\" --password \"tajné heslo€\"";
  }

  std::unique_ptr<LoginDialogs> dialogs;
  bool refusedBefore = false;
  std::string refusedProduct;
  std::string server = "srv-db";
  std::string chosen;
};

TEST_F(ImitationLoginDialogs, EachProductsDialogByItsShape) {
  struct Case {
    const char* product;
    const wchar_t* image;
    const wchar_t* args;
    const char* answer;
    std::vector<const char*> logged;  // in this order
  };
  // A case with empty logged lines is only checked for what must not be typed. Its answer alone
  // tells whether a login was filled.
  std::vector<Case> cases = {
      {"pohoda", L"pohoda.exe", L"", kLoginOK, {"login user=Novák password=match", "let in"}},
      {"pamica", L"pamica.exe", L"", kLoginOK, {"login user=Novák password=match", "let in"}},
      {"pohoda", L"stwph.exe", L"--login three", kNotLogin, {}},
      {"pohoda", L"pohoda.exe", L"--login above", kNotLogin, {}},
      {"omega", L"omega.exe", L"--login omega", kLoginOK, {"ok clicked", "login user=Novák password=match", "let in"}},
      {"olymp",
       L"olymp.exe",
       L"--login olymp",
       kLoginOK,
       {"back clicked", "name step", "next clicked", "password step", "ok clicked", "login user=Novák password=match",
        "let in"}},
      {"olymp", L"olymp.exe", L"--login olympstuck", kNotFilled, {"back clicked", "name step", "next clicked"}},
      {"mrp", L"mrpks.exe", L"--login mrp --server srv-db:3050", kLoginOK,
       {"ok clicked", "login user=Novák password=match", "let in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + platform::toUtf8(c.args));
    LoginProgram app;
    // With no args, the product name itself picks the dialog kind: product "x" gives "--login x".
    std::wstring kind = std::wstring(c.args).empty() ? L"--login " + platform::toWide(c.product) : c.args;
    ASSERT_TRUE(app.start(c.image, L"--user \"Novák\" --password \"tajné heslo€\" " + kind));
    chosen = app.path();
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(dialogs->programLogin(app.win("dialog"), c.product), c.answer);
    auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
    // RecordProperty writes the duration into the test's XML report. Only the one successful case
    // under that product name is recorded.
    if (std::string(c.product) == "pohoda" && std::string(c.answer) == kLoginOK)
      RecordProperty("pohoda_program_login_us", std::to_string(spent.count()));
    // Each expected line is searched from where the previous one was found, so the lines must
    // appear in the listed order.
    size_t at = 0;
    for (const char* line : c.logged) {
      // The imitation writes its log while the filling runs, so each line is first awaited before
      // its position is checked.
      ASSERT_TRUE(app.waitForLog(line)) << line << "\n" << app.log();
      std::string log = app.log();
      size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << " out of order:\n" << log;
      if (found != std::string::npos) at = found;
    }
    std::string log = app.log();
    // The password reaches the password field alone, and only when filled.
    for (const char* other : {"name char", "dialog char", "third char", "ok char"})
      EXPECT_EQ(log.find(other), std::string::npos) << other << "\n" << log;
    // A dialog that is not a login must not receive even the password field's characters.
    if (std::string(c.answer) == kNotLogin) {
      EXPECT_EQ(log.find("password char"), std::string::npos) << log;
    }
    if (std::string(c.answer) == kNotFilled) {
      // Nothing confirmed, and whatever was typed is cleared again.
      EXPECT_EQ(log.find("login user="), std::string::npos) << log;
      // Only the last typed character matters: the clearing settext must come after it. When
      // nothing was typed, nothing needs clearing.
      size_t typed = log.rfind("password char");
      if (typed != std::string::npos) {
        EXPECT_GT(log.rfind("password settext (0 units)"), typed) << log;
      }
    }
  }
}

TEST_F(ImitationLoginDialogs, MRPNeedsItsServerAndAReadyOKButton) {
  {
    LoginProgram app;
    // The program's server, other-db, differs from the hooked "srv-db". The answer then names the
    // dialog's title, and nothing may be typed.
    ASSERT_TRUE(app.start(L"mrpks.exe", credentials(L"mrp") + L" --server other-db"));
    chosen = app.path();
    EXPECT_EQ(dialogs->programLogin(app.win("dialog"), "mrp"), mrpOtherServer("Prihlásenie [other-db]"));
    // The 300 ms pause gives any late typing time to reach the log before its absence is checked.
    Sleep(300);
    EXPECT_EQ(app.log().find("settext"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find("char"), std::string::npos) << app.log();
  }
  {
    LoginProgram app;
    // With the stuck kind, the OK button never gets ready. The filling has to wait at least 1.5 s,
    // then give up and clear what it typed.
    ASSERT_TRUE(app.start(L"mrpks.exe", credentials(L"mrpstuck") + L" --server srv-db"));
    chosen = app.path();
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(dialogs->programLogin(app.win("dialog"), "mrp"), kNotFilled);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    ASSERT_TRUE(app.waitForLog("password char")) << app.log();
    std::string log = app.log();
    // Cleared after the characters arrived; the button was never clicked.
    EXPECT_GT(log.rfind("password settext (0 units)"), log.rfind("password char")) << log;
    EXPECT_EQ(log.find("clicked"), std::string::npos) << log;
  }
}

TEST_F(ImitationLoginDialogs, ALookAlikeOfTheChosenProgramGetsNothing) {
  LoginProgram chosenOne, lookAlike;
  // Two copies of one image in different folders differ only in their path, and only the first
  // one's path becomes chosen.
  ASSERT_TRUE(chosenOne.start(L"pohoda.exe", credentials(L"pohoda"), L"chosen"));
  ASSERT_TRUE(lookAlike.start(L"pohoda.exe", credentials(L"pohoda"), L"elsewhere"));
  chosen = chosenOne.path();
  EXPECT_EQ(dialogs->programLogin(lookAlike.win("dialog"), "pohoda"), kNotLogin);
  // Nor does the watch pick its dialog.
  EXPECT_EQ(dialogs->stormwareLoginDialog("pohoda", [&](std::uint32_t pid) { return dialogs->installation(pid, chosen); }),
            chosenOne.win("dialog"));
  Sleep(300);
  EXPECT_EQ(lookAlike.log().find("char"), std::string::npos) << lookAlike.log();
  EXPECT_EQ(lookAlike.log().find("settext"), std::string::npos) << lookAlike.log();
}

TEST_F(ImitationLoginDialogs, ARefusedLoginIsNotFilledAgain) {
  LoginProgram app;
  ASSERT_TRUE(app.start(L"pohoda.exe", credentials(L"pohoda")));
  chosen = app.path();
  // The first filling answers kLoginOK, yet the kept login is then reported refused for this
  // product with the fixture's credentials.
  ASSERT_EQ(dialogs->programLogin(app.win("dialog"), "pohoda"), kLoginOK);
  EXPECT_TRUE(dialogs->keptLoginRefused("pohoda"));
  EXPECT_EQ(refusedProduct, "pohoda");
  EXPECT_TRUE(refusedBefore);
  // Now the account comes marked refused, so the dialog is not filled and the answer is kRejected.
  // Afterwards keptLoginRefused reads false.
  EXPECT_EQ(dialogs->programLogin(app.win("dialog"), "pohoda"), kRejected);
  EXPECT_FALSE(dialogs->keptLoginRefused("pohoda"));
}

// What the watch sees after a filling: a message, a question, the user let in.
TEST_F(ImitationLoginDialogs, TheAnswerAfterAFilling) {
  {
    LoginProgram app;
    // The program's password differs from kPassword, so the correct filling is answered with the
    // imitation's "refused".
    ASSERT_TRUE(app.start(L"pohoda.exe", L"--login pohoda --user \"Novák\" --password other --boxms 3000"));
    chosen = app.path();
    Win dlg = app.win("dialog");
    ASSERT_EQ(dialogs->stormwareLoginWith(dlg, "pohoda", kUser, kPassword), kLoginOK);
    ASSERT_TRUE(app.waitForLog("refused")) << app.log();
    Sleep(300);
    // While the refusal's message is showing, the watch answers kAnswerMessage. Once the program
    // asks again, it answers "".
    EXPECT_EQ(dialogs->stormwareLoginAnswer(app.pid(), dlg, "pohoda"), kAnswerMessage);
    ASSERT_TRUE(app.waitForLog("asks again")) << app.log();
    Sleep(100);
    EXPECT_EQ(dialogs->stormwareLoginAnswer(app.pid(), dlg, "pohoda"), "");
  }
  {
    LoginProgram app;
    // With a question after the login, the watch answers "", not kAnswerIn.
    ASSERT_TRUE(app.start(L"pohoda.exe", credentials(L"pohoda") + L" --then question"));
    chosen = app.path();
    Win dlg = app.win("dialog");
    ASSERT_EQ(dialogs->stormwareLoginWith(dlg, "pohoda", kUser, kPassword), kLoginOK);
    ASSERT_TRUE(app.waitForLog("question")) << app.log();
    Sleep(300);
    EXPECT_EQ(dialogs->stormwareLoginAnswer(app.pid(), dlg, "pohoda"), "");
  }
  {
    LoginProgram app;
    ASSERT_TRUE(app.start(L"pamica.exe", credentials(L"pamica")));
    chosen = app.path();
    Win dlg = app.win("dialog");
    // The same dialog is not a login under another product's name. It is filled only under its
    // own.
    EXPECT_EQ(dialogs->stormwareLoginWith(dlg, "pohoda", kUser, kPassword), kNotLogin);
    ASSERT_EQ(dialogs->stormwareLoginWith(dlg, "pamica", kUser, kPassword), kLoginOK);
    ASSERT_TRUE(app.waitForLog("let in")) << app.log();
    EXPECT_EQ(dialogs->stormwareLoginAnswer(app.pid(), dlg, "pamica"), kAnswerIn);
  }
}

// The cost of one idle cycle of the watch: one enumeration of the top-level
// windows with no login dialog among them (recorded, not judged).
TEST_F(ImitationLoginDialogs, AnIdleLookForTheDialog) {
  LoginProgram app;
  ASSERT_TRUE(app.start(L"omega.exe", credentials(L"omega")));
  // This path matches no started copy, so every look at the windows finds no dialog and runs the
  // whole enumeration.
  chosen = "C:\\nowhere\\pohoda.exe";
  auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(dialogs->stormwareLoginDialog("pohoda", [&](std::uint32_t pid) { return dialogs->installation(pid, chosen); }),
              Win());
  auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  // Integer division gives the average of the 20 cycles in whole microseconds.
  RecordProperty("idle_watch_cycle_us", std::to_string(spent.count() / 20));
}

}  // namespace
}  // namespace orvik::desk::login_win_test
