// KROSSignIn end to end against the browser imitation (tools/imitation/
// browser.cpp), copied where Chrome lies and started as chrome.exe: the
// browsers are found by their processes' images, the page by its address,
// and the fields are put and the button pressed through MSAA across
// processes, as with a real browser.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "desktop/imitation_win.h"
#include "desktop/kros_signin.h"
#include "desktop/processes.h"
#include "platform/com_apartment.h"
#include "platform/win/text_win.h"
#include "support/log_capture.h"

namespace orvik::desk {
namespace {

using test::Imitation;

constexpr const char* kBrowserEmail = "jana@firma.sk";
constexpr const char* kBrowserPassword = "Tajne-heslo-77";
constexpr const char* kBrowserReturn = "http://localhost:5123/signin";

std::wstring browserWide(const std::string& s) { return platform::toWide(s); }

// The imitation, as chrome.exe under Program Files\Google\Chrome\Application;
// "" when it is not built or cannot be put there.
std::wstring chromeImitationPath() {
  // The result is empty when the imitation is not built. The browser imitation is expected beside
  // the launcher, so only the file name after the last separator is replaced.
  std::wstring from = Imitation::launcherPath();
  if (from.empty()) return L"";
  from = from.substr(0, from.find_last_of(L"\\/") + 1) + L"browser_imitation.exe";
  wchar_t base[MAX_PATH];
  // Zero means the variable is missing, and a value of MAX_PATH or more is the buffer size that
  // would be needed; only a smaller n is the length of the text.
  DWORD n = GetEnvironmentVariableW(L"ProgramFiles", base, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  std::wstring dir(base, n);
  // Each level is created in turn. A directory that already exists makes CreateDirectoryW fail,
  // which is ignored here, because CopyFileW reports any real failure.
  for (const wchar_t* part : {L"\\Google", L"\\Chrome", L"\\Application"}) {
    dir += part;
    CreateDirectoryW(dir.c_str(), nullptr);
  }
  std::wstring to = dir + L"\\chrome.exe";
  // FALSE lets the copy replace one left by an earlier run.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return L"";
  return to;
}

// One browser imitation process; it ends with the object.
class BrowserImitation {
 public:
  // Starts it and waits (at most 20 s) until its `windows` windows show.
  bool start(const std::wstring& exe, const std::wstring& args, int windows = 1) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id keeps the logs of concurrent test runs apart, and the counter keeps each
    // imitation within this run apart.
    static int count = 0;
    log_ = std::wstring(tmp) + L"kros-browser-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count) + L".log";
    // A leftover file would add lines to log().
    DeleteFileW(log_.c_str());
    // The imitation gets the host from krosSignInHost, so its pages carry the address the sign-in
    // code looks for. It also gets the number of windows that start waits for.
    std::wstring cmd = L"\"" + exe + L"\" --log \"" + log_ + L"\" --host " + browserWide(krosSignInHost()) +
                       L" --windows " + std::to_wstring(windows) + L" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // cmd.data() gives the writable buffer that CreateProcessW asks for as its command-line
    // argument.
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
      return false;
    // Only the process handle is kept; hThread is cleared so nothing closes it twice.
    CloseHandle(pi_.hThread);
    pi_.hThread = nullptr;
    // 200 looks, 100 ms apart, make the 20 s of the comment above.
    for (int i = 0; i < 200; ++i) {
      if (static_cast<int>(this->windows().size()) >= windows) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  ~BrowserImitation() {
    // There is no process when start failed before CreateProcessW succeeded; pi_ stays zero then.
    if (!pi_.hProcess) return;
    // The windows are asked to close first; after 10 s the process is terminated and then waited
    // for again.
    for (HWND h : windows()) PostMessageW(h, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hProcess);
    DeleteFileW(log_.c_str());
  }
  // Returns the visible top-level windows of the imitation's process whose class name is
  // Chrome_WidgetWin_1; the Find record reaches the callback through LPARAM.
  std::vector<HWND> windows() const {
    struct Find {
      DWORD pid;
      std::vector<HWND> found;
    } f{pi_.dwProcessId, {}};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto* f = reinterpret_cast<Find*>(lp);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t cls[64] = {};
          GetClassNameW(h, cls, 64);
          if (pid == f->pid && std::wstring(cls) == L"Chrome_WidgetWin_1" && IsWindowVisible(h))
            f->found.push_back(h);
          // TRUE keeps EnumWindows going over every top-level window.
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
  }
  // What the page was given and what was pressed.
  std::string log() const {
    // The whole file is read in binary mode; a missing file gives "".
    std::string out;
    if (FILE* f = _wfopen(log_.c_str(), L"rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

 private:
  PROCESS_INFORMATION pi_{};
  std::wstring log_;
};

class ImitationKrosSignIn : public ::testing::Test {
 protected:
  // The copy is made once for the suite; an empty path fails each test in SetUp.
  static void SetUpTestSuite() { chrome_ = new std::wstring(chromeImitationPath()); }
  static void TearDownTestSuite() {
    delete chrome_;
    chrome_ = nullptr;
  }
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_FALSE(chrome_->empty()) << "the browser imitation could not be put where Chrome lies";
    // The MSAA calls run in the COM apartment the fixture holds.
    ASSERT_TRUE(com_.ok());
    // Called in both SetUp and TearDown, so each test starts and ends with processes() released.
    processes().release();
  }
  void TearDown() override {
    processes().release();
    // No captured log line may contain the password.
    for (const auto& line : log_.lines()) EXPECT_EQ(line.find(kBrowserPassword), std::string::npos) << line;
  }
  // A sign-in with the test's account; refusals are counted and kept.
  void hook(KrosSignIn& k) {
    k.setHooks({[this] {
                  KrosAccount a;
                  a.email = kBrowserEmail;
                  a.password = kBrowserPassword;
                  a.refused = refusals_ > 0;
                  return a;
                },
                [this](const std::string& email, const std::string& password) {
                  EXPECT_EQ(email, kBrowserEmail);
                  EXPECT_EQ(password, kBrowserPassword);
                  ++refusals_;
                }});
  }
  std::string run(KrosSignIn& k) {
    std::string answer = k.signIn();
    // The answer may not contain the password either.
    EXPECT_EQ(answer.find(kBrowserPassword), std::string::npos);
    return answer;
  }
  static std::wstring returnTo(const std::string& redirect = kBrowserReturn) { return L"--return " + browserWide(redirect); }

  static inline std::wstring* chrome_ = nullptr;
  platform::ComApartment com_;
  testing_support::LogCapture log_;
  int refusals_ = 0;
};

TEST_F(ImitationKrosSignIn, FillsThePageAndIsBackInTheProgram) {
  BrowserImitation b;
  ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario ok"));
  KrosSignIn k;
  hook(k);
  EXPECT_EQ(run(k), kKrosOK);
  // "Tajne-heslo-77" has 14 characters; the imitation logs that count, never the password itself.
  EXPECT_EQ(b.log(), "email jana@firma.sk\npassword 14 chars\npress Prihlásiť sa\n");
  EXPECT_EQ(refusals_, 0);
}

TEST_F(ImitationKrosSignIn, AnErrorThatStaysIsInvalidThenRejected) {
  BrowserImitation b;
  ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario invalid"));
  KrosSignIn k;
  hook(k);
  EXPECT_EQ(run(k), kKrosInvalid);
  EXPECT_EQ(refusals_, 1);
  // The second call answers from the kept refusal, so the log gains no line.
  EXPECT_EQ(run(k), kKrosRejected);
  EXPECT_EQ(k.accountKept(), kKrosRejected);
  // The second call touched nothing.
  EXPECT_EQ(b.log(), "email jana@firma.sk\npassword 14 chars\npress Prihlásiť sa\n");
}

TEST_F(ImitationKrosSignIn, AnEmailAlreadyThereIsLeftAndAnEmptyPasswordValueCounts) {
  BrowserImitation b;
  // The page starts with the e-mail already in its field and a password field whose value reads
  // empty, so the log shows no e-mail being put.
  ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario ok --email jana@firma.sk --empty-password 1"));
  KrosSignIn k;
  hook(k);
  EXPECT_EQ(run(k), kKrosOK);
  EXPECT_EQ(b.log(), "password 14 chars\npress Prihlásiť sa\n");
}

TEST_F(ImitationKrosSignIn, TwoSignInPagesAreLeftAlone) {
  BrowserImitation b;
  // start waits for two visible windows, each one a sign-in page.
  ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario ok", 2));
  KrosSignIn k;
  hook(k);
  EXPECT_EQ(run(k), kKrosSeveralPages);
  EXPECT_EQ(b.log(), "");
  EXPECT_EQ(refusals_, 0);
}

// Its return address leads to another computer: not a sign-in page at all.
TEST_F(ImitationKrosSignIn, APageReturningElsewhereIsNoPage) {
  BrowserImitation b;
  ASSERT_TRUE(b.start(*chrome_, returnTo("http://example.com:5123/signin") + L" --scenario ok"));
  KrosSeams s;
  // In the fake-clock test the default search ran past 45000 ms before giving up; a shorter
  // findPage keeps this refusal quick.
  s.findPage = {2000, 500};
  KrosSignIn k(s);
  hook(k);
  EXPECT_EQ(run(k), kKrosNoPage);
  EXPECT_EQ(b.log(), "");
}

// The page's accessibility exists only once the minimised window is woken.
TEST_F(ImitationKrosSignIn, APageWithoutItsTreeIsWokenAndFilled) {
  BrowserImitation b;
  ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario wake"));
  KrosSeams s;
  // A longer findPage than in the test above, which leaves time for the window to be woken.
  s.findPage = {15000, 500};
  KrosSignIn k(s);
  hook(k);
  EXPECT_EQ(run(k), kKrosOK);
  EXPECT_EQ(b.log(), "woken\nemail jana@firma.sk\npassword 14 chars\npress Prihlásiť sa\n");
}

TEST_F(ImitationKrosSignIn, APageThatNeedsTheUser) {
  for (const wchar_t* scenario : {L"other", L"silent"}) {
    // The refusal count and the imitation are renewed for each scenario; each BrowserImitation
    // ends with its iteration.
    refusals_ = 0;
    BrowserImitation b;
    ASSERT_TRUE(b.start(*chrome_, returnTo() + L" --scenario " + scenario));
    KrosSeams s;
    // outcome bounds the wait after the press; neither scenario ever answers.
    s.outcome = {3000, 700};
    KrosSignIn k(s);
  hook(k);
    EXPECT_EQ(run(k), kKrosUserAction) << platform::toUtf8(scenario);
    EXPECT_EQ(refusals_, 1);
    EXPECT_EQ(b.log(), "email jana@firma.sk\npassword 14 chars\npress Prihlásiť sa\n");
  }
}

}  // namespace
}  // namespace orvik::desk
