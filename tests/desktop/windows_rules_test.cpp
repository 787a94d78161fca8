/*
 * Checks the rules of `Windows` over a `FakePort` that stands in for the Win32 window calls:
 * reading a control's text, the quick text read, lists of window infos, top windows by process,
 * list box items and the window at a point. Each test fills `port.w` with fake windows keyed by
 * handle number, builds `Windows` on that port and reads back what the port saw: the timeouts
 * passed, the messages sent and each window's message count. Failures arrive as thrown `Failure`
 * objects whose message is compared with the named constants.
 */
#include <gtest/gtest.h>

#include "calls/failure.h"
#include "desktop/fake_windows.h"
#include "desktop/windows.h"

namespace orvik::desk {
namespace {

using test::FakePort;
using test::FakeWindow;

// Gives the thrown message, or an empty string when `controlText` returns normally; any thrown
// type other than `Failure` propagates to the test.
std::string failureOf(Windows& ws, Win h) {
  try {
    ws.controlText(h);
  } catch (const Failure& f) {
    EXPECT_EQ(f.status, "error");
    return f.msg;
  }
  return "";
}

TEST(WindowTexts, ControlTextCases) {
  struct Case {
    const char* name;
    FakeWindow win;
    std::string text;     // when it reads
    std::string failure;  // when it fails
  };
  FakeWindow plain;
  plain.text = "Faktura";
  FakeWindow empty;
  FakeWindow password;
  password.style = 0x20;
  password.text = "secret";
  FakeWindow hung;
  hung.hung = true;
  FakeWindow atLimit;
  atLimit.text = std::string(kMaxControlText, 'x');
  FakeWindow pastLimit;
  pastLimit.text = std::string(kMaxControlText + 1, 'x');
  FakeWindow growOnce;
  growOnce.text = "abc";
  growOnce.growBy = 4;
  growOnce.growTimes = 1;
  FakeWindow growTwice = growOnce;
  growTwice.growTimes = 2;
  FakeWindow growPastLimit;
  growPastLimit.text = std::string(kMaxControlText, 'x');
  growPastLimit.growBy = 1;
  growPastLimit.growTimes = 1;
  FakeWindow shrank;  // says 10, holds 3: the copied count is what counts
  shrank.text = "abc";
  shrank.reportLength = 10;
  // A text that grows once by 4 reads as "abc++++", so one regrow is tolerated; a second growth,
  // or growth past `kMaxControlText`, fails instead.
  std::vector<Case> cases = {
      {"plain", plain, "Faktura", ""},
      {"empty", empty, "", ""},
      {"password", password, "", ""},
      {"hung", hung, "", kTextTimedOut},
      {"at the limit", atLimit, atLimit.text, ""},
      {"past the limit", pastLimit, "", kTextTooLong},
      {"grew once", growOnce, "abc++++", ""},
      {"grew twice", growTwice, "", kTextFailed},
      {"grew past the limit", growPastLimit, "", kTextTooLong},
      {"shrank", shrank, "abc", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePort port;
    port.w[1] = c.win;
    Windows ws(port);
    if (c.failure.empty()) {
      EXPECT_EQ(ws.controlText(Win(1)), c.text);
    } else {
      EXPECT_EQ(failureOf(ws, Win(1)), c.failure);
    }
    // Every message wait of a read, the hung one included, uses the `kControlTextMs` timeout.
    for (auto ms : port.timeouts) EXPECT_EQ(ms, kControlTextMs);
  }
}

TEST(WindowTexts, PasswordFieldGetsNoMessage) {
  FakePort port;
  port.w[1].style = 0x20;
  port.w[1].cls = "TEdit";
  port.w[1].text = "secret";
  Windows ws(port);
  EXPECT_EQ(ws.controlText(Win(1)), "");
  QuickText q = ws.quickText(Win(1));
  EXPECT_EQ(q.text, "");
  EXPECT_TRUE(q.complete);
  EXPECT_TRUE(q.answered);
  auto listed = ws.infos({Win(1)});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, "");
  EXPECT_TRUE(listed[0].textOK);
  // No message was sent to the password edit by any of the three reads; the empty text still
  // counts as read and complete.
  EXPECT_EQ(port.sends, 0);
  // ES_PASSWORD on a window that is no edit is just a style bit.
  port.w[1].cls = "Button";
  EXPECT_EQ(ws.controlText(Win(1)), "secret");
}

TEST(WindowTexts, QuickTextNeverPassesAGrownTextAsComplete) {
  FakePort port;
  port.w[1].text = "abc";
  port.w[1].growBy = 1;
  port.w[1].growTimes = 1;
  Windows ws(port);
  // A text that grew between the length and the copy comes back empty and not complete, while
  // `answered` stays true because the window did respond.
  QuickText q = ws.quickText(Win(1));
  EXPECT_EQ(q.text, "");
  EXPECT_FALSE(q.complete);
  EXPECT_TRUE(q.answered);
  port.w[2].text = std::string(kMaxControlText + 1, 'x');
  q = ws.quickText(Win(2));
  EXPECT_FALSE(q.complete);
  EXPECT_TRUE(q.answered);
  // The quick reads use their own `kQuickTextMs` timeout, not `kControlTextMs`.
  for (auto ms : port.timeouts) EXPECT_EQ(ms, kQuickTextMs);
}

TEST(WindowLists, ReadsStopAtTheFirstWindowThatDoesNotAnswer) {
  FakePort port;
  for (Word h = 1; h <= 4; ++h) port.w[h].text = "t" + std::to_string(h);
  port.w[2].hung = true;
  Windows ws(port);
  // Window 2 hangs, so windows 3 and 4 are never asked, yet every handle keeps its entry in order
  // with `textOK` false.
  auto list = ws.infos({Win(1), Win(2), Win(3), Win(4)});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text, "t1");
  EXPECT_TRUE(list[0].textOK);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(list[i].text, "");
    EXPECT_FALSE(list[i].textOK);
    EXPECT_EQ(list[i].h, Win(static_cast<Word>(i + 1)));
  }
  EXPECT_EQ(port.messagesTo[2], 1);  // one wait on the hung window
  EXPECT_EQ(port.messagesTo[3], 0);
  EXPECT_EQ(port.messagesTo[4], 0);
}

TEST(WindowLists, TopWindowsKeepVisibleOnesOfThePids) {
  FakePort port;
  port.top = {1, 2, 3, 4};
  port.w[1].pid = 10;
  port.w[2].pid = 11;
  port.w[3].pid = 10;
  port.w[3].visible = false;
  port.w[4].pid = 12;
  Windows ws(port);
  // Window 2 has a pid outside the set and window 3 is hidden, so only 1 and 4 remain; an empty
  // pid set gives no windows.
  EXPECT_EQ(ws.topWindows({10, 12}), (std::vector<Win>{Win(1), Win(4)}));
  EXPECT_TRUE(ws.topWindows({}).empty());
}

TEST(ListBoxes, ItemRules) {
  FakePort port;
  port.w[1].cls = "ListBox";
  port.w[1].items = {"a", "b", std::string(kMaxListItem + 1, 'x'), "d"};
  port.w[2] = port.w[1];
  port.w[2].style = 0x10;  // owner-drawn without strings
  port.w[3] = port.w[1];
  // 0x40 (LBS_HASSTRINGS) makes the owner-drawn list box hold strings again, so its items read.
  port.w[3].style = 0x10 | 0x40;
  port.w[4] = port.w[1];
  port.w[4].cls = "TListBox";
  port.w[5] = port.w[1];
  port.w[5].hung = true;
  Windows ws(port);
  // Each item read fails to an empty, false pair for a too-long item, an index out of range or
  // negative, an owner-drawn list without strings, the unrecognised class "TListBox" and a hung
  // window.
  EXPECT_EQ(ws.listBoxText(Win(1), 1), std::make_tuple(std::string("b"), true));
  EXPECT_EQ(ws.listBoxText(Win(1), 2), std::make_tuple(std::string(), false));  // too long
  EXPECT_EQ(ws.listBoxText(Win(1), 9), std::make_tuple(std::string(), false));  // LB_ERR
  EXPECT_EQ(ws.listBoxText(Win(1), -1), std::make_tuple(std::string(), false));
  EXPECT_EQ(ws.listBoxText(Win(2), 0), std::make_tuple(std::string(), false));
  EXPECT_EQ(ws.listBoxText(Win(3), 0), std::make_tuple(std::string("a"), true));
  EXPECT_EQ(ws.listBoxText(Win(4), 0), std::make_tuple(std::string(), false));
  EXPECT_EQ(ws.listBoxText(Win(5), 0), std::make_tuple(std::string(), false));

  // The range read stops at the first item that fails, so from index 0 only "a" and "b" come back
  // and index 3 reads "d" alone; a count of zero or less, or a start of INT32_MAX, gives none.
  EXPECT_EQ(ws.listBoxTexts(Win(1), 0, 10), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ws.listBoxTexts(Win(2), 0, 10).empty());
  EXPECT_TRUE(ws.listBoxTexts(Win(1), 0, 0).empty());
  EXPECT_TRUE(ws.listBoxTexts(Win(1), 0, -5).empty());
  EXPECT_EQ(ws.listBoxTexts(Win(1), 3, 10), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(ws.listBoxTexts(Win(1), INT32_MAX, 10).empty());

  port.w[6].cls = "ComboLBox";
  for (int i = 0; i < 500; ++i) port.w[6].items.push_back(std::to_string(i));
  // A 500-item "ComboLBox" is read only up to `kMaxListItems` items.
  EXPECT_EQ(ws.listBoxTexts(Win(6), 0, 500).size(), static_cast<size_t>(kMaxListItems));
}

TEST(WindowAtPoint, LabelsAndGroupBoxesLeadToTheControl) {
  FakePort port;
  port.w[1].cls = "TMainForm";
  port.w[1].children = {Win(2), Win(3), Win(4), Win(5), Win(6)};
  port.w[2] = {.cls = "Static", .rect = {10, 10, 50, 20}, .parent = Win(1)};
  port.w[3] = {.cls = "Edit", .rect = {0, 0, 100, 40}, .parent = Win(1)};
  port.w[4] = {.cls = "Edit", .rect = {5, 5, 60, 30}, .parent = Win(1)};           // smallest under the point
  port.w[5] = {.cls = "Edit", .rect = {5, 5, 60, 30}, .visible = false, .parent = Win(1)};
  port.w[6] = {.cls = "Edit", .rect = {5, 5, 60, 30}, .parent = Win(1)};           // same area, later
  port.w[7] = {.cls = "Button", .style = 7, .parent = Win(1)};
  port.w[8] = {.cls = "Static", .style = 0x100, .parent = Win(1)};
  Windows ws(port);

  port.atPoint = Win(2);
  // The label at the point is replaced by the smallest visible sibling that contains it: 4 beats 3
  // by area, 5 is hidden, and 6 ties 4 but comes later.
  EXPECT_EQ(ws.windowAtPoint(20, 15), Win(4));
  EXPECT_EQ(ws.windowAtPoint(60, 15), Win(3));   // right edge of 4 is outside
  EXPECT_EQ(ws.windowAtPoint(500, 500), Win(2)); // nothing under it
  port.atPoint = Win(8);
  // A static with style 0x100 (SS_NOTIFY in Win32) is returned as it stands.
  EXPECT_EQ(ws.windowAtPoint(20, 15), Win(8));
  port.atPoint = Win(7);
  // Button style 7 is BS_GROUPBOX; for a group box the port's real child at the point is taken.
  port.realChild = Win(3);
  EXPECT_EQ(ws.windowAtPoint(20, 15), Win(3));
  port.atPoint = Win();
  EXPECT_EQ(ws.windowAtPoint(20, 15), Win());
}

}  // namespace
}  // namespace orvik::desk
