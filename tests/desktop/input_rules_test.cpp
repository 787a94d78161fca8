// The input rules on fakes: the input check, the walks of the targeted
// operations, clicks and the wheel, the bounds of the waits and the calm
// looks.
#include <gtest/gtest.h>

#include <functional>

#include "calls/failure.h"
#include "desktop/failure_text.h"
#include "desktop/fake_input.h"
#include "desktop/fake_windows.h"
#include "desktop/input.h"

// The fake windows are written with designated initializers, naming only
// the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::test {
namespace {

using desk::Input;

constexpr std::uint32_t kChild = 0x40000000;

struct InputFixture : ::testing::Test {
  FakePort port;
  desk::Windows windows{port};
  FakeInput fake;
  Input in{fake, windows};

  // A dialog (top level, 10) with an edit (11) inside a panel (12), owned by
  // the main window (1); another program's window (50).
  void SetUp() override {
    port.w[1] = {.cls = "TMainForm", .title = "POHODA", .rect = {0, 0, 800, 600}};
    port.w[10] = {.cls = "#32770", .title = "Faktura", .rect = {100, 100, 400, 300}};
    port.w[12] = {.cls = "TPanel", .style = kChild, .parent = Win(10)};
    port.w[11] = {.cls = "Edit", .style = kChild, .parent = Win(12)};
    port.w[50] = {.cls = "Notepad", .title = "Poznámky", .pid = 2};
  }

};

TEST_F(InputFixture, NoInputDesktopBlocksEveryOperationBeforeAnythingMoves) {
  const std::string locked =
      "blocked: no input desktop: the Windows session is disconnected or locked (reconnect RDP or move the session "
      "to the console)";
  std::vector<std::function<void()>> ops = {
      [&] { in.sendKeys({}); },
      [&] { in.sendKeysTo({{65, 0, 0}}, Win(1)); },
      [&] { in.clickAt(10, 10, 0, 1); },
      [&] { in.clickAtIf(10, 10, 0, 1, Win(1)); },
      [&] { in.wheelAt(10, 10, 1); },
  };
  fake.ready = false;
  fake.fg = Win(1);
  for (size_t i = 0; i < ops.size(); ++i) {
    fake.remote = false;
    EXPECT_EQ(failureText(ops[i]), locked) << i;
    fake.remote = true;
    EXPECT_EQ(failureText(ops[i]), locked + desk::rdpHint(true)) << i;
  }
  EXPECT_TRUE(fake.cursor.empty());
  EXPECT_TRUE(fake.sent.empty());
  EXPECT_EQ(desk::rdpHint(true).size(), 537u);
  EXPECT_EQ(desk::rdpHint(true).substr(0, 2), ". ");
  EXPECT_EQ(desk::rdpHint(false), "");
}

TEST_F(InputFixture, SendKeysPassesTheEventsAsGivenInOneCall) {
  in.sendKeys({});
  EXPECT_TRUE(fake.sent.empty());

  in.sendKeys({{0, 0x010D, 4}, {0, 0x010D, 6}, {0x0D, 0x1C, 1}});
  ASSERT_EQ(fake.sent.size(), 1u);
  const auto& r = fake.sent[0];
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (platform::InputRecord{platform::InputRecord::kKeyboard, 0, 0x010D, 4, 0}));
  EXPECT_EQ(r[1].flags, 6u);
  EXPECT_EQ(r[2].vk, 0x0D);
  EXPECT_EQ(r[2].scan, 0x1C);

  std::vector<KeybdInput> many(10000, KeybdInput{65, 0, 0});
  in.sendKeys(many);
  EXPECT_EQ(fake.sent.size(), 2u);
  EXPECT_EQ(fake.sent[1].size(), 10000u);

  fake.accept = 1;
  fake.remote = true;
  EXPECT_EQ(failureText([&] { in.sendKeys({{65, 0, 0}, {65, 0, 2}}); }),
            "blocked: keyboard input was blocked (Access is denied.)" + desk::rdpHint(true));
}

TEST_F(InputFixture, SendKeysToSendsOnlyWhenTheTargetWillReceiveThem) {
  struct Case {
    const char* what;
    Word fg;
    std::optional<Win> focus;
    Word target;
    bool sends;
  } cases[] = {
      {"the target is in front", 1, std::nullopt, 1, true},
      {"the focus is an edit inside the dialog", 10, Win(11), 10, true},
      {"the focus is the panel inside the dialog", 10, Win(12), 12, true},
      {"the dialog's owner while the dialog is in front", 10, Win(11), 1, false},
      {"another program's window", 50, Win(50), 1, false},
      {"no focus could be read", 10, std::nullopt, 10 + 1, false},
      {"window 0", 0, Win(0), 0, false},
  };
  for (const Case& c : cases) {
    fake.sent.clear();
    fake.fg = Win(c.fg);
    fake.focus = c.focus;
    EXPECT_EQ(in.sendKeysTo({{65, 0, 0}}, Win(c.target)), c.sends) << c.what;
    EXPECT_EQ(fake.sent.size(), c.sends ? 1u : 0u) << c.what;
  }

  // The walk gives up after 32 windows.
  for (Word h = 100; h < 140; ++h) port.w[h] = {.style = kChild, .parent = Win(h + 1)};
  fake.fg = Win(1);
  fake.focus = Win(100);
  EXPECT_TRUE(in.sendKeysTo({}, Win(131)));
  EXPECT_FALSE(in.sendKeysTo({}, Win(132)));
}

TEST_F(InputFixture, ClicksPlaceTheCursorThenClickCountTimes) {
  in.clickAt(300, 200, 1, 2);
  EXPECT_EQ(fake.cursor, (std::vector<std::pair<int, int>>{{300, 200}}));
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"m 8 0", "m 16 0", "m 8 0", "m 16 0"}));
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{20, 30, 30}));

  fake.sent.clear();
  in.clickAt(5, 6, 0, 1);
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"m 2 0", "m 4 0"}));

  for (int count : {0, -1, INT32_MIN}) {
    fake.sent.clear();
    in.clickAt(1, 2, 0, count);
    EXPECT_TRUE(fake.sent.empty()) << count;
  }
  EXPECT_EQ(fake.cursor.size(), 5u);  // the counts of 0 and less still moved it

  EXPECT_EQ(failureText([&] { in.clickAt(1, 2, 0, 1000000); }), "error: click count 1000000 is more than 10");
  fake.accept = 1;
  EXPECT_EQ(failureText([&] { in.clickAt(1, 2, 0, 1); }), "blocked: mouse input was blocked (Access is denied.)");
  fake.accept = 0;
  EXPECT_EQ(failureText([&] { in.wheelAt(1, 2, 1); }), "blocked: mouse input was blocked (Access is denied.)");
}

TEST_F(InputFixture, ClickAtIfClicksOnlyOverTheWindowOrInsideIt) {
  port.atPoint = Win(11);
  EXPECT_TRUE(in.clickAtIf(150, 150, 0, 1, Win(10)));
  EXPECT_EQ(fake.events().size(), 2u);

  fake.sent.clear();
  fake.cursor.clear();
  port.atPoint = Win(50);
  EXPECT_FALSE(in.clickAtIf(150, 150, 0, 1, Win(10)));
  port.atPoint = Win();
  EXPECT_FALSE(in.clickAtIf(-100000, 900000, 0, 1, Win(10)));
  EXPECT_TRUE(fake.sent.empty());
  EXPECT_TRUE(fake.cursor.empty());

  // The window under the point and 8 of its ancestors are compared.
  for (Word h = 200; h < 210; ++h) port.w[h] = {.style = kChild, .parent = Win(h + 1)};
  port.atPoint = Win(200);
  EXPECT_TRUE(in.clickAtIf(1, 1, 0, 0, Win(208)));
  EXPECT_FALSE(in.clickAtIf(1, 1, 0, 0, Win(209)));
}

TEST_F(InputFixture, WheelAndPauseBounds) {
  in.wheelAt(10, 20, -3);
  EXPECT_EQ(fake.events(), (std::vector<std::string>{"m 2048 -360"}));
  fake.sent.clear();
  in.wheelAt(10, 20, INT32_MAX);
  EXPECT_EQ(fake.sent[0][0].mouseData, INT32_MAX / 120 * 120);

  fake.sleeps.clear();
  in.pause(5000);
  in.pause(-1);
  in.pause(0);
  in.pause(15);
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{2000, 15}));
}

struct CalmFixture : InputFixture {
  void SetUp() override {
    InputFixture::SetUp();
    port.w[1].pid = 9;
    port.w[10].pid = 9;
    port.top = {50, 10, 1};
  }
  int looks() {
    int n = 0;
    for (auto s : fake.sleeps) n += s == desk::kCalmLookMs;
    return n;
  }
};

TEST_F(CalmFixture, ACalmProgramIsFourEqualLooksWithItsMainWindowAnswering) {
  EXPECT_TRUE(in.waitCalm({9}, 5000));
  EXPECT_EQ(looks(), 2);
  EXPECT_EQ(port.messagesTo[1], 2);  // the main window answered twice
  desk::CalmLook look = in.calmLook({9});
  EXPECT_EQ(look.signature, "a,1,");
  EXPECT_EQ(look.main, Win(1));
}

TEST_F(CalmFixture, WhatTheLookKeeps) {
  port.w[20] = {.cls = "HH Parent", .title = "Nápověda", .rect = {0, 0, 900, 900}, .pid = 9};
  port.w[21] = {.cls = "TForm", .title = "Úzké", .rect = {0, 0, 40, 900}, .pid = 9};
  port.w[22] = {.cls = "TForm", .title = "Nízké", .rect = {0, 0, 900, 20}, .pid = 9};
  port.w[23] = {.cls = "TForm", .title = "", .rect = {0, 0, 900, 900}, .pid = 9};
  port.w[24] = {.cls = "TForm", .title = "Stejně velké", .rect = {5, 5, 805, 605}, .pid = 9};
  port.w[25] = {.cls = "TForm", .title = "Skryté", .rect = {0, 0, 900, 900}, .visible = false, .pid = 9};
  port.top = {20, 21, 22, 23, 1, 24, 25, 10};
  desk::CalmLook look = in.calmLook({9});
  EXPECT_EQ(look.signature, "1,18,a,");
  EXPECT_EQ(look.main, Win(1));  // on equal areas the first keeps it
}

TEST_F(CalmFixture, NeverCalmWhileItChangesHangsOrShowsOnlyADialog) {
  // A progress window that is made anew between looks.
  Word next = 300;
  port.w[300] = {.cls = "TProgress", .title = "Průběh", .rect = {0, 0, 300, 100}, .pid = 9};
  port.top = {300, 1};
  fake.onSleep = [&] {
    port.w[next + 1] = port.w[next];
    port.top[0] = ++next;
  };
  std::int64_t start = fake.now;
  EXPECT_FALSE(in.waitCalm({9}, 1000));
  EXPECT_GE(fake.now - start, 1000);
  EXPECT_LE(fake.now - start, 1030);

  fake.onSleep = nullptr;
  port.top = {10};
  EXPECT_FALSE(in.waitCalm({9}, 300));

  port.top = {1};
  port.w[1].hung = true;
  EXPECT_FALSE(in.waitCalm({9}, 300));

  // It settles: calm once the changes stop.
  port.w[1].hung = false;
  port.top = {300, 1};
  int changes = 5;
  fake.onSleep = [&] {
    if (changes-- > 0) {
      port.w[next + 1] = port.w[next];
      port.top[0] = ++next;
    }
  };
  EXPECT_TRUE(in.waitCalm({9}, 1000));
}

TEST_F(CalmFixture, BoundsOfTheWait) {
  EXPECT_FALSE(in.waitCalm({9}, 0));
  EXPECT_FALSE(in.waitCalm({9}, -5));
  EXPECT_TRUE(fake.sleeps.empty());

  port.w[1].hung = true;
  std::int64_t start = fake.now;
  EXPECT_FALSE(in.waitCalm({9}, INT32_MAX));
  EXPECT_LE(fake.now - start, desk::kMaxCalmMs + 30);
  EXPECT_FALSE(in.waitCalm({}, 100));
}

TEST_F(InputFixture, KeyboardLayouts) {
  fake.threads[1] = 44;
  EXPECT_EQ(in.keyboardLayout(Win(1)), 0x04050000u + 44);
  EXPECT_EQ(in.loadKeyboardLayout("00000405"), 0x04050405u);
  fake.focus = std::nullopt;
  EXPECT_EQ(in.focusedWindow(), (std::pair<Win, bool>{Win(), false}));
  fake.focus = Win(11);
  EXPECT_EQ(in.focusedWindow(), (std::pair<Win, bool>{Win(11), true}));
}

}  // namespace
}  // namespace orvik::test
