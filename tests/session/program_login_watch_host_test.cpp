// One cycle of the program-login watch on a desktop of plain records: when
// it asks, and which outcomes keep the login.
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/fake_windows.h"
#include "desktop/login_dialogs.h"
#include "identity/temp_dir.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/env.h"
#include "session/client.h"
#include "support/log_capture.h"

namespace orvik::program_login_watch_test {
namespace {

using test::FakePort;
using test::FakeWindow;
using testing_support::LogCapture;

// These are the handles of the fake dialog and its two edit fields. The password field is the one
// given style 0x20 below.
constexpr Word kDlg = 100, kNameField = 101, kPasswordField = 102;
// The image seam maps this process id to kProgram.
constexpr std::uint32_t kProgramPid = 7;
// chosenProgram returns this same path, so the dialog's process counts as the chosen program.
const std::string kProgram = "C:\\A\\Pohoda.exe";

// Time moves only when something sleeps: sleep adds the requested duration to now and returns
// whether the token was cancelled, so every wait ends at once.
class StillClock final : public platform::Clock {
 public:
  std::int64_t nowNs() override { return now.load(); }
  bool sleep(std::chrono::nanoseconds d, const CancelToken& cancel) override {
    now += d.count();
    return cancel.cancelled();
  }
  std::atomic<std::int64_t> now{1'700'000'000'000'000'000};
};

// The fake desktop, with the program's reaction to the Enter that ends a filling.
class ReactingPort final : public platform::WindowPort {
 public:
  // Each query and send is forwarded to f, whose windows the rig fills in.
  FakePort f;
  // Each case sets this to change the fake desktop the way the program would after the filling's
  // closing Enter.
  std::function<void()> onEnter;
  std::string className(Win h) override { return f.className(h); }
  std::string title(Win h) override { return f.title(h); }
  Rect rect(Win h) override { return f.rect(h); }
  bool visible(Win h) override { return f.visible(h); }
  bool enabled(Win h) override { return f.enabled(h); }
  bool isWindow(Win h) override { return f.isWindow(h); }
  bool isUnicode(Win h) override { return f.isUnicode(h); }
  Win parent(Win h) override { return f.parent(h); }
  Win owner(Win h) override { return f.owner(h); }
  Win topChild(Win h) override { return f.topChild(h); }
  std::int32_t controlId(Win h) override { return f.controlId(h); }
  std::uint32_t style(Win h) override { return f.style(h); }
  std::uint32_t processId(Win h) override { return f.processId(h); }
  platform::Sent send(Win h, std::uint32_t m, Word wp, Word lp, std::uint32_t ms) override {
    return f.send(h, m, wp, lp, ms);
  }
  platform::TextCopy getText(Win h, size_t u, std::uint32_t ms) override { return f.getText(h, u, ms); }
  platform::TextCopy listBoxGetText(Win h, Word i, size_t u, std::uint32_t ms) override {
    return f.listBoxGetText(h, i, u, ms);
  }
  platform::Sent setText(Win h, const std::string& t, std::uint32_t ms) override { return f.setText(h, t, ms); }
  // onEnter runs only after the fake accepted the post and the message was an Enter key-up. Any
  // other posted message leaves the desktop unchanged.
  bool post(Win h, std::uint32_t m, Word wp, Word lp) override {
    bool ok = f.post(h, m, wp, lp);
    if (ok && m == 0x0101 && wp == 13 && onEnter) onEnter();  // WM_KEYUP of Enter
    return ok;
  }
  platform::ScrollRaw scroll(Win h, std::int32_t b) override { return f.scroll(h, b); }
  Win windowFromPoint(std::int32_t x, std::int32_t y) override { return f.windowFromPoint(x, y); }
  std::optional<std::pair<std::int32_t, std::int32_t>> screenToClient(Win h, std::int32_t x, std::int32_t y) override {
    return f.screenToClient(h, x, y);
  }
  Win realChildWindowFromPoint(Win p, std::int32_t x, std::int32_t y) override {
    return f.realChildWindowFromPoint(p, x, y);
  }
  std::vector<Win> enumTopWindows() override { return f.enumTopWindows(); }
  std::vector<Win> enumChildWindows(Win h) override { return f.enumChildWindows(h); }
};

// The chosen POHODA's login dialog of process 7, and a session whose prompt
// answers "Novák" (or is cancelled).
struct WatchRig {
  // Builds one login dialog of process 7 with a name field and a password field. The Client is
  // wired to fake seams, so one offerProgramLogin call runs without real windows or real waits.
  WatchRig() {
    FakePort& port = desk.f;
    FakeWindow dlg;
    dlg.cls = "TLoginForm";
    dlg.title = "Přihlášení uživatele";
    dlg.rect = {0, 0, 400, 300};
    dlg.pid = kProgramPid;
    dlg.children = {Win(kNameField), Win(kPasswordField)};
    port.w[kDlg] = dlg;
    FakeWindow name;
    name.rect = {10, 10, 200, 30};
    name.pid = kProgramPid;
    port.w[kNameField] = name;
    // The password field copies the name field's pid and differs only in rect and style.
    FakeWindow pass = name;
    pass.rect = {10, 50, 200, 70};
    pass.style = 0x20;
    port.w[kPasswordField] = pass;
    // Only the dialog is a top-level window; the fields are reached as its children.
    port.top = {kDlg};

    desk::LoginSeams s;
    // The image lookup gives kProgram for process 7 until ended is set, after which that process
    // has no image.
    s.image = [this](std::uint32_t pid) { return pid == kProgramPid && !ended ? kProgram : std::string(); };
    s.inSession = [](std::uint32_t) { return true; };
    // Sleeping, raising and the foreground query do nothing, so dialog handling never waits or
    // moves focus.
    s.sleep = [](std::uint32_t) {};
    s.raise = [](Win) {};
    s.foreground = [] { return Win(); };
    // dialogs is built on desk, so the ReactingPort's Enter hook sees the keys posted by the
    // filling.
    dialogs = std::make_unique<desk::LoginDialogs>(desk, s);

    // Logins are stored in the temporary directory, and texts come out in English.
    client.loginDir = dir.str();
    client.lang = "en";
    client.clock = &clock;
    client.loginDialogs = dialogs.get();
    client.chosenProgram = [] { return kProgram; };
    // Millisecond gaps and a zero focus limit keep one cycle short.
    client.programLoginTiming.fillGap = std::chrono::milliseconds(1);
    client.programLoginTiming.poll = std::chrono::milliseconds(1);
    client.programLoginTiming.focusLimit = std::chrono::milliseconds(0);
    // The prompt records each caption it shows and answers with the fixed name and password unless
    // cancel is set.
    client.promptLogin = [this](void*, const std::string& caption,
                                const std::string&) -> std::optional<platform::TypedLogin> {
      captions.push_back(caption);
      // The prompt's focus task ends before the fake desktop changes.
      client.waitTasks();
      // nullopt is what the prompt returns when cancel is set.
      if (cancel) return std::nullopt;
      return platform::TypedLogin{"Novák", "heslo-91c2"};
    };
    // Message boxes are recorded instead of shown.
    client.message = [this](const std::string& text) { boxes.push_back(text); };
    // Idle for long enough that the filling may run.
    client.touch();
    // Adds 5'000'000'000 ns, five seconds of clock time, after touch().
    clock.now += 5'000'000'000;
  }
  // Waits for the client's tasks so that none of them outlives the rig's members.
  ~WatchRig() { client.waitTasks(); }
  // This is the login store key for pohoda, also used as the key in asked.
  std::string key() { return client.loginKey("pohoda"); }
  // Copies the stored user, then wipes the login's secrets. A missing login gives the empty user
  // that the not-kept cases expect.
  std::string keptUser() {
    logins::Login l = logins::loadLogin(dir.str(), key());
    std::string u = l.user;
    l.wipeSecrets();
    return u;
  }

  LogCapture logs;
  testing::TempDir dir;
  StillClock clock;
  ReactingPort desk;
  std::unique_ptr<desk::LoginDialogs> dialogs;
  Client client;
  // Records which keys have already been offered. It is passed to every offerProgramLogin call and
  // kept between calls.
  std::map<std::string, bool> asked;
  std::vector<std::string> captions, boxes;
  // cancel makes the prompt decline, and ended makes the program's process lose its image.
  bool cancel = false;
  bool ended = false;
};

// A cancelled prompt marks the key in asked, so a second call does not prompt again. A saved login
// marked none also stops prompting once asked is cleared.
TEST(ProgramLoginWatch, AsksOnceAfterACancelAndNeverWhileALoginIsKept) {
  WatchRig t;
  t.cancel = true;
  t.client.offerProgramLogin(t.asked);
  t.client.offerProgramLogin(t.asked);
  EXPECT_EQ(t.captions, (std::vector<std::string>{"Orvik – sign-in to POHODA"}));
  EXPECT_TRUE(t.asked.count(t.key()));
  // Nothing was posted to the dialog because the prompt was cancelled before any filling.
  EXPECT_TRUE(t.desk.f.posted.empty());

  t.asked.clear();
  logins::Login none;
  // A Login with none set is stored under the same key that a user login would use.
  none.none = true;
  ASSERT_TRUE(logins::saveLogin(t.dir.str(), t.key(), none));
  t.client.offerProgramLogin(t.asked);
  // Still one caption: the stored none login stops the prompt even though asked is empty.
  EXPECT_EQ(t.captions.size(), 1u);
}

// After the filling, the login is kept only if the dialog closed and the process still maps to
// kProgram. A dialog that stays, or a program that ends, leaves nothing stored.
TEST(ProgramLoginWatch, KeepsTheLoginOnlyWhenTheProgramLetsItInAndStillRuns) {
  struct Case {
    const char* name;
    std::function<void(WatchRig&)> onEnter;
    const char* kept;  // the user kept afterwards
    const char* logged;
  };
  // Removes the dialog from both the top-level list and the window table, as the program closing
  // it would.
  auto closeDialog = [](WatchRig& t) {
    t.desk.f.top.clear();
    t.desk.f.w.erase(kDlg);
  };
  std::vector<Case> cases = {
      {"let in", closeDialog, "Novák", "program login: pohoda let the login in: kept for XML"},
      {"let in, then ended",
       [&](WatchRig& t) {
         closeDialog(t);
         // From here the image seam returns an empty path, so the program looks gone after letting
         // the login in.
         t.ended = true;
       },
       "", "program login: pohoda did not let the login in (message false): not kept"},
      {"the dialog stays", [](WatchRig&) {}, "",
       "program login: pohoda did not let the login in (message false): not kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchRig t;
    // The lambda holds t by reference and runs during offerProgramLogin, while t is alive.
    t.desk.onEnter = [&] { c.onEnter(t); };
    t.client.offerProgramLogin(t.asked);
    EXPECT_EQ(t.keptUser(), c.kept);
    // Both failing cases log the same message false line, whether the dialog stayed or the program
    // ended.
    EXPECT_TRUE(t.logs.waitFor(c.logged, std::chrono::milliseconds(1))) << c.logged;
    // Not filled, not cancelled: the next cycle may ask again.
    EXPECT_FALSE(t.asked.count(t.key()));
    // No case shows a message box, the failing ones included.
    EXPECT_TRUE(t.boxes.empty());
    // The typed password must not appear in any log line.
    for (const std::string& line : t.logs.lines()) EXPECT_EQ(line.find("heslo-91c2"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvik::program_login_watch_test
