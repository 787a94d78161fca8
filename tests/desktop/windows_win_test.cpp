// The window reads against the imitation program under Wine or Windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "calls/failure.h"
#include "desktop/imitation_win.h"
#include "desktop/windows.h"

namespace orvik::test {
namespace {

// The whole file, or nullopt when it cannot be opened.
std::optional<std::string> readWhole(const std::wstring& path) {
  // Binary mode returns the bytes as written, with no CRLF translation. A file that opens but is
  // empty gives an empty string, not nullopt.
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace

std::wstring Imitation::launcherPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A length of MAX_PATH or more means the path was cut off. That is treated as a failure, and an
  // empty path is returned.
  if (n == 0 || n >= MAX_PATH) return L"";
  std::wstring dir(self, n);
  // Keeps everything up to the last backslash or slash, so C:\t\a.exe gives C:\t\. With no
  // separator, npos + 1 wraps to 0 and the directory is empty.
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  std::wstring path = dir + L"..\\tools\\imitation\\imitation_launcher.exe";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return L"";
  return path;
}

bool Imitation::start(const std::wstring& extra) {
  std::wstring exe = launcherPath();
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The process id and the tick count together name a fresh directory for each start, so runs side
  // by side never share info.txt or log.txt.
  dir_ = std::wstring(tmp) + L"imitation-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64());
  CreateDirectoryW(dir_.c_str(), nullptr);
  std::wstring infoPath = dir_ + L"\\info.txt";
  std::wstring cmd = L"\"" + exe + L"\" \"" + infoPath + L"\" \"" + dir_ + L"\\log.txt\" " + extra;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command-line buffer, which is why the mutable cmd.data() is
  // passed rather than c_str().
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    error = "the launcher did not start";
    return false;
  }
  CloseHandle(pi.hThread);
  launcher_ = pi.hProcess;
  // Runs up to 1000 rounds with a 20 ms wait on the launcher in each, about 20 s at most. The info
  // file counts as soon as it can be opened.
  for (int i = 0; i < 1000; ++i) {
    if (auto text = readWhole(infoPath)) {
      std::istringstream f(*text);
      std::string line;
      while (std::getline(f, line)) {
        auto eq = line.find('=');
        // Each line is split at its first '=', so a value may itself contain '='. Lines without
        // one are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) info_[line.substr(0, eq)] = line.substr(eq + 1);
      }
      // Just started, it may still be painting: the reads under test wait
      // 100 ms at most, so let it settle first.
      DWORD_PTR r = 0;
      for (const char* w : {"main", "block"})
        SendMessageTimeoutW(reinterpret_cast<HWND>(win(w).h), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
      return true;
    }
    // If the launcher has ended before the info file appears, the file never will, so the loop
    // stops early.
    if (WaitForSingleObject(launcher_, 20) == WAIT_OBJECT_0) break;
  }
  error = "the imitation program did not come up";
  return false;
}

// Posts WM_APP + 3 to the main window and gives the launcher 5 s to exit. Only after that does it
// terminate the imitation program by its recorded pid, and then the launcher.
Imitation::~Imitation() {
  if (Win m = win("main")) PostMessageW(reinterpret_cast<HWND>(m.h), WM_APP + 3, 0, 0);
  if (launcher_) {
    if (WaitForSingleObject(launcher_, 5000) != WAIT_OBJECT_0) {
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, number("pid"))) {
        TerminateProcess(p, 1);
        CloseHandle(p);
      }
      TerminateProcess(launcher_, 1);
    }
    CloseHandle(launcher_);
  }
  // dir_ stays empty when start never ran. RemoveDirectoryW removes only an empty directory, so
  // any other file left inside keeps it in place.
  if (!dir_.empty()) {
    DeleteFileW((dir_ + L"\\info.txt").c_str());
    DeleteFileW((dir_ + L"\\log.txt").c_str());
    RemoveDirectoryW(dir_.c_str());
  }
}

Win Imitation::win(const std::string& name) const {
  auto it = info_.find(name);
  // A missing key gives an empty Win. A value that is not a decimal number makes std::stoull
  // throw.
  return it == info_.end() ? Win() : Win(static_cast<Word>(std::stoull(it->second)));
}

std::uint32_t Imitation::number(const std::string& name) const {
  auto it = info_.find(name);
  return it == info_.end() ? 0 : static_cast<std::uint32_t>(std::stoul(it->second));
}

std::string Imitation::log() const {
  return readWhole(dir_ + L"\\log.txt").value_or("");
}

bool Imitation::waitForLog(const std::string& line) const {
  // Re-reads the whole log every 20 ms for 250 rounds, about 5 s. A substring match anywhere
  // counts, including text logged earlier in the run.
  for (int i = 0; i < 250; ++i) {
    if (log().find(line) != std::string::npos) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace orvik::test

namespace orvik::desk {
namespace {

using test::Imitation;

class ImitationReads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Imitation::launcherPath().empty()) GTEST_SKIP() << "the imitation program is not built";
    ASSERT_TRUE(app.start()) << app.error;
  }
  // Folds both outcomes into one comparable string: a successful read comes back prefixed with
  // "read: ", and a Failure as its bare message.
  std::string failure(Win h) {
    try {
      return "read: " + ws.controlText(h);
    } catch (const Failure& f) {
      return f.msg;
    }
  }

  Imitation app;
  Windows& ws = windows();
};

// Returns the first entry with that handle, or null. The pointer points into list and is valid
// only while list lives.
const WinInfo* byHandle(const std::vector<WinInfo>& list, Win h) {
  for (auto& w : list)
    if (w.h == h) return &w;
  return nullptr;
}

TEST_F(ImitationReads, FactsAndTextsOfItsWindows) {
  Win main = app.win("main");
  WinInfo m = ws.info(main);
  EXPECT_EQ(m.className, "TMainForm");
  EXPECT_EQ(m.title, "POHODA E1 - Imitace účetnictví s.r.o. (2026)");
  EXPECT_EQ(m.pid, app.number("pid"));
  EXPECT_TRUE(m.visible);
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.rect.w(), 900);
  EXPECT_FALSE(m.textOK);
  EXPECT_TRUE(windows().port().isUnicode(main));
  EXPECT_TRUE(windows().port().topChild(main));

  // Read through topWindows, the main window's entry has textOK set, while ws.info on the handle
  // alone leaves it unset.
  auto tops = ws.infos(ws.topWindows({app.number("pid")}));
  ASSERT_NE(byHandle(tops, main), nullptr);
  EXPECT_TRUE(byHandle(tops, main)->textOK);

  auto kids = ws.infos(ws.children(main));
  const WinInfo* edit = byHandle(kids, app.win("edit"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text, "Faktura FV2026001");
  EXPECT_TRUE(edit->textOK);
  EXPECT_EQ(edit->id, 101);
  EXPECT_EQ(edit->parent, main);
  const WinInfo* pw = byHandle(kids, app.win("password"));
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->text, "");
  EXPECT_TRUE(pw->textOK);
  const WinInfo* longer = byHandle(kids, app.win("long100001"));
  ASSERT_NE(longer, nullptr);
  EXPECT_FALSE(longer->textOK);

  EXPECT_EQ(ws.controlText(app.win("edit")), "Faktura FV2026001");
  EXPECT_EQ(ws.controlText(app.win("password")), "");
  // long100000 yields exactly kMaxControlText characters while long100001 is refused, so the limit
  // is inclusive.
  EXPECT_EQ(ws.controlText(app.win("long100000")).size(), kMaxControlText);
  EXPECT_EQ(failure(app.win("long100001")), kTextTooLong);
}

TEST_F(ImitationReads, TextThatGrowsIsReadAgainOrRefused) {
  // grow_once is read again and returns its grown text. grow_always never settles, and quickText
  // on it answers but reports an incomplete, empty text.
  EXPECT_EQ(failure(app.win("grow_once")), "read: Rostoucí text+12345");
  EXPECT_EQ(failure(app.win("grow_always")), kTextFailed);
  QuickText q = ws.quickText(app.win("grow_always"));
  EXPECT_TRUE(q.answered);
  EXPECT_FALSE(q.complete);
  EXPECT_EQ(q.text, "");
}

TEST_F(ImitationReads, BlockedChildIsUnverifiedAndStopsTheReads) {
  Win main = app.win("main");
  Win block = app.win("block");
  ASSERT_TRUE(block);
  // PostMessageW returns before the window acts on the message, so the test waits for the
  // program's own log line before probing.
  ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(block.h), WM_APP + 1, 0, 0));
  ASSERT_TRUE(app.waitForLog("block blocked"));

  EXPECT_FALSE(ws.responsive(block, 50));
  EXPECT_TRUE(ws.responsive(main, 2000));
  auto kids = ws.infos(ws.children(main));
  size_t at = kids.size();
  for (size_t i = 0; i < kids.size(); ++i)
    if (kids[i].h == block) at = i;
  ASSERT_LT(at, kids.size());
  // Every child from the blocked one to the end of the list comes back empty and unverified: the
  // reads stop at the first child that does not answer.
  for (size_t i = at; i < kids.size(); ++i) {
    EXPECT_EQ(kids[i].text, "") << kids[i].className;
    EXPECT_FALSE(kids[i].textOK) << kids[i].className;
  }
  // The windows before it are read with 100 ms each, which a loaded machine
  // can miss: their texts are checked in the facts test, not here.
  EXPECT_EQ(failure(block), kTextTimedOut);

  PostMessageW(reinterpret_cast<HWND>(main.h), WM_APP + 2, 0, 0);
  ASSERT_TRUE(app.waitForLog("block answers again"));
  EXPECT_TRUE(ws.responsive(block, 2000));
}

TEST_F(ImitationReads, ListBoxesScrollBarsAndPoints) {
  EXPECT_EQ(ws.listBoxTexts(app.win("listbox"), 0, 500),
            (std::vector<std::string>{"Položka 1", "Položka 2", "Položka 3", "Položka 4", "Položka 5"}));
  EXPECT_EQ(ws.listBoxText(app.win("listbox"), 4), std::make_tuple(std::string("Položka 5"), true));
  // Index 5 is one past the five items, so it gives an empty text with false.
  EXPECT_EQ(ws.listBoxText(app.win("listbox"), 5), std::make_tuple(std::string(), false));
  EXPECT_EQ(ws.listBoxText(app.win("ownerlist"), 0), std::make_tuple(std::string(), false));
  EXPECT_TRUE(ws.listBoxTexts(app.win("ownerlist"), 0, 3).empty());
  EXPECT_EQ(ws.listBoxTexts(app.win("combolist"), 1, 5), (std::vector<std::string>{"Brno", "Ostrava"}));
  EXPECT_EQ(ws.listBoxText(app.win("combo"), 0), std::make_tuple(std::string(), false));

  ScrollInfo bar = ws.scroll(app.win("scrollbar"), 2);
  EXPECT_TRUE(bar.ok);
  EXPECT_EQ(bar.pos, 50);
  EXPECT_EQ(bar.max, 200);
  EXPECT_EQ(bar.page, 20);
  // A window's own scroll bars of another process are not readable under
  // Wine (Windows gives them); only the scroll bar control is checked here.

  Rect label = ws.info(app.win("label")).rect;
  // A point 2 pixels inside the label's top-left corner resolves to label_edit, not to the label
  // itself.
  EXPECT_EQ(ws.windowAtPoint(label.l + 2, label.t + 2), app.win("label_edit"));
  // Over a group box Wine's RealChildWindowFromPoint gives the box itself
  // (Windows gives the control inside): that case is checked on the fake.
}

TEST_F(ImitationReads, SetTextAndPostReachTheProgram) {
  ws.setControlText(app.win("edit"), "Nový text");
  EXPECT_EQ(ws.controlText(app.win("edit")), "Nový text");
  EXPECT_TRUE(app.waitForLog("edit settext Nový text"));
  // The program logs a posted message as its number in lower-case hex, followed by wParam and
  // lParam.
  EXPECT_TRUE(windows().port().post(app.win("main"), 0x800A, 7, 9));
  EXPECT_TRUE(app.waitForLog("main message 0x800a 7 9"));
  auto [result, ok] = ws.sendTimeout(app.win("listbox"), 0x018B /* LB_GETCOUNT */, 0, 0, 1000);
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, 5u);
}

}  // namespace
}  // namespace orvik::desk
