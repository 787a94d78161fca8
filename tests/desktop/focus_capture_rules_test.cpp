// The focus work-round and the capture's decisions on fakes.
#include <gtest/gtest.h>

#include <functional>

#include "calls/failure.h"
#include "desktop/failure_text.h"
#include "desktop/bgra_image.h"
#include "desktop/capture.h"
#include "desktop/fake_input.h"
#include "desktop/fake_windows.h"
#include "desktop/focus.h"

// The fake windows are written with designated initializers, naming only
// the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::test {
namespace {

struct FocusFixture : ::testing::Test {
  FakePort port;
  desk::Windows windows{port};
  FakeInput fake;
  desk::Input in{fake, windows};
  desk::Focus focus{in, windows};

  // The program's main window (1) and a dialog of it (2); the start menu
  // (60) and another program (70).
  void SetUp() override {
    port.w[1] = {.cls = "TMainForm", .title = "POHODA", .pid = 9};
    port.w[2] = {.cls = "#32770", .title = "Tisk", .pid = 9};
    port.w[60] = {.cls = "Windows.UI.Core.CoreWindow", .title = "Start", .pid = 4};
    port.w[70] = {.cls = "Notepad", .title = "Poznámky - Notepad", .pid = 5};
    fake.threads = {{1, 11}, {2, 11}, {60, 40}, {70, 50}};
  }

};

TEST_F(FocusFixture, BringToFrontAttachesOnlyForItsOwnLength) {
  fake.fg = Win(70);
  EXPECT_TRUE(focus.bringToFront(Win(1)));
  EXPECT_EQ(fake.attachCalls, 2);
  EXPECT_EQ(fake.attachedNow, 0);

  // A dialog of the same process in front counts; another program does not.
  fake.fg = Win(70);
  fake.foregroundAfterSet = [](Win) { return Win(2); };
  EXPECT_TRUE(focus.bringToFront(Win(1)));
  fake.foregroundAfterSet = [](Win) { return Win(70); };
  EXPECT_FALSE(focus.bringToFront(Win(1)));
  fake.foregroundAfterSet = [](Win) { return Win(); };
  EXPECT_FALSE(focus.bringToFront(Win(1)));
  EXPECT_EQ(fake.attachedNow, 0);

  // Minimised: restored first; already in front: nothing else happens.
  fake.iconicWindows[1] = true;
  fake.fg = Win(1);
  fake.attachCalls = 0;
  EXPECT_TRUE(focus.bringToFront(Win(1)));
  EXPECT_EQ(fake.restored, std::vector<Win>{Win(1)});
  EXPECT_EQ(fake.attachCalls, 0);
  // A foreground window of this very thread is not attached to.
  fake.fg = Win(70);
  fake.threads[70] = fake.self;
  fake.foregroundAfterSet = nullptr;
  EXPECT_TRUE(focus.bringToFront(Win(1)));
  EXPECT_EQ(fake.attachCalls, 0);
}

TEST_F(FocusFixture, RaiseWindowKeepsATopmostWindowTopmost) {
  EXPECT_FALSE(focus.raiseWindow(Win(99)));
  EXPECT_TRUE(focus.raiseWindow(Win(1)));
  EXPECT_EQ(fake.topmostCalls, (std::vector<std::pair<Word, bool>>{{1, true}, {1, false}}));
  fake.topmostCalls.clear();
  fake.exStyles[2] = 0x8;
  EXPECT_TRUE(focus.raiseWindow(Win(2)));
  EXPECT_EQ(fake.topmostCalls, (std::vector<std::pair<Word, bool>>{{2, true}}));
}

TEST_F(FocusFixture, FocusWindowClosesTheStartMenuThenTriesAgain) {
  fake.fg = Win(60);
  int sets = 0;
  fake.foregroundAfterSet = [&](Win h) { return ++sets == 1 ? Win(60) : h; };
  focus.focusWindow(Win(1));
  EXPECT_EQ(fake.fg, Win(1));
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"k 91 up", "k 92 up", "k 16 up", "k 17 up", "k 18 up", "k 27",
                                                     "k 27 up", "k 18", "k 18 up"}));
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{80, 200, 120}));
}

TEST_F(FocusFixture, FocusWindowFailsNamingTheWindowThatKeepsTheFront) {
  fake.fg = Win(70);
  fake.foregroundAfterSet = [](Win) { return Win(70); };
  EXPECT_EQ(failureText([&] { focus.focusWindow(Win(1)); }),
            "blocked: could not bring POHODA to the front (another window has focus: Poznámky - Notepad)");
  // No Escape for an ordinary program's window.
  EXPECT_EQ(fake.events().size(), 7u);

  // A dialog of the program in front is good enough, and needs no keys.
  fake.sent.clear();
  fake.foregroundAfterSet = [](Win) { return Win(2); };
  focus.focusWindow(Win(1));
  EXPECT_TRUE(fake.sent.empty());

  // The key strokes need the input desktop.
  fake.ready = false;
  fake.foregroundAfterSet = [](Win) { return Win(70); };
  EXPECT_EQ(failureText([&] { focus.focusWindow(Win(1)); }).substr(0, 29), "blocked: no input desktop: th");
}

TEST(ShellSurface, TitlesAndClassesInThreeLanguages) {
  for (const char* t : {"Task View", "Zobrazenie úloh", "Zobrazení úloh", "Search", "Vyhľadávanie", "Hledat", "Start"})
    EXPECT_TRUE(desk::shellSurface(t, "")) << t;
  for (const char* c : {"MultitaskingViewFrame", "XamlExplorerHostIslandWindow", "Windows.UI.Core.CoreWindow"})
    EXPECT_TRUE(desk::shellSurface("", c)) << c;
  for (const char* t : {"start", "Start menu", "Hledat "}) EXPECT_FALSE(desk::shellSurface(t, "Button")) << t;
}

struct CaptureFixture : FocusFixture {
  FakeScreen screen;
  desk::Capture cap{screen, in, windows};
  void SetUp() override {
    FocusFixture::SetUp();
    port.w[1].rect = {40, 30, 43, 32};  // 3 x 2
    screen.metrics = {{0, 4}, {1, 2}};
    screen.pixel = [](std::int32_t x, std::int32_t y) {
      return static_cast<std::uint32_t>(0xAB000000u | (x * 10 + 1) << 16 | (y * 10 + 2) << 8 | 3);
    };
  }
};

TEST_F(CaptureFixture, AWindowAndTheScreenInRGBA) {
  Image im = cap.captureOrScreen(Win(1));
  ASSERT_EQ(im.width, 3);
  ASSERT_EQ(im.height, 2);
  // Pixel (2, 1): red from byte 2, green from byte 1, blue from byte 0.
  const std::uint8_t* p = &im.pix[(1 * 3 + 2) * 4];
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{21, 12, 3, 255}));
  Image full = cap.captureOrScreen(Win());
  EXPECT_EQ(full.width, 4);
  EXPECT_EQ(full.height, 2);
}

TEST_F(CaptureFixture, FailureTexts) {
  port.w[3] = {.rect = {10, 10, 10, 50}};
  port.w[4] = {.rect = {INT32_MIN, 0, INT32_MAX, 5}};
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(3)); }), "error: window has no size");
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(4)); }), "error: window has no size");
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(12345)); }), "error: window has no size");
  screen.metrics.clear();
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win()); }), "error: window has no size");

  port.w[1].hung = true;
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(1)); }),
            "blocked: POHODA does not respond (busy or hung): try again later");
  EXPECT_EQ(port.timeouts.back(), 3000u);
  EXPECT_EQ(screen.grabs, 0);  // no drawing was set up for it
  port.w[1].hung = false;

  screen.dibOK = false;
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(1)); }), "error: CreateDIBSection failed");
  screen.dibOK = true;

  // A drawing that failed gives the empty bitmap, except in Remote Desktop.
  screen.drawOK = false;
  Image black = cap.captureOrScreen(Win(1));
  EXPECT_EQ(black.pix[0], 0);
  EXPECT_EQ(black.pix[3], 255);
  fake.remote = true;
  EXPECT_EQ(failureText([&] { cap.captureOrScreen(Win(1)); }),
            "blocked: screen capture failed: Windows drew nothing" + desk::rdpHint(true));
}

TEST_F(CaptureFixture, Metrics) {
  EXPECT_EQ(cap.screenDPI(), 96);
  screen.dpi = 144;
  EXPECT_EQ(cap.screenDPI(), 144);
  EXPECT_EQ(cap.systemMetric(0), 4);
  EXPECT_EQ(cap.systemMetric(4096), 0);
}

TEST(BgraImage, RowsWithPaddingAndAlpha) {
  // Two pixels a row, rows 12 bytes apart.
  std::vector<std::uint8_t> px = {1, 2, 3, 0, 4, 5, 6, 7, 99, 99, 99, 99, 8, 9, 10, 11, 12, 13, 14, 15, 99, 99, 99, 99};
  Image im = desk::bgraImage(px.data(), 2, 2, 12);
  EXPECT_EQ(std::vector<std::uint8_t>(im.pix.begin(), im.pix.end()),
            (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 10, 9, 8, 255, 14, 13, 12, 255}));
  EXPECT_TRUE(desk::bgraImage(px.data(), 0, 2, 12).empty());
}

}  // namespace
}  // namespace orvik::test
