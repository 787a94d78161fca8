// Keys, clicks, calm and capture against the imitation program under Wine or
// Windows: what the program's log and texts show, and the pixels it drew.
#include <windows.h>

#include <gtest/gtest.h>

#include "calls/failure.h"
#include "desktop/failure_text.h"
#include "desktop/imitation_win.h"
#include "desktop/input_calls.h"
#include "platform/capture.h"

namespace orvik::desk {
namespace {

using test::Imitation;

constexpr std::uint32_t kUnicode = 4, kUp = 2;

class ImitationInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app.start()) << app.error;
  }
  std::pair<int, int> centre(Win h) {
    Rect r = windows().port().rect(h);
    return {(r.l + r.r) / 2, (r.t + r.b) / 2};
  }
  // Clicks into a control of the window brought to the front, so that it has
  // the keyboard focus.
  void focusControl(Win top, Win control, const std::string& name) {
    focus().focusWindow(top);
    auto [x, y] = centre(control);
    input().clickAt(x, y, 0, 1);
    ASSERT_TRUE(app.waitForLog(name + " lclick"));
  }
  static std::vector<KeybdInput> unicode(std::uint16_t unit) { return {{0, unit, kUnicode}, {0, unit, kUnicode | kUp}}; }

  Imitation app;
};

TEST_F(ImitationInput, KeysArriveInTheFocusedEdit) {
  Win edit = app.win("edit");
  windows().setControlText(edit, "");
  focusControl(app.win("main"), edit, "edit");
  EXPECT_EQ(focus().foregroundWindow(), app.win("main"));
  EXPECT_EQ(input().focusedWindow(), (std::pair<Win, bool>{edit, true}));

  std::vector<KeybdInput> keys = {{0x41, 0, 0}, {0x41, 0, kUp}};
  for (std::uint16_t u : {0x010D, 0x0159, 0x017E}) {  // č ř ž
    auto k = unicode(u);
    keys.insert(keys.end(), k.begin(), k.end());
  }
  input().sendKeys(keys);
  ASSERT_TRUE(app.waitForLog("edit char 0x17e"));
  std::string log = app.log();
  EXPECT_NE(log.find("edit keydown 0x41"), std::string::npos);
  EXPECT_NE(log.find("edit char 0x61"), std::string::npos);
  EXPECT_NE(log.find("edit char 0x10d"), std::string::npos);
  EXPECT_EQ(windows().controlText(edit), "ačřž");

  // An empty list, and a long one (the program logs every key, so it is
  // kept to 1000 events here; the fakes take 10000).
  input().sendKeys({});
  std::vector<KeybdInput> many;
  for (int i = 0; i < 500; ++i) {
    auto k = unicode('x');
    many.insert(many.end(), k.begin(), k.end());
  }
  windows().setControlText(edit, "");
  input().sendKeys(many);
  std::string text;
  for (int i = 0; i < 500 && text.size() < 500; ++i) {
    Sleep(20);
    try {
      text = windows().controlText(edit);
    } catch (const Failure&) {
      // Busy with the keys: read again.
    }
  }
  EXPECT_EQ(text, std::string(500, 'x'));
}

TEST_F(ImitationInput, SendKeysToOnlyTheWindowThatWillReceiveThem) {
  Win dialog = app.win("dialog"), field = app.win("dialog_edit");
  focusControl(dialog, field, "dialog_edit");
  EXPECT_TRUE(input().sendKeysTo(unicode(0x017E), dialog));
  ASSERT_TRUE(app.waitForLog("dialog_edit char 0x17e"));

  // The focused edit itself, reached by walking up from the focus.
  EXPECT_TRUE(input().sendKeysTo(unicode('a'), field));
  ASSERT_TRUE(app.waitForLog("dialog_edit char 0x61"));

  // The dialog's owner is not the target while the dialog is in front. (The
  // log may still grow by the key-up of 'a': only a 'q' would be a fault.)
  EXPECT_FALSE(input().sendKeysTo(unicode('q'), app.win("main")));
  EXPECT_FALSE(input().sendKeysTo(unicode('q'), Win()));
  Sleep(200);
  EXPECT_EQ(app.log().find("char 0x71"), std::string::npos);
  EXPECT_EQ(windows().controlText(field), "ža");
}

TEST_F(ImitationInput, ClicksAndTheWheel) {
  Win button = app.win("button");
  focus().focusWindow(app.win("main"));
  auto [x, y] = centre(button);
  Rect r = windows().port().rect(button);
  input().clickAt(x, y, 1, 2);
  std::string right = "button rclick " + std::to_string(x - r.l) + " " + std::to_string(y - r.t);
  ASSERT_TRUE(app.waitForLog(right));
  // The second click may reach the program's log a moment after the first.
  auto twice = [&] {
    std::string log = app.log();
    size_t first = log.find(right);
    return first != std::string::npos && log.find(right, first + 1) != std::string::npos;
  };
  for (int i = 0; i < 60 && !twice(); ++i) Sleep(50);
  EXPECT_TRUE(twice()) << "two right clicks";
  EXPECT_EQ(app.log().find("button lclick"), std::string::npos);

  // Over a window of another program (this one): nothing, and the cursor
  // stays where it was.
  HWND own = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"jiný program", WS_POPUP | WS_VISIBLE, 400, 700, 120, 60,
                             nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  POINT before{}, after{};
  GetCursorPos(&before);
  EXPECT_FALSE(input().clickAtIf(450, 720, 0, 1, app.win("main")));
  GetCursorPos(&after);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
  DestroyWindow(own);

  // Over a control inside the main window: clicked.
  Win edit = app.win("edit");
  auto [ex, ey] = centre(edit);
  EXPECT_TRUE(input().clickAtIf(ex, ey, 0, 1, app.win("main")));
  ASSERT_TRUE(app.waitForLog("edit lclick"));
  input().wheelAt(ex, ey, -3);
  EXPECT_TRUE(app.waitForLog("wheel -360"));

  // Far outside the screen and counts of none.
  input().clickAt(-100000, 100000, 0, 0);
  input().clickAt(5, 5, 0, -3);
}

TEST_F(ImitationInput, WaitCalmWhileTheProgramChangesAndAfter) {
  HWND main = reinterpret_cast<HWND>(app.win("main").h);
  std::set<std::uint32_t> pids = {app.number("pid")};
  EXPECT_TRUE(input().waitCalm(pids, 5000));
  PostMessageW(main, WM_APP + 4, 1, 0);
  ASSERT_TRUE(app.waitForLog("changing"));
  DWORD start = GetTickCount();
  EXPECT_FALSE(input().waitCalm(pids, 600));
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 550u);
  EXPECT_LT(took, 3000u);
  PostMessageW(main, WM_APP + 4, 0, 0);
  ASSERT_TRUE(app.waitForLog("still"));
  EXPECT_TRUE(input().waitCalm(pids, 5000));
}

TEST_F(ImitationInput, FrontAndTop) {
  Win main = app.win("main"), dialog = app.win("dialog");
  EXPECT_TRUE(focus().bringToFront(main));
  EXPECT_EQ(focus().foregroundWindow(), main);
  EXPECT_TRUE(focus().bringToFront(dialog));
  EXPECT_TRUE(focus().raiseWindow(app.win("pattern")));
  EXPECT_FALSE(focus().raiseWindow(Win(0x7FFF0)));
  EXPECT_NE(input().keyboardLayout(main), 0u);
}

TEST_F(ImitationInput, CapturesGiveTheDrawnPixels) {
  Win pattern = app.win("pattern");
  focus().raiseWindow(pattern);
  Rect r = windows().port().rect(pattern);
  ASSERT_EQ(r.w(), 200);
  ASSERT_EQ(r.h(), 100);
  using Px = std::vector<int>;
  auto rgba = [](const Image& im, int x, int y) {
    const std::uint8_t* p = &im.pix[(static_cast<size_t>(y) * im.width + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  };
  // The window as it draws itself. Wine's PrintWindow draws nothing, which
  // leaves the bitmap black; Windows draws the pattern.
  Image w = capture().captureOrScreen(pattern);
  ASSERT_EQ(w.width, 200);
  ASSERT_EQ(w.height, 100);
  EXPECT_EQ(rgba(w, 0, 0)[3], 255);
  if (rgba(w, 50, 25) != Px{0, 0, 0, 255}) {
    EXPECT_EQ(rgba(w, 50, 25), (Px{255, 0, 0, 255}));
    EXPECT_EQ(rgba(w, 150, 25), (Px{0, 255, 0, 255}));
    EXPECT_EQ(rgba(w, 50, 75), (Px{0, 0, 255, 255}));
    EXPECT_EQ(rgba(w, 150, 75), (Px{255, 255, 255, 255}));
  }

  // The screen: the same quadrants where the window lies.
  Image s = capture().captureOrScreen(Win());
  EXPECT_EQ(s.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(s.height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(rgba(s, r.l + 50, r.t + 25), (Px{255, 0, 0, 255}));
  EXPECT_EQ(rgba(s, r.l + 150, r.t + 75), (Px{255, 255, 255, 255}));
  EXPECT_EQ(rgba(s, r.l + 50, r.t + 75), (Px{0, 0, 255, 255}));

  // The bitmap kept from one capture never shows through the next: the screen
  // beside the window (green where the window has red), then the window,
  // whose drawing Wine leaves empty.
  Rect beside{r.l + 100, r.t, r.r + 100, r.b};
  (void)platform::capturePort().grab(Win(), beside, [](const std::uint8_t*) {});
  Px again = rgba(capture().captureOrScreen(pattern), 50, 25);
  EXPECT_TRUE(again == (Px{0, 0, 0, 255}) || again == (Px{255, 0, 0, 255}))
      << again[0] << "," << again[1] << "," << again[2];

  EXPECT_EQ(test::failureText([&] { capture().captureOrScreen(Win(0x7FFF0)); }), "error: window has no size");
  EXPECT_EQ(capture().screenDPI(), 96);
  EXPECT_GE(capture().monitorDPI(app.win("main")), 0);
  EXPECT_EQ(capture().systemMetric(SM_CXSCREEN), GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(ImitationInput, HungWindowFailsAfterAboutThreeSeconds) {
  Win block = app.win("block");
  ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(block.h), WM_APP + 1, 0, 0));
  ASSERT_TRUE(app.waitForLog("block blocked"));
  DWORD start = GetTickCount();
  EXPECT_EQ(test::failureText([&] { capture().captureOrScreen(block); }),
            "blocked: POHODA does not respond (busy or hung): try again later");
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 2500u);
  EXPECT_LT(took, 6000u);
  PostMessageW(reinterpret_cast<HWND>(app.win("main").h), WM_APP + 2, 0, 0);
}

}  // namespace
}  // namespace orvik::desk
