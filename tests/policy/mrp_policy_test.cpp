// MRP-K/S's stricter rules: which calls it allows at all, the keys its
// screen engine sends, and the buttons never clicked.
#include <gtest/gtest.h>

#include <map>

#include "policy/call_rules.h"
#include "policy/guard.h"
#include "programs/fake_files.h"
#include "policy/work_folder.h"

namespace orvik::policy {
namespace {

// Path of the program under test. SetUp creates it as a file, the image seam reports it for
// process 7, and the guard approves it, so every query in these tests is judged under the MRP-K/S
// rules.
const char kMRP[] = "C:\\MRP\\mrpks.exe";

// A fake window record looked up by handle. The className, windowTitle and passwordField seams
// read these fields, so each case's class, caption and password flag come from here.
struct Window {
  std::string cls;
  std::string title;
  bool password = false;
};

// Builds a Guard over fake files and fake window seams. The seams capture this and read front,
// focus, defaultButton, kids and menuOpen on every call, so a test changes the screen simply by
// assigning those fields between ask calls.
class MRPPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    files.addFile(kMRP);
    files.addDir(kWork);
    files.addLink(std::string(kWork) + "\\up", "C:\\MRP");
    // 0x101 and 0x102 carry captions that are never pressed. 0x103 has a deleting caption but a
    // grid class and is still allowed. 0x105 is the only password field, and 0x108 is the window
    // that click() hits.
    windows = {{0x100, {"TMainForm", "MRP-K/S"}},
               {0x101, {"TBitBtn", "&Zmazať doklad"}},
               {0x102, {"TButton", "Odoslať e-mailom"}},
               {0x103, {"TAdvStringGrid", "Zmazať"}},
               {0x104, {"TButton", "OK"}},
               {0x105, {"TEdit", "", true}},
               {0x106, {"TEdit", ""}},
               {0x107, {"TFormDialog", "Tlač"}},
               {0x108, {"#32768", ""}}};
    CallSeams s;
    // Every handle in the map belongs to process 7 and any other handle to 0. Together with
    // processStarted and image, only process 7 looks like the approved mrpks.exe.
    s.windowProcess = [this](Word w) -> std::uint32_t { return windows.count(w) ? 7 : 0; };
    s.processStarted = [](std::uint32_t pid) -> std::optional<std::int64_t> { return pid == 7 ? 1000 : 0; };
    s.parentPid = [](std::uint32_t) { return 0u; };
    s.image = [](std::uint32_t pid) { return std::string(pid == 7 ? kMRP : ""); };
    s.foreground = [this] { return front; };
    s.focused = [this] { return focus; };
    // Only the foreground window has children, so front and kids are changed together to set which
    // buttons the guard sees in a dialog.
    s.children = [this](Word w) { return w == front ? kids : std::vector<Word>{}; };
    // Only the handle in defaultButton gets the value with the low bit set; every other window
    // gets the same value without it. With defaultButton at 0, no window has the bit.
    s.style = [this](Word w) { return w == defaultButton ? 0x50010001u : 0x50010000u; };
    s.menuShown = [this] { return menuOpen; };
    // The item is chosen by y alone: 1 is a deleting caption, 2 a harmless one, and any other y is
    // an error whose message the guard embeds in its refusal, as click(3) shows.
    s.menuItem = [](Word, std::int32_t, std::int32_t y) -> Result<std::string> {
      if (y == 1) return std::string("&Zmazať doklad");
      if (y == 2) return std::string("Kopírovať riadok");
      return Error("the menu of the window cannot be read");
    };
    // The window under a point is the x coordinate itself, so the first ClickAt argument names the
    // handle being clicked.
    s.windowAtPoint = [](std::int32_t x, std::int32_t) { return static_cast<Word>(x); };
    s.inputHint = [] { return std::string(); };
    // std::map::operator[] inserts an empty Window for an unknown handle, so an unlisted handle
    // reads as an empty class and title and not a password field.
    s.className = [this](Word w) { return windows[w].cls; };
    s.windowTitle = [this](Word w) { return windows[w].title; };
    s.passwordField = [this](Word w) { return windows[w].password; };
    FolderSeams fs;
    fs.files = &files;
    fs.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    // The Guard is built only after both seam sets are filled, because it receives them at
    // construction. approve then makes kMRP the chosen program.
    guard = std::make_unique<Guard>(kWork, fs, s);
    guard->approve(kMRP);
  }

  // Wraps one call the way the guard sees it: the action carries the name and the indices of the
  // arguments that hold windows. check returns nullopt to allow the call, or the refusal text. For
  // example, Post passes {0} for Win at index 0, and ClickAtIf passes {4}.
  std::optional<std::string> ask(const std::string& name, std::vector<std::any> args, std::vector<int> win = {}) {
    Action a;
    a.name = name;
    a.win = std::move(win);
    return guard->check(GuardQuery{name, &a, &args});
  }

  testing::FakeFiles files;
  std::map<Word, Window> windows;
  Word front = 0x100, focus = 0, defaultButton = 0;
  std::vector<Word> kids;
  bool menuOpen = false;
  std::unique_ptr<Guard> guard;
};

TEST_F(MRPPolicy, CallsItDoesNotUseAreRefused) {
  int allowed = 0;
  // Summing withMRP over every rule pins the count at 62, so marking another rule for MRP-K/S
  // makes this test fail until the number is updated.
  for (const auto& name : ruleNames()) allowed += callRule(name)->withMRP;
  EXPECT_EQ(allowed, 62);
  EXPECT_EQ(ask("DBOpen", {std::string("x"), true}), "DBOpen: not used with MRP-K/S");
  EXPECT_EQ(ask("ReadDir", {std::string(kWork)}), "ReadDir: not used with MRP-K/S");
  EXPECT_EQ(ask("Caps", {}), std::nullopt);
}

// Each case goes both through mrpKeyRefusal directly and through the guard's SendKeys check, and
// both must give the same answer. A list is judged by its first offending key: in the last case
// the space passes and 0x41 is reported.
TEST_F(MRPPolicy, KeyTest) {
  const std::string del = "MRP-K/S: the Del key deletes: never sent";
  const std::string scan = "MRP-K/S: keys only by their virtual key or as characters, never by a scan code";
  const std::string printable = "MRP-K/S: text only as printable characters";
  struct Case {
    std::vector<KeybdInput> keys;
    std::optional<std::string> want;
  } cases[] = {
      // "12,50" typed as characters.
      {{{0, '1', 4}, {0, '1', 6}, {0, '2', 4}, {0, ',', 4}, {0, '5', 4}, {0, '0', 4}}, std::nullopt},
      {{{0x10, 0, 0}, {0x09, 0, 0}, {0x10, 0, 2}, {0x28, 0, 1}, {0x0D, 0, 2}}, std::nullopt},
      {{{0x41, 0, 0}}, "MRP-K/S: the key 0x41 is not one the screen engine sends"},
      {{{0x0D, 0x1C, 0}}, "MRP-K/S: the key 0x0D is not one the screen engine sends"},
      {{{0x12, 0, 0}}, "MRP-K/S: the key 0x12 is not one the screen engine sends"},  // Alt
      {{{0x2E, 0, 0}}, del},
      {{{0x2E, 0, 2}}, del},
      {{{0x6E, 0, 1}}, del},
      {{{0x6E, 0, 0}}, "MRP-K/S: the key 0x6E is not one the screen engine sends"},
      {{{0, 0x53, 8}}, scan},
      {{{0x0D, 0, 16}}, scan},
      {{{0, 31, 4}}, printable},
      {{{0, 127, 4}}, printable},
      {{{0x41, 'a', 4}}, printable},
      {{{0, ' ', 4}, {0x41, 0, 0}}, "MRP-K/S: the key 0x41 is not one the screen engine sends"},
  };
  // Both calls are compared to the same want, so the guard must neither add a refusal nor drop one
  // relative to mrpKeyRefusal.
  for (const auto& c : cases) {
    EXPECT_EQ(mrpKeyRefusal(c.keys), c.want);
    EXPECT_EQ(ask("SendKeys", {c.keys}), c.want);
  }
}

// Each row holds the call name, its arguments, the window-argument indices and the expected
// answer. Stat accepts the approved exe in any letter case, but VersionLanguage refuses a path
// containing "..". A password field accepts only the empty string. Post is accepted only for
// message 0x10 to the main window 0x100.
TEST_F(MRPPolicy, PerCallRules) {
  const std::string work = kWork;
  struct Case {
    const char* name;
    std::vector<std::any> args;
    std::vector<int> win;
    std::optional<std::string> want;
  } cases[] = {
      {"ClickAt", {std::int32_t(0x101), std::int32_t(0), std::int32_t(0), std::int32_t(0)}, {},
       "MRP-K/S: \"&Zmazať doklad\" deletes or sends: never clicked"},
      {"ClickAtIf", {std::int32_t(0x102), std::int32_t(0), std::int32_t(0), std::int32_t(0), Win(0x100)}, {4},
       "MRP-K/S: \"Odoslať e-mailom\" deletes or sends: never clicked"},
      {"ClickAt", {std::int32_t(0x103), std::int32_t(0), std::int32_t(0), std::int32_t(0)}, {}, std::nullopt},  // a grid
      {"ClickAt", {std::int32_t(0x104), std::int32_t(0), std::int32_t(0), std::int32_t(0)}, {}, std::nullopt},
      {"Post", {Win(0x100), std::uint32_t(0x10), Word(0), Word(0)}, {0}, std::nullopt},
      {"Post", {Win(0x107), std::uint32_t(0x10), Word(0), Word(0)}, {0},
       "MRP-K/S: only its main window is asked to close"},
      {"Post", {Win(0x100), std::uint32_t(0x111), Word(0), Word(0)}, {0},
       "MRP-K/S: only its main window is asked to close"},
      {"SendTimeout", {Win(0x104), std::uint32_t(0xF0), Word(0), Word(0), std::uint32_t(100)}, {0}, std::nullopt},
      {"SendTimeout", {Win(0x104), std::uint32_t(0xF5), Word(0), Word(0), std::uint32_t(100)}, {0},
       "message 0x00F5 is not sent to MRP-K/S"},
      {"SetControlText", {Win(0x105), std::string()}, {0}, std::nullopt},
      {"SetControlText", {Win(0x105), std::string("heslo")}, {0},
       "MRP-K/S: a password field is only cleared (the kept login fills it on the computer)"},
      {"SetControlText", {Win(0x106), std::string("12,50")}, {0}, std::nullopt},
      {"SetControlText", {Win(0x106), work + "\\out.txt"}, {0}, std::nullopt},
      {"SetControlText", {Win(0x106), std::string("C:\\MRP\\data.dbf")}, {0}, "MRP-K/S: a file only in the app's folder"},
      {"SetControlText", {Win(0x106), work + "\\up\\data.dbf"}, {0}, "MRP-K/S: a file only in the app's folder"},
      {"ReadFile", {work + "\\result.txt"}, {}, std::nullopt},
      {"ReadFile", {std::string("C:\\MRP\\mrpks.ini")}, {}, "ReadFile: only in the app's folder with MRP-K/S"},
      {"Stat", {std::string("c:\\mrp\\MRPKS.EXE")}, {}, std::nullopt},
      {"Stat", {std::string("C:\\MRP\\mrpks.ini")}, {},
       "Stat: only the chosen mrpks.exe and the app's folder with MRP-K/S"},
      {"VersionLanguage", {std::string("C:\\MRP\\x\\..\\mrpks.exe")}, {},
       "VersionLanguage: only the chosen mrpks.exe and the app's folder with MRP-K/S"},
      {"Glob", {std::string("D:\\*\\MRPKS.exe")}, {}, std::nullopt},
      {"Glob", {std::string(kWork) + "\\*"}, {}, "listing: only MRP-K/S's mrpks.exe"},
      {"SessionProcesses", {std::vector<std::string>{"mrpks.exe", "MRPKS.EXE"}, std::uint32_t(1)}, {}, std::nullopt},
      {"SessionProcesses", {std::vector<std::string>{"mrpks.exe", "pohoda.exe"}, std::uint32_t(1)}, {},
       "processes: only MRP-K/S's mrpks.exe"},
      // The general rules still apply afterwards.
      {"WriteFile", {std::string("C:\\MRP\\x.txt"), Bytes("")}, {}, "WriteFile: only in the app's folder"},
  };
  // The call name is streamed so that a failure shows which row broke.
  for (auto& c : cases) EXPECT_EQ(ask(c.name, c.args, c.win), c.want) << c.name;
}

// No sequence of calls presses a button or chooses a menu item that deletes
// or sends: not a renamed button, not Enter or space on the focused or the
// default button or after a key that moves the focus, not a click or a key
// in a popup menu whose item cannot be read.
TEST_F(MRPPolicy, NothingPressesWhatDeletesOrSends) {
  const std::string zmazat = "MRP-K/S: \"&Zmazať doklad\" deletes or sends: never pressed";
  const std::vector<KeybdInput> enter{{0x0D, 0, 0}, {0x0D, 0, 2}}, space{{0, ' ', 4}, {0, ' ', 6}};
  const std::vector<KeybdInput> tabEnter{{0x09, 0, 0}, {0x09, 0, 2}, {0x0D, 0, 0}};
  // Clicks at x = 0x108, so windowAtPoint yields the popup window, and y picks the item through
  // the menuItem seam.
  auto click = [&](std::int32_t y) { return ask("ClickAt", {std::int32_t(0x108), y, std::int32_t(0), std::int32_t(1)}); };

  // A caption change is refused on both the deleting and the harmless button, so neither can be
  // renamed.
  for (Word button : {Word(0x101), Word(0x104)})
    EXPECT_EQ(ask("SetControlText", {Win(button), std::string("OK")}, {0}), "MRP-K/S: a button's caption is never changed");

  // A dialog with an edit, an OK button and a deleting one.
  front = 0x107;
  // With focus on the edit, Enter alone passes, but Tab followed by Enter is refused while the
  // deleting button is among the dialog's children.
  kids = {0x106, 0x104, 0x101};
  // With the deleting button focused, Enter, space and Enter aimed straight at it are all refused,
  // while the key pair 0x28 passes.
  focus = 0x101;
  EXPECT_EQ(ask("SendKeys", {enter}), zmazat);
  EXPECT_EQ(ask("SendKeys", {space}), zmazat);
  EXPECT_EQ(ask("SendKeysTo", {enter, Win(0x101)}, {1}), zmazat);
  EXPECT_EQ(ask("SendKeys", {std::vector<KeybdInput>{{0x28, 0, 0}, {0x28, 0, 2}}}), std::nullopt);
  focus = 0x106;
  EXPECT_EQ(ask("SendKeys", {enter}), std::nullopt);
  EXPECT_EQ(ask("SendKeys", {tabEnter}), zmazat);
  // Once the deleting button is the default, Enter from the edit is refused, but typed characters
  // still pass.
  defaultButton = 0x101;
  EXPECT_EQ(ask("SendKeys", {enter}), zmazat);
  EXPECT_EQ(ask("SendKeys", {std::vector<KeybdInput>{{0, '1', 4}, {0, '2', 4}}}), std::nullopt);
  focus = 0x104;
  defaultButton = 0;
  // The OK button is focused and no button is the default, so Enter passes.
  EXPECT_EQ(ask("SendKeys", {enter}), std::nullopt);

  // A grid's popup menu, its items read under the point.
  front = 0x100;
  // Clearing kids leaves no dialog buttons, so the following answers rest on the menu item read
  // under the point.
  kids = {};
  EXPECT_EQ(click(1), "MRP-K/S: \"&Zmazať doklad\" deletes or sends: never clicked");
  EXPECT_EQ(click(2), std::nullopt);
  EXPECT_EQ(click(3),
            "MRP-K/S: the menu item under the point cannot be read (the menu of the window cannot be read): never clicked");
  // While a menu is shown, any key list other than Esc is refused, whatever the focus; even the
  // key pair allowed earlier in the dialog is refused.
  menuOpen = true;
  const std::string menuKeys = "MRP-K/S: keys in an open menu may choose an item that deletes or sends: only Esc";
  EXPECT_EQ(ask("SendKeys", {std::vector<KeybdInput>{{0x28, 0, 0}, {0x28, 0, 2}}}), menuKeys);
  EXPECT_EQ(ask("SendKeys", {std::vector<KeybdInput>{{0, 'z', 4}}}), menuKeys);
  EXPECT_EQ(ask("SendKeys", {std::vector<KeybdInput>{{0x1B, 0, 0}, {0x1B, 0, 2}}}), std::nullopt);
}

}  // namespace
}  // namespace orvik::policy
