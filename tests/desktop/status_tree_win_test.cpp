// Menus, program texts, status bars and tree views of the imitation program
// (started with --controls) under Wine or Windows.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "calls/failure.h"
#include "desktop/imitation_win.h"
#include "desktop/program_texts.h"
#include "desktop/status_tree_calls.h"
#include "platform/win/text_win.h"

namespace orvik::desk {
namespace {

using test::Imitation;
using Ms = std::chrono::milliseconds;

// The imitation program is taken from the launcher's directory, as in the process tests.
std::string imitationFile() {
  std::wstring l = Imitation::launcherPath();
  return platform::toUtf8(l.substr(0, l.find_last_of(L"\\/") + 1) + L"imitation.exe");
}

// Returns the message of a `Failure`, or "no failure" when none was thrown. Any other exception
// passes through.
std::string controlFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Failure& e) {
    return e.msg;
  }
  return "no failure";
}

// Starts the imitation program before each test with the arguments from `extra`, which a subclass
// can override.
class ImitationControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in `SetUp` also skips the test body, so no test runs without the program.
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app.start(extra())) << app.error;
  }
  virtual std::wstring extra() { return L"--controls 1"; }
  HWND main() const { return reinterpret_cast<HWND>(app.win("main").h); }

  Imitation app;
  // Reads through the platform's own window port and remote controls, with the default timings.
  StatusTree reads{platform::windowPort(), platform::remoteControls()};
};

TEST_F(ImitationControls, MenusOfTheProgramFileAndOfAWindow) {
  ProgramMenus& menus = programMenus();
  auto items = menus.fileMenus(imitationFile());
  // The first three and the last items are checked, from a menu resource with at least 8 commands.
  ASSERT_GE(items.size(), 8u);
  EXPECT_EQ(items[0], (MenuItem{100, {"&Soubor", "&Nový doklad\tCtrl+N"}}));
  EXPECT_EQ(items[1], (MenuItem{101, {"&Soubor", "&Export", "Do &XML…\tF9"}}));
  EXPECT_EQ(items[2], (MenuItem{103, {"&Soubor", "&Export", "Ú&rovně", "Řada &dokladů..."}}));
  EXPECT_EQ(items.back(), (MenuItem{121, {"&Nástroje", "Přijaté &faktury…"}}));

  // Wine gives no items of another process's menu; the same menu resource on
  // a window of this process is walked as the program file's is.
  HMODULE self = LoadLibraryExW(platform::toWide(imitationFile()).c_str(), nullptr, 0x22);
  ASSERT_TRUE(self);
  // Menu resource 1 of the program file is attached to a window of this process, so `windowMenus`
  // walks it from a window rather than from the file.
  HMENU bar = LoadMenuW(self, MAKEINTRESOURCEW(1));
  HWND w = CreateWindowExW(0, L"Static", L"menu", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, bar, nullptr, nullptr);
  ASSERT_TRUE(w);
  auto got = menus.windowMenus(Win(reinterpret_cast<Word>(w)));
  // The items have been gathered by now, so the window can go before the module is freed.
  DestroyWindow(w);
  FreeLibrary(self);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (MenuItem{100, {"&Soubor", "&Nový doklad\tCtrl+N"}}));
  EXPECT_EQ(got.back(), (MenuItem{130, {"&Nápověda"}}));
  // The status bar has no menu, so the answer is empty.
  EXPECT_TRUE(menus.windowMenus(app.win("status")).empty());
}

TEST_F(ImitationControls, CaptionsAndWordsOfTheProgramFile) {
  ProgramMenus& menus = programMenus();
  std::map<std::int32_t, std::string> captions{{100, "Nový doklad"},     {101, "Do XML"},
                                               {110, "Přijaté faktury"}, {111, "Účtovný denník"},
                                               {120, "Ľubovoľný výber"}};
  // Only ids whose strings carry a caption after a blank line appear here.
  EXPECT_EQ(menus.fileMenuCaptions(imitationFile()), captions);

  auto t = menus.programWords({imitationFile()});
  for (const char* w : {"řada", "rada", "dokladů", "ľubovoľný", "měna", "vytvoří", "přijaté"})
    EXPECT_NE(std::find(t.words.begin(), t.words.end(), w), t.words.end()) << w;
  EXPECT_EQ(std::find(t.words.begin(), t.words.end(), "faktury"), t.words.end());  // has no twin
  // The words come back sorted.
  EXPECT_TRUE(std::is_sorted(t.words.begin(), t.words.end()));
  // "Řada   dokladů" collapses into "Řada dokladů", kept once; "xy" lies past
  // the end of the malformed block.
  EXPECT_EQ(std::count(t.texts.begin(), t.texts.end(), "Řada dokladů"), 1);
  EXPECT_NE(std::find(t.texts.begin(), t.texts.end(), "Měna"), t.texts.end());
  EXPECT_EQ(std::find(t.texts.begin(), t.texts.end(), "Plain text only"), t.texts.end());
  for (const auto& s : t.texts) EXPECT_EQ(s.find("xy"), std::string::npos) << s;
  EXPECT_EQ(t.names, (std::vector<std::string>{"Soubor", "Nový doklad", "Export", "Do XML", "Úrovně", "Řada dokladů",
                                               "Konec", "Účetnictví", "Přijaté faktury", "Účtovný denník",
                                               "Nápověda", "Nástroje", "Ľubovoľný výber"}));
}

TEST_F(ImitationControls, FilesThatCannotBeLoadedGiveEmptyAnswers) {
  ProgramMenus& menus = programMenus();
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The file starts with "MZ" and has nothing else. The second path does not exist; both must give
  // empty answers rather than fail.
  std::wstring text = std::wstring(tmp) + L"h32-not-a-program.exe";
  if (FILE* f = _wfopen(text.c_str(), L"wb")) {
    std::fputs("MZ but nothing more", f);
    std::fclose(f);
  }
  for (const std::string& path : {platform::toUtf8(text), std::string("C:\\no\\such\\file.exe")}) {
    EXPECT_TRUE(menus.fileMenus(path).empty()) << path;
    EXPECT_TRUE(menus.fileMenuCaptions(path).empty()) << path;
    auto t = menus.programWords({path});
    EXPECT_TRUE(t.words.empty() && t.texts.empty() && t.names.empty()) << path;
  }
  DeleteFileW(text.c_str());
}

TEST_F(ImitationControls, StatusPartsWithOneThatChangesAndOneTooLong) {
  Win status = app.win("status");
  auto parts = reads.statusParts(status);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "Připraveno");
  EXPECT_EQ(parts[1], "Účetní období 2026");
  // The third part changes while the program runs, so only its start is checked.
  EXPECT_EQ(parts[2].rfind("Záznam ", 0), 0u) << parts[2];
  EXPECT_EQ(parts[3], "Ľubovoľný stav");

  DWORD_PTR r = 0;
  SendMessageTimeoutW(main(), WM_APP + 11, 1000, 0, SMTO_ABORTIFHUNG, 2000, &r);
  parts = reads.statusParts(status);
  ASSERT_EQ(parts.size(), 4u);
  // After the program gets 1000 with this message, the fourth part reads as 2000 UTF-8 bytes.
  // Given 1001, the read below fails as too long.
  EXPECT_EQ(parts[3].size(), 2000u);  // 1000 two-byte letters

  SendMessageTimeoutW(main(), WM_APP + 11, 1001, 0, SMTO_ABORTIFHUNG, 2000, &r);
  // A 200 ms retry window keeps the failing read short.
  StatusTree quick(platform::windowPort(), platform::remoteControls(), Ms(200));
  EXPECT_EQ(controlFailure([&] { quick.statusParts(status); }), kStatusTooLong);
}

TEST_F(ImitationControls, HungStatusBarIsBusyAfterTheRetryWindow) {
  PostMessageW(main(), WM_APP + 12, 3000, 0);
  // After the message is posted, the short sleep lets the program stop answering before the status
  // bar is read.
  Sleep(100);
  StatusTree quick(platform::windowPort(), platform::remoteControls(), Ms(700));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(controlFailure([&] { quick.statusParts(app.win("status")); }), kStatusBusy);
  auto took = std::chrono::steady_clock::now() - start;
  // The failure comes only after the 700 ms window, and well before the 3000 given to the program
  // has passed.
  EXPECT_GE(took, Ms(700));
  EXPECT_LT(took, Ms(2500));  // it gives up once its window is over, not when the program answers
  DWORD_PTR r = 0;
  // A plain message with a 5000 ms timeout waits until the program answers again, after which all
  // four parts read.
  SendMessageTimeoutW(main(), WM_NULL, 0, 0, 0, 5000, &r);
  EXPECT_EQ(quick.statusParts(app.win("status")).size(), 4u);
}

TEST_F(ImitationControls, TreeItemsWithGroupsLevelsFoldersAndImagesFromWindows1250) {
  auto items = reads.treeItems(app.win("tree"));
  struct Want {
    const char* name;
    const char* group;
    int level;
    bool folder;
    int image;
  };
  const Want want[] = {
      {"Účetnictví", "", 0, true, 0},
      {"Přijaté faktury", "Účetnictví", 1, true, 1},
      {"Faktura č. 1", "Účetnictví > Přijaté faktury", 2, false, 2},
      {"Faktura č. 2", "Účetnictví > Přijaté faktury", 2, false, 2},
      {"Pokladní doklady", "Účetnictví", 1, true, 1},
      {"Příjmový doklad", "Účetnictví > Pokladní doklady", 2, false, 2},
      {"Adresář", "", 0, true, 3},
      {"Odběratelé", "Adresář", 1, false, 4},
      {"Účtovný denník", "", 0, false, 5},
  };
  // The sizes must match before the loop, which indexes both arrays by the same `i`.
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, want[i].name) << i;
    EXPECT_EQ(items[i].group, want[i].group) << i;
    EXPECT_EQ(items[i].level, want[i].level) << i;
    EXPECT_EQ(items[i].folder, want[i].folder) << i;
    EXPECT_EQ(items[i].image, want[i].image) << i;
    EXPECT_NE(items[i].item, 0u) << i;
  }
  // A handle that names no window fails with the tree-read prefix; only the start of the message
  // is checked.
  EXPECT_EQ(controlFailure([&] { reads.treeItems(Win(0x12345678)); }).rfind("cannot read the tree: ", 0), 0u);
}

class ImitationBigTree : public ImitationControls {
 protected:
  // The second window, `tree_big`, has one top item with 2000 children.
  std::wstring extra() override { return L"--controls 1 --tree 2000"; }
};

// Per item and per part, next to the raw cross-process calls they are made
// of. Figures only: recorded, never asserted.
TEST_F(ImitationBigTree, TimingOfTreeItemsAndStatusParts) {
  using Clock = std::chrono::steady_clock;
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  Win tree = app.win("tree_big");
  auto t0 = Clock::now();
  auto items = reads.treeItems(tree);
  // The total time divided by the 2001 items gives the time per item.
  double perItem = us(Clock::now() - t0) / static_cast<double>(items.size());
  ASSERT_EQ(items.size(), 2001u);  // the top item and its 2000 children

  HWND th = reinterpret_cast<HWND>(tree.h);
  DWORD_PTR r = 0;
  const int n = 2000;
  t0 = Clock::now();
  // Each of these messages crosses into the other process but moves no data, for comparison with
  // the per-item figure.
  for (int i = 0; i < n; ++i) SendMessageTimeoutW(th, TVM_GETNEXTITEM, TVGN_ROOT, 0, SMTO_ABORTIFHUNG, 500, &r);
  double perSend = us(Clock::now() - t0) / n;

  DWORD pid = 0;
  GetWindowThreadProcessId(th, &pid);
  // Writes of 964 bytes and reads of 900 bytes into a block in the program, timed the same way as
  // the messages.
  HANDLE p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  ASSERT_TRUE(p);
  void* mem = VirtualAllocEx(p, nullptr, 1024, MEM_COMMIT, PAGE_READWRITE);
  char buf[964] = {};
  SIZE_T got = 0;
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) WriteProcessMemory(p, mem, buf, sizeof buf, &got);
  double perWrite = us(Clock::now() - t0) / n;
  t0 = Clock::now();
  for (int i = 0; i < n; ++i) ReadProcessMemory(p, mem, buf, 900, &got);
  double perRead = us(Clock::now() - t0) / n;
  VirtualFreeEx(p, mem, 0, MEM_RELEASE);
  CloseHandle(p);

  Win status = app.win("status");
  const int rounds = 50;
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) reads.statusParts(status);
  // Each round reads 4 parts, so 50 rounds make 200 parts.
  double perPart = us(Clock::now() - t0) / (rounds * 4.0);

  // The figures are stored as test properties and printed, with no bounds on them.
  RecordProperty("tree_us_per_item", std::to_string(perItem));
  RecordProperty("raw_send_us", std::to_string(perSend));
  RecordProperty("raw_write_964_us", std::to_string(perWrite));
  RecordProperty("raw_read_900_us", std::to_string(perRead));
  RecordProperty("status_us_per_part", std::to_string(perPart));
  std::printf("TreeItems: %.1f us per item (2001 items; 4 messages, 1 write, 2 reads each); "
              "raw SendMessageTimeout %.1f us, WriteProcessMemory(964) %.1f us, ReadProcessMemory(900) %.1f us; "
              "StatusParts: %.1f us per part\n",
              perItem, perSend, perWrite, perRead, perPart);
}

}  // namespace
}  // namespace orvik::desk
