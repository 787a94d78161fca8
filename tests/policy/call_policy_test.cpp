#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json_text.h"
#include "calls/dispatch.h"
#include "calls/executor.h"
#include "policy/guard.h"
#include "programs/fake_files.h"
#include "startup/call_table.h"
#include "policy/work_folder.h"

namespace orvik::policy {
namespace {

using orvik::testing::FakeFiles;

const char kPohoda[] = "C:\\POHODA\\Pohoda.exe";

// A desktop of processes and windows as the checks see it.
struct FakeDesktop {
  struct Proc {
    std::int64_t started = 0;
    std::uint32_t parent = 0;
    std::string image;
  };
  std::map<std::uint32_t, Proc> procs;  // the processes of this session
  std::map<Word, std::uint32_t> windows;
  Word foreground = 0;
  std::map<std::pair<std::int32_t, std::int32_t>, Word> points;
  std::string hint;
  int imageReads = 0;

  CallSeams seams() {
    CallSeams s;
    s.windowProcess = [this](Word w) -> std::uint32_t {
      auto it = windows.find(w);
      return it == windows.end() ? 0 : it->second;
    };
    s.processStarted = [this](std::uint32_t pid) -> std::optional<std::int64_t> {
      auto it = procs.find(pid);
      if (it == procs.end()) return std::nullopt;
      return it->second.started;
    };
    s.parentPid = [this](std::uint32_t pid) -> std::uint32_t {
      auto it = procs.find(pid);
      return it == procs.end() ? 0 : it->second.parent;
    };
    s.image = [this](std::uint32_t pid) -> std::string {
      ++imageReads;
      auto it = procs.find(pid);
      return it == procs.end() ? "" : it->second.image;
    };
    s.foreground = [this] { return foreground; };
    s.windowAtPoint = [this](std::int32_t x, std::int32_t y) -> Word {
      auto it = points.find({x, y});
      return it == points.end() ? 0 : it->second;
    };
    s.inputHint = [this] { return hint; };
    s.documentFile = [](const std::string& p) {
      std::string e = text::lower(winpath::extension(p));
      return e == ".pdf" || e == ".isdoc";
    };
    return s;
  }
};

class CallPolicy : public ::testing::Test {
 protected:
  void SetUp() override {
    files.addFile(kPohoda);
    files.addFile("C:\\POHODA\\Data\\firma.mdb");
    files.addDir(kWork);
    files.addDir("C:\\Secret");
    files.addFile("C:\\Secret\\keys.txt");
    files.addLink("C:\\POHODA\\out", "C:\\Secret");
    files.addDir("D:\\Exports");
    files.addLink("D:\\Back", "C:\\POHODA");
    // 10: POHODA; 11: a second POHODA not started by 10; 12: a child of 10;
    // 13: names 10 as parent but is older than it (the id was reused);
    // 20: another program; 30: a copy of POHODA outside its folder.
    desk.procs = {{10, {1000, 4, kPohoda}},
                  {11, {1100, 4, kPohoda}},
                  {12, {1200, 10, "C:\\POHODA\\Tools\\Report.exe"}},
                  {13, {900, 10, kPohoda}},
                  {20, {1000, 4, "C:\\Windows\\explorer.exe"}},
                  {30, {1000, 4, "C:\\Copy\\POHODA\\Pohoda.exe"}}};
    desk.windows = {{0x100, 10}, {0x110, 11}, {0x120, 12}, {0x130, 13}, {0x200, 20}, {0x300, 30}, {0x400, 40}};
  }

  FolderSeams folderSeams() {
    FolderSeams s;
    s.files = &files;
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }

  std::unique_ptr<Guard> guardFor(const std::string& exe) {
    auto g = std::make_unique<Guard>(kWork, folderSeams(), desk.seams(), kData);
    if (!exe.empty()) g->approve(exe);
    return g;
  }

  // Asks the guard about a call; `win` are the positions of window arguments.
  static std::optional<std::string> ask(Guard& g, const std::string& name, std::vector<std::any> args,
                                        std::vector<int> win = {}) {
    Action a;
    a.name = name;
    a.win = std::move(win);
    return g.check(GuardQuery{name, &a, &args});
  }
  static std::optional<std::string> window(Guard& g, Word w, const std::string& name = "Info") {
    return ask(g, name, {Win(w)}, {0});
  }

  FakeFiles files;
  FakeDesktop desk;
  std::map<std::string, std::string> env{{"SystemRoot", "C:\\Windows"}, {"ProgramFiles", "C:\\Program Files"}};
};

const std::nullopt_t kAllowed = std::nullopt;

TEST_F(CallPolicy, NothingIsAllowedBeforeAProgramIsChosen) {
  auto g = guardFor("");
  EXPECT_EQ(ask(*g, "Caps", {}), "no program is chosen in the app");
  EXPECT_EQ(window(*g, 0x100), "no program is chosen in the app");
}

TEST_F(CallPolicy, WindowsOnlyOfTheChosenProgramsProcesses) {
  auto g = guardFor(kPohoda);
  EXPECT_EQ(window(*g, 0x100), kAllowed);
  EXPECT_EQ(window(*g, 0x120), kAllowed);  // its folder's other programs too
  EXPECT_EQ(window(*g, 0x200), "Info: the window is not the chosen program's");
  EXPECT_EQ(window(*g, 0x300), "Info: the window is not the chosen program's");  // a copy elsewhere
  EXPECT_EQ(window(*g, 0x400), "Info: the window is not the chosen program's");  // another session
  EXPECT_EQ(window(*g, 0x999), "Info: the window is not the chosen program's");  // no process
  EXPECT_EQ(window(*g, 0, "CaptureOrScreen"), "CaptureOrScreen: the window is not the chosen program's");
  // Every window position counts, not only the first.
  EXPECT_EQ(ask(*g, "SendKeysTo", {Win(0x100), Win(0x200)}, {0, 1}),
            "SendKeysTo: the window is not the chosen program's");
}

TEST_F(CallPolicy, AProgramOnAMappedDriveRunsUnderItsShareName) {
  files.mapDrive("P:", "\\\\srv\\apps");
  desk.procs[50] = {1000, 4, "\\\\srv\\apps\\POHODA\\Pohoda.exe"};
  desk.procs[51] = {1000, 4, "\\\\srv\\apps\\Other\\Pohoda.exe"};
  auto g = guardFor("P:\\POHODA\\Pohoda.exe");
  EXPECT_TRUE(g->pidAllowed(50));
  EXPECT_FALSE(g->pidAllowed(51));
}

TEST_F(CallPolicy, PinsNarrowToThePinnedProcessesAndTheirChildren) {
  auto g = guardFor(kPohoda);
  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{10}}), kAllowed);
  EXPECT_EQ(g->pinned(), (std::set<std::uint32_t>{10}));
  EXPECT_EQ(window(*g, 0x100), kAllowed);
  EXPECT_EQ(window(*g, 0x120), kAllowed);  // child of the pinned one
  EXPECT_EQ(window(*g, 0x110), "Info: the window is not the chosen program's");
  EXPECT_EQ(window(*g, 0x130), "Info: the window is not the chosen program's");  // "child" older than parent

  // Pins are judged without the pins in force; a refused list keeps the old pins.
  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{11}}), kAllowed);
  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{10, 20}}), "pin: only the chosen program's processes");
  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{0}}), "pin: only the chosen program's processes");
  EXPECT_EQ(g->pinned(), (std::set<std::uint32_t>{11}));
  EXPECT_EQ(window(*g, 0x100), "Info: the window is not the chosen program's");

  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{}}), kAllowed);
  EXPECT_TRUE(g->pinned().empty());
  EXPECT_EQ(window(*g, 0x100), kAllowed);
  // A change of program keeps the pins.
  EXPECT_EQ(ask(*g, "PinProcesses", {std::vector<std::uint32_t>{10}}), kAllowed);
  g->approve(kPohoda);
  EXPECT_EQ(g->pinned(), (std::set<std::uint32_t>{10}));
}

TEST_F(CallPolicy, AnswersAreKeptPerProcessInstance) {
  auto g = guardFor(kPohoda);
  EXPECT_EQ(window(*g, 0x100), kAllowed);
  EXPECT_EQ(window(*g, 0x100), kAllowed);
  EXPECT_EQ(desk.imageReads, 1);
  // The id is reused by another program: a new creation time, judged afresh.
  desk.procs[10] = {5000, 4, "C:\\Windows\\notepad.exe"};
  EXPECT_EQ(window(*g, 0x100), "Info: the window is not the chosen program's");
  EXPECT_EQ(desk.imageReads, 2);
  // A change of program forgets the answers.
  g->approve(kPohoda);
  EXPECT_EQ(window(*g, 0x100), "Info: the window is not the chosen program's");
  EXPECT_EQ(desk.imageReads, 3);
}

TEST_F(CallPolicy, TheAnswerCacheStaysBounded) {
  auto g = guardFor(kPohoda);
  for (std::uint32_t pid = 1000; pid < 3500; ++pid) {
    desk.procs[pid] = {pid, 4, kPohoda};
    ASSERT_TRUE(g->pidAllowed(pid));
    ASSERT_LE(g->pidCacheSize(), Guard::kPidCacheLimit + 1);
  }
  EXPECT_GT(g->pidCacheSize(), 0u);
  // Emptied, the answers are still right.
  EXPECT_TRUE(g->pidAllowed(1000));
  EXPECT_FALSE(g->pidAllowed(20));
}

TEST_F(CallPolicy, FileCallsStayInTheProgramsFolders) {
  auto g = guardFor(kPohoda);
  const std::string out = "ReadFile: %s is outside the program's folders";
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"C:\\POHODA\\Data\\firma.mdb", true},
      {"c:/pohoda/data/FIRMA.mdb", true},
      {"C:\\POHODA\\..\\Secret\\keys.txt", false},
      {"C:\\POHODA\\Data\\..\\firma.mdb", false},
      {"C:POHODA\\Data\\firma.mdb", false},  // drive-relative
      {"\\\\localhost\\C$\\POHODA\\Data\\firma.mdb", false},
      {"\\\\?\\C:\\POHODA\\Data\\firma.mdb", false},
      {"C:\\POHODA_SK\\x.txt", false},
      {"C:\\POHODA\\out\\keys.txt", false},  // a link out of the folder
      {"POHODA\\Data\\firma.mdb", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ask(*g, "ReadFile", {std::string(c.path)});
    if (c.allowed) EXPECT_EQ(r, kAllowed);
    else EXPECT_EQ(r, "ReadFile: " + std::string(c.path) + " is outside the program's folders");
  }
  EXPECT_EQ(ask(*g, "ReadDir", {std::string("C:\\Secret")}), "ReadDir: C:\\Secret is outside the program's folders");
  EXPECT_EQ(ask(*g, "ReadDir", {std::string("C:\\POHODA")}), kAllowed);

  EXPECT_EQ(ask(*g, "WriteFile", {std::string(kWork) + "\\a.xml"}), kAllowed);
  EXPECT_EQ(ask(*g, "WriteFile", {std::string(kWork) + "\\..\\device.key"}), "WriteFile: only in the app's folder");
  EXPECT_EQ(ask(*g, "Remove", {std::string("C:\\POHODA\\Data\\firma.mdb")}), "Remove: only in the app's folder");
  EXPECT_EQ(ask(*g, "MkdirAll", {std::string("C:\\Users\\eva\\AppData\\Local\\Palvendo\\workx")}),
            "MkdirAll: only in the app's folder");
}

TEST_F(CallPolicy, Glob) {
  auto g = guardFor(kPohoda);
  EXPECT_EQ(ask(*g, "Glob", {std::string("C:\\POHODA\\*.ini")}), kAllowed);
  EXPECT_EQ(ask(*g, "Glob", {std::string("D:\\*\\POHODA.EXE")}), kAllowed);
  EXPECT_EQ(ask(*g, "Glob", {std::string("C:\\Secret\\*")}), "listing C:\\Secret\\* is outside the program's folders");
  EXPECT_EQ(ask(*g, "Glob", {std::string("C:\\POHODA\\..\\*")}),
            "listing C:\\POHODA\\..\\* is outside the program's folders");
  EXPECT_EQ(ask(*g, "Glob", {std::string("C:\\POHODA\\Data\\..")}),
            "listing C:\\POHODA\\Data\\.. is outside the program's folders");
  EXPECT_EQ(ask(*g, "Glob", {std::string("C:\\POHODA\\..\\pohoda.exe")}),
            "listing C:\\POHODA\\..\\pohoda.exe is outside the program's folders");
  EXPECT_EQ(ask(*g, "Glob", {std::string("D:\\*\\mrpks.exe")}),
            "listing D:\\*\\mrpks.exe is outside the program's folders");
  auto mrp = guardFor("C:\\MRP\\mrpks.exe");
  EXPECT_EQ(ask(*mrp, "Glob", {std::string("D:\\*\\mrpks.exe")}), kAllowed);
}

TEST_F(CallPolicy, FixedNamesAndValues) {
  auto g = guardFor(kPohoda);
  struct Case {
    const char* call;
    std::vector<std::any> args;
    std::optional<std::string> want;
  } cases[] = {
      {"Getenv", {std::string("ProgramData")}, std::nullopt},
      {"Getenv", {std::string("USERNAME")}, std::nullopt},
      {"Getenv", {std::string("programdata")}, "environment variable programdata"},
      {"Getenv", {std::string("PATH")}, "environment variable PATH"},
      {"LoadKeyboardLayout", {std::string("0000041B")}, std::nullopt},
      {"LoadKeyboardLayout", {std::string("00000405")}, std::nullopt},
      {"LoadKeyboardLayout", {std::string("00000409")}, "keyboard layout 00000409"},
      {"RegistryInt", {std::string("software\\microsoft\\jet\\4.0\\engines"), std::string("x")}, std::nullopt},
      {"RegistryInt", {std::string("SOFTWARE\\Microsoft\\Jet\\4.0\\Engines\\Jet 4.0")}, "registry: only Jet's settings"},
      {"KROSSignIn", {}, "the KROS sign-in is only for KROS ONIX"},
      {"KROSAccountKept", {}, "the KROS sign-in is only for KROS ONIX"},
      {"ONIXAPI", {std::string("GET"), std::string("/x")}, "the ONIX API is only for KROS ONIX"},
      {"StartProcess", {std::string("c:/pohoda/POHODA.EXE")}, std::nullopt},
      {"StartProcess", {std::string("C:\\POHODA\\Data\\..\\Pohoda.exe")}, "start: only the chosen program"},
      {"StartProcess", {std::string("C:\\Copy\\POHODA\\Pohoda.exe")}, "start: only the chosen program"},
      {"StartProcess", {std::string("C:POHODA\\Pohoda.exe")}, "start: only the chosen program"},
      {"CloseExportView", {std::string("C:\\POHODA\\Temp\\data.txt"), std::int32_t(600)}, std::nullopt},
      {"CloseExportView", {std::string("C:\\POHODA\\Temp\\data.txt"), std::int32_t(601)},
       "close: only the program's own list export"},
      {"CloseExportView", {std::string("C:\\POHODA\\Temp\\data.txt"), std::int32_t(-1)},
       "close: only the program's own list export"},
      {"CloseExportView", {std::string("C:\\POHODA\\Temp\\other.txt"), std::int32_t(5)},
       "close: only the program's own list export"},
      {"ProgramLogin", {std::int32_t(1), std::string("pohoda")}, std::nullopt},
      {"ProgramLogin", {std::int32_t(1), std::string("pamica")}, "the kept login is only for the chosen program"},
      {"KeptLoginRefused", {std::string("")}, "the kept login is only for the chosen program"},
      {"SessionProcesses", {std::vector<std::string>{"pohoda.exe", "crv2kros.EXE"}}, std::nullopt},
      {"SessionProcesses", {std::vector<std::string>{"pohoda.exe", "cmd.exe"}},
       "processes: only the programs of POHODA, PAMICA, Omega and Olymp"},
      {"SessionProcesses", {std::vector<std::string>{"mrpks.exe"}},
       "processes: only the programs of POHODA, PAMICA, Omega and Olymp"},
      {"TopWindowInfos", {std::set<std::uint32_t>{10, 12}}, std::nullopt},
      {"WaitCalm", {std::set<std::uint32_t>{10, 20}, std::int32_t(100)}, "windows: not a process of the chosen program"},
      {"ProgramWords", {std::vector<std::string>{"C:\\POHODA\\Pohoda.exe"}}, std::nullopt},
      {"ProgramWords", {std::vector<std::string>{"C:\\POHODA\\Pohoda.exe", "C:\\Windows\\x.dll"}},
       "ProgramWords: C:\\Windows\\x.dll is outside the program's folders"},
      // A call without a rule is refused.
      {"SomethingHarmless", {std::string("C:\\Secret")}, "SomethingHarmless: no rule allows this call"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(ask(*g, c.call, c.args), c.want);
  }
  auto omega = guardFor("C:\\Omega\\Omega.exe");
  EXPECT_EQ(ask(*omega, "ProgramWords", {std::vector<std::string>{}}), "ProgramWords: only with POHODA or PAMICA");
  EXPECT_EQ(ask(*omega, "ProgramLogin", {std::string("omega")}), kAllowed);
  auto onix = guardFor("C:\\ONIX\\Onix.exe");
  EXPECT_EQ(ask(*onix, "KROSSignIn", {}), kAllowed);
  // Its path rule comes with the ONIX API; until then the call is refused.
  EXPECT_NE(ask(*onix, "ONIXAPI", {std::string("GET"), std::string("/x")}), kAllowed);
}

TEST_F(CallPolicy, DatabasesOnlyThoseOpenedForTheProgram) {
  auto g = guardFor(kPohoda);
  EXPECT_EQ(ask(*g, "DBTables", {std::int64_t(7)}), "database: not one opened for the chosen program");
  g->opened(7, true);
  EXPECT_EQ(ask(*g, "DBTables", {std::int64_t(7)}), kAllowed);
  EXPECT_EQ(ask(*g, "DBTables", {std::int64_t(8)}), "database: not one opened for the chosen program");
  g->approve(kPohoda);
  EXPECT_EQ(ask(*g, "DBTables", {std::int64_t(7)}), "database: not one opened for the chosen program");
}

TEST_F(CallPolicy, RulesOfTheDatabaseAndONIXHelpers) {
  CallSeams s = desk.seams();
  std::vector<std::string> asked;
  s.checkDB = [&](const std::string& conn, bool flag) -> std::optional<std::string> {
    asked.push_back("db " + conn + (flag ? " 1" : " 0"));
    if (conn.find("Secret") != std::string::npos) return "database: not the program's";
    return std::nullopt;
  };
  s.checkSQL = [&](const std::string& query, bool jet) -> std::optional<std::string> {
    asked.push_back("sql " + query + (jet ? " jet" : " sql"));
    if (query.rfind("SELECT", 0) != 0) return "database: only reading queries";
    return std::nullopt;
  };
  s.onixPathOK = [&](const std::string& method, const std::string& path) -> std::optional<std::string> {
    if (method == "GET") return std::nullopt;
    return "ONIX API: only reading " + path;
  };
  Guard g(kWork, folderSeams(), s);
  g.approve(kPohoda);
  EXPECT_EQ(ask(g, "DBOpen", {std::string("C:\\POHODA\\Data\\firma.mdb"), true}), kAllowed);
  EXPECT_EQ(ask(g, "DBOpen", {std::string("C:\\Secret\\x.mdb"), false}), "database: not the program's");
  g.opened(3, true);
  g.opened(4, false);
  EXPECT_EQ(ask(g, "DBQuery", {std::int64_t(3), std::string("SELECT 1")}), kAllowed);
  EXPECT_EQ(ask(g, "DBQuery", {std::int64_t(4), std::string("DELETE FROM x")}), "database: only reading queries");
  EXPECT_EQ(ask(g, "DBQuery", {std::int64_t(5), std::string("SELECT 1")}),
            "database: not one opened for the chosen program");
  EXPECT_EQ(asked, (std::vector<std::string>{"db C:\\POHODA\\Data\\firma.mdb 1", "db C:\\Secret\\x.mdb 0",
                                             "sql SELECT 1 jet", "sql DELETE FROM x sql"}));
  EXPECT_EQ(ask(g, "ONIXAPI", {std::string("GET"), std::string("/a")}), "the ONIX API is only for KROS ONIX");
  g.approve("C:\\ONIX\\Onix.exe");
  EXPECT_EQ(ask(g, "ONIXAPI", {std::string("GET"), std::string("/a")}), kAllowed);
  EXPECT_EQ(ask(g, "ONIXAPI", {std::string("POST"), std::string("/a")}), "ONIX API: only reading /a");
}

TEST_F(CallPolicy, ClicksAndKeysOnlyOnTheChosenProgram) {
  auto g = guardFor(kPohoda);
  desk.points = {{{5, 6}, 0x100}, {{7, 8}, 0x200}};
  EXPECT_EQ(ask(*g, "ClickAt", {std::int32_t(5), std::int32_t(6)}), kAllowed);
  EXPECT_EQ(ask(*g, "WheelAt", {std::int32_t(7), std::int32_t(8), std::int32_t(120)}),
            "WheelAt: the point is not over the chosen program");
  desk.hint = ". This is a Remote Desktop session";
  EXPECT_EQ(ask(*g, "ClickAtIf", {std::int32_t(1), std::int32_t(1)}),
            "ClickAtIf: the point is not over the chosen program. This is a Remote Desktop session");
  EXPECT_EQ(ask(*g, "SendKeys", {std::string("x")}),
            "keys: the chosen program is not in front. This is a Remote Desktop session");
  desk.hint.clear();
  desk.foreground = 0x200;
  EXPECT_EQ(ask(*g, "SendKeysTo", {std::string("x")}), "keys: the chosen program is not in front");
  desk.foreground = 0x100;
  EXPECT_EQ(ask(*g, "SendKeys", {std::string("x")}), kAllowed);
}

TEST_F(CallPolicy, DocumentCalls) {
  auto g = guardFor(kPohoda);
  const std::string copyShape = "CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA";
  const std::string copyTarget =
      "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
  std::string doc = "C:\\Users\\eva\\Documents\\f.pdf";
  EXPECT_EQ(ask(*g, "ReadDocument", {doc}), kAllowed);
  EXPECT_EQ(ask(*g, "ReadDocument", {std::string("C:\\Users\\eva\\..\\eva\\f.pdf")}),
            "ReadDocument: a document file's full path, with POHODA or PAMICA");
  EXPECT_EQ(ask(*g, "ReadDocument", {std::string("C:\\Users\\eva\\f.exe")}),
            "ReadDocument: a document file's full path, with POHODA or PAMICA");
  EXPECT_EQ(ask(*g, "SameFile", {doc, std::string("f.pdf")}),
            "SameFile: two document files' full paths, with POHODA or PAMICA");
  EXPECT_EQ(ask(*g, "SameFile", {doc, doc}), kAllowed);
  EXPECT_EQ(ask(*g, "FolderFiles", {std::string("D:\\Exports")}), kAllowed);
  EXPECT_EQ(ask(*g, "FolderFiles", {std::string("D:\\Exports\\")}),
            "FolderFiles: a folder's full path, with POHODA or PAMICA");

  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("D:\\Exports")}), kAllowed);
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("D:\\Exports\\..\\Back")}), copyShape);
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("D:\\Back")}), copyTarget);  // a link to POHODA's folder
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string(kWork)}), copyTarget);
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("C:\\Windows\\System32")}), copyTarget);
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("C:\\Users\\eva\\Start Menu")}), copyTarget);
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("D:\\Missing")}),
            "CopyDocument: the folder D:\\Missing cannot be resolved: D:\\Missing: the file does not exist");

  auto omega = guardFor("C:\\Omega\\Omega.exe");
  EXPECT_EQ(ask(*omega, "ReadDocument", {doc}), "ReadDocument: a document file's full path, with POHODA or PAMICA");
}

// Every operation of the call table has a rule, and the rules name no
// operation that MRP-K/S neither allows nor refuses.
TEST(CallRules, EveryOperationOfTheCallTableHasARule) {
  CallTable table = buildCallTable();
  ASSERT_GT(table.size(), 0u);
  for (const auto& name : table.names()) EXPECT_NE(callRule(name), nullptr) << name;
  std::set<std::string> notMRP{"TreeItems",   "WindowMenus",      "RaiseWindow",  "MonitorDPI",      "CloseExportView",
                               "UninstallEntries", "RegistryInt", "FileMenus",    "FileMenuCaptions", "ProgramWords",
                               "KROSSignIn",  "KROSAccountKept",  "ONIXAPI",      "DBOpen",          "DBClose",
                               "DBQuery",     "DBTables",         "Getenv",       "ReadDir",         "FileTail",
                               "FolderFiles", "CopyDocument",     "SameFile",     "ReadDocument"};
  for (const auto& name : ruleNames()) EXPECT_EQ(callRule(name)->withMRP, !notMRP.count(name)) << name;
}

// Hostile arguments through the dispatcher and the guard: each is refused
// with its text, and the forms that were refused before stay refused.
class HostileCalls : public CallPolicy {
 protected:
  void SetUp() override {
    CallPolicy::SetUp();
    files.addLink(std::string(kWork) + "\\up", "C:\\Secret");
    files.addDir("C:\\POHODA\\out2");
    files.addDir("C:\\Users\\eva\\Documents");
    files.addFile("C:\\Users\\eva\\Documents\\f.pdf");
    files.addLink("C:\\Users\\eva\\Documents\\key.pdf", "C:\\Secret\\keys.txt", false);
    auto ok = [] { return ErrorValue(); };
    t.add("ReadFile", [](const std::string&) { return std::tuple<Bytes, ErrorValue>(Bytes("x"), std::nullopt); });
    t.add("WriteFile", [ok](const std::string&, const Bytes&) { return ok(); });
    t.add("Glob", [](const std::string&) { return std::tuple<std::vector<std::string>, ErrorValue>(std::vector<std::string>{}, std::nullopt);
    });
    t.add("StartProcess", [ok](const std::string&) { return ok(); });
    t.add("SessionProcesses", [](const std::vector<std::string>&, std::uint32_t) { return true; });
    t.add("FolderFiles", [ok](const std::string&) { return ok(); });
    t.add("ReadDocument", [ok](const std::string&) { return ok(); });
    t.add("SameFile", [ok](const std::string&, const std::string&) { return ok(); });
    t.add("CopyDocument", [ok](const std::string&, const std::string&) { return ok(); });
    t.add("Unruled", [] { return true; });
    t.add("ChildInfos", [](Win) {
      std::vector<WinInfo> out;
      for (Word h : {0x100, 0x200, 0x120}) {
        WinInfo w;
        w.h = Win(h);
        out.push_back(w);
      }
      return out;
    }, kList);
  }

  // The refusal a call meets, or "" when it ran.
  std::string refusal(Guard& g, const std::string& call) {
    Dispatcher d(t);
    Reply r = d.dispatchJSON(call, [&g](const GuardQuery& q) { return g.check(q); });
    if (!r.status.empty()) return r.msg;
    if (r.results.empty()) return "";
    auto doc = JsonDoc::parse(r.results.back());
    if (doc && doc->root().kind() == JsonRef::Kind::kString) return doc->root().string();
    return "";
  }

  CallTable t;
};

TEST_F(HostileCalls, RefusedWithTheirTexts) {
  auto g = guardFor(kPohoda);
  const std::string copyTarget =
      "policy: CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
  struct Case {
    const char* call;
    std::string want;
  } cases[] = {
      // A NUL or a line end: Windows would act on another text than the one judged.
      {R"({"n":"ReadFile","a":["C:\\POHODA\\Data\\firma.mdb\u0000.pdf"]})",
       "policy: ReadFile: argument 1 holds a control character"},
      {R"({"n":"ReadDocument","a":["C:\\Users\\eva\\AppData\\Local\\Palvendo\\device.key\u0000.pdf"]})",
       "policy: ReadDocument: argument 1 holds a control character"},
      {R"({"n":"StartProcess","a":["C:\\POHODA\\Pohoda.exe\n"]})",
       "policy: StartProcess: argument 1 holds a control character"},
      {R"({"n":"SessionProcesses","a":[["pohoda.exe","pohoda.exe\u0000x"],0]})",
       "policy: SessionProcesses: argument 1 holds a control character"},
      {R"({"n":"Glob","a":["C:\\POHODA\\\t*"]})", "policy: Glob: argument 1 holds a control character"},
      // A link among the folders of a pattern, hidden behind a wildcard.
      {R"({"n":"Glob","a":["C:\\POHODA\\ou?\\*"]})",
       "policy: listing C:\\POHODA\\ou?\\* is outside the program's folders"},
      {R"({"n":"Glob","a":["C:\\POHODA\\[o]ut\\*"]})",
       "policy: listing C:\\POHODA\\[o]ut\\* is outside the program's folders"},
      // A new file under a linked folder.
      {R"({"n":"WriteFile","a":["C:\\Users\\eva\\AppData\\Local\\Palvendo\\work\\up\\run.bat",""]})",
       "policy: WriteFile: only in the app's folder"},
      // Network paths on servers the program does not use.
      {R"({"n":"FolderFiles","a":["\\\\some-host\\x"]})",
       "policy: FolderFiles: \\\\some-host\\x is not on this computer or a server it uses for the program"},
      {R"({"n":"ReadDocument","a":["\\\\some-host\\x\\a.pdf"]})",
       "policy: ReadDocument: \\\\some-host\\x\\a.pdf is not on this computer or a server it uses for the program"},
      {R"({"n":"SameFile","a":["C:\\Users\\eva\\Documents\\f.pdf","\\\\?\\C:\\a.pdf"]})",
       "policy: SameFile: \\\\?\\C:\\a.pdf is not on this computer or a server it uses for the program"},
      {R"({"n":"CopyDocument","a":["C:\\Users\\eva\\Documents\\f.pdf","\\\\localhost\\C$\\POHODA"]})",
       "policy: CopyDocument: \\\\localhost\\C$\\POHODA is not on this computer or a server it uses for the program"},
      // A link named like a document.
      {R"({"n":"CopyDocument","a":["C:\\Users\\eva\\Documents\\key.pdf","D:\\Exports"]})",
       "policy: CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA"},
      {R"({"n":"ReadDocument","a":["C:\\Users\\eva\\Documents\\key.pdf"]})",
       "policy: ReadDocument: a document file's full path, with POHODA or PAMICA"},
      {R"({"n":"CopyDocument","a":["C:\\Users\\eva\\Documents\\f.pdf","D:\\Back"]})", copyTarget},
      {R"({"n":"Unruled","a":[]})", "policy: Unruled: no rule allows this call"},
      // Forms that were refused before.
      {R"({"n":"ReadFile","a":["C:\\POHODA_SK\\x.txt"]})",
       "policy: ReadFile: C:\\POHODA_SK\\x.txt is outside the program's folders"},
      {R"({"n":"ReadFile","a":["C:\\POHODA\\Data\\..\\..\\Secret\\keys.txt"]})",
       "policy: ReadFile: C:\\POHODA\\Data\\..\\..\\Secret\\keys.txt is outside the program's folders"},
      {R"({"n":"ReadFile","a":["\\\\?\\C:\\POHODA\\Data\\firma.mdb"]})",
       "policy: ReadFile: \\\\?\\C:\\POHODA\\Data\\firma.mdb is outside the program's folders"},
      {R"({"n":"ReadFile","a":["\\\\.\\C:\\POHODA\\Data\\firma.mdb"]})",
       "policy: ReadFile: \\\\.\\C:\\POHODA\\Data\\firma.mdb is outside the program's folders"},
      {R"({"n":"ReadFile","a":["C:POHODA\\Data\\firma.mdb"]})",
       "policy: ReadFile: C:POHODA\\Data\\firma.mdb is outside the program's folders"},
      {R"({"n":"ReadFile","a":["C:\\POHODA:secret"]})",
       "policy: ReadFile: C:\\POHODA:secret is outside the program's folders"},
      {R"({"n":"ReadFile","a":["C:\\POHODA\\Data\\CON"]})",
       "policy: ReadFile: C:\\POHODA\\Data\\CON is outside the program's folders"},
      {R"({"n":"ReadFile","a":["C:\\\uFF30OHODA\\Data\\firma.mdb"]})",
       "policy: ReadFile: C:\\\uFF30OHODA\\Data\\firma.mdb is outside the program's folders"},
      {R"({"n":"WriteFile","a":["C:\\Users\\eva\\AppData\\Local\\Palvendo\\wor\u212A\\a.txt",""]})",
       "policy: WriteFile: only in the app's folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(*g, c.call), c.want) << c.call;

  // What stays allowed.
  for (const char* call : {R"({"n":"ReadFile","a":["C:\\POHODA\\Data\\firma.mdb"]})",
                           R"({"n":"WriteFile","a":["C:\\Users\\eva\\AppData\\Local\\Palvendo\\work\\new\\a.xml",""]})",
                           R"({"n":"Glob","a":["C:\\POHODA\\Data\\*.mdb"]})",
                           R"({"n":"ReadDocument","a":["C:\\Users\\eva\\Documents\\f.pdf"]})",
                           R"({"n":"CopyDocument","a":["C:\\Users\\eva\\Documents\\f.pdf","D:\\Exports"]})"})
    EXPECT_EQ(refusal(*g, call), "") << call;
}

// A document copied where it would become a program or run by itself: the
// agent's data folder (the saved program choice), the application data
// folders with their start-up folders, ProgramData and the Start Menu.
TEST_F(HostileCalls, ADocumentIsNeverCopiedWhereItWouldRun) {
  env["APPDATA"] = "C:\\Users\\eva\\AppData\\Roaming";
  env["LOCALAPPDATA"] = "C:\\Users\\eva\\AppData\\Local";
  env["USERPROFILE"] = "C:\\Users\\eva";
  env["ProgramData"] = "C:\\ProgramData";
  for (const char* f : {"C:\\Users\\eva\\AppData\\Roaming\\Microsoft\\Excel\\XLSTART",
                        "C:\\Users\\eva\\AppData\\LocalLow\\x", "C:\\ProgramData\\STORMWARE",
                        "C:\\Users\\eva\\AppData\\Local\\Palvendo", "D:\\Menu\\Start Menu",
                        "C:\\Users\\eva\\Documents\\Faktury"})
    files.addDir(f);
  files.addLink("D:\\Exports\\data", "C:\\Users\\eva\\AppData\\Local\\Palvendo");
  auto g = guardFor(kPohoda);
  const std::string copy = R"({"n":"CopyDocument","a":["C:\\Users\\eva\\Documents\\f.pdf",")";
  const std::string refused =
      "policy: CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
  for (const char* folder : {"C:\\\\Users\\\\eva\\\\AppData\\\\Local\\\\Palvendo",
                             "C:\\\\Users\\\\eva\\\\AppData\\\\Roaming\\\\Microsoft\\\\Excel\\\\XLSTART",
                             "C:\\\\Users\\\\eva\\\\AppData\\\\LocalLow\\\\x",
                             "C:\\\\ProgramData\\\\STORMWARE", "D:\\\\Menu\\\\Start Menu",
                             "D:\\\\Exports\\\\data"})
    EXPECT_EQ(refusal(*g, copy + folder + "\"]}"), refused) << folder;
  EXPECT_EQ(refusal(*g, copy + "C:\\\\Users\\\\eva\\\\Documents\\\\Faktury\"]}"), "");
}

TEST_F(HostileCalls, AProgramInTheAgentsOwnFolderIsNeverApproved) {
  files.addFile(std::string(kWork) + "\\Pohoda.exe");
  auto g = guardFor(std::string(kWork) + "\\Pohoda.exe");
  EXPECT_EQ(g->target().exe, "");
  EXPECT_EQ(refusal(*g, R"({"n":"StartProcess","a":["C:\\Users\\eva\\AppData\\Local\\Palvendo\\work\\Pohoda.exe"]})"),
            "policy: no program is chosen in the app");
}

// Keys that the shell takes before the program sees them, for every program:
// by virtual key, by scan code, and with a modifier held from before.
TEST_F(HostileCalls, KeysForTheShellAreRefused) {
  t.add("SendKeys", [](const std::vector<KeybdInput>&) {});
  desk.foreground = 0x100;
  std::set<std::uint16_t> held;
  CallSeams s = desk.seams();
  s.keyHeld = [&held](std::uint16_t vk) { return held.count(vk) > 0; };
  Guard g(kWork, folderSeams(), s, kData);
  g.approve(kPohoda);
  const std::string win = "policy: keys: the Windows key reaches the shell, not the program";
  const std::string combo =
      "policy: keys: Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab and Alt+Esc reach the shell, not the program";
  auto keys = [](const std::string& events) { return R"({"n":"SendKeys","a":[[)" + events + "]]}"; };
  struct Case {
    std::string events;
    std::string want;
  } cases[] = {
      // Win+R, then a command line typed as text.
      {R"({"Vk":91,"Scan":0,"Flags":0},{"Vk":82,"Scan":0,"Flags":0},{"Vk":82,"Scan":0,"Flags":2},{"Vk":91,"Scan":0,"Flags":2})", win},
      {R"({"Vk":92,"Scan":0,"Flags":0})", win},
      {R"({"Vk":0,"Scan":91,"Flags":9})", win},  // the left Windows key by its scan code
      {R"({"Vk":17,"Scan":0,"Flags":0},{"Vk":27,"Scan":0,"Flags":0})", combo},
      {R"({"Vk":162,"Scan":0,"Flags":0},{"Vk":16,"Scan":0,"Flags":0},{"Vk":27,"Scan":0,"Flags":0})", combo},
      {R"({"Vk":18,"Scan":0,"Flags":0},{"Vk":9,"Scan":0,"Flags":0})", combo},
      {R"({"Vk":165,"Scan":0,"Flags":0},{"Vk":27,"Scan":0,"Flags":0})", combo},
      {R"({"Vk":0,"Scan":56,"Flags":8},{"Vk":0,"Scan":15,"Flags":8})", combo},  // Alt+Tab by scan codes
      {R"({"Vk":182,"Scan":0,"Flags":0})", "policy: keys: the key 0xB6 starts programs outside the chosen one"},
      // Released before the key: an ordinary Esc and Tab.
      {R"({"Vk":17,"Scan":0,"Flags":0},{"Vk":17,"Scan":0,"Flags":2},{"Vk":27,"Scan":0,"Flags":0})", ""},
      {R"({"Vk":18,"Scan":0,"Flags":0},{"Vk":70,"Scan":0,"Flags":0},{"Vk":18,"Scan":0,"Flags":2},{"Vk":9,"Scan":0,"Flags":0})", ""},
      {R"({"Vk":17,"Scan":0,"Flags":0},{"Vk":83,"Scan":0,"Flags":0})", ""},  // Ctrl+S
      {R"({"Vk":0,"Scan":27,"Flags":4})", ""},  // a character, not a key
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(g, keys(c.events)), c.want) << c.events;
  // A modifier held down before the call counts too.
  held = {0x12};
  EXPECT_EQ(refusal(g, keys(R"({"Vk":9,"Scan":0,"Flags":0})")), combo);
  held = {0x5B};
  EXPECT_EQ(refusal(g, keys(R"({"Vk":82,"Scan":0,"Flags":0})")), win);
}

// What a file operation asks about the file it has opened, by the path
// through its handle.
TEST_F(CallPolicy, TheFinalPathOfAnOpenedFile) {
  auto g = guardFor(kPohoda);
  std::string work = kWork;
  struct Case {
    const char* call;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"ReadFile", "C:\\POHODA\\Data\\firma.mdb", std::nullopt},
      {"ReadFile", "C:\\Secret\\keys.txt", "ReadFile: C:\\Secret\\keys.txt is outside the program's folders"},
      {"WriteFile", work + "\\a.xml", std::nullopt},
      {"WriteFile", "C:\\POHODA\\a.xml", "WriteFile: only in the app's folder"},
      {"ReadDocument", "C:\\Users\\eva\\f.pdf", std::nullopt},
      {"ReadDocument", "C:\\Secret\\keys.txt", "ReadDocument: C:\\Secret\\keys.txt is not a document file"},
      {"CopyDocument", "\\\\host\\s\\f.pdf",
       "CopyDocument: \\\\host\\s\\f.pdf is not on this computer or a server it uses for the program"},
      {"Nope", "C:\\POHODA\\x", "Nope: no rule allows this call"},
  };
  for (const auto& c : cases) EXPECT_EQ(g->checkOpened(c.call, c.path), c.want) << c.call << " " << c.path;
}

// What a document call opened, by the final path read through its handle: a
// local path may lead through a link to a server the program does not use.
TEST_F(HostileCalls, DocumentsOpenedOnAServerTheProgramDoesNotUse) {
  files.mapDrive("P:", "\\\\srv\\apps");
  auto g = guardFor(kPohoda);
  const std::string away = " is not on this computer or a server it uses for the program";
  struct Case {
    const char* call;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"ReadDocument", "\\\\evil\\s\\a.pdf", "ReadDocument: \\\\evil\\s\\a.pdf" + away},
      {"SameFile", "\\\\evil\\s\\a.pdf", "SameFile: \\\\evil\\s\\a.pdf" + away},
      {"CopyDocument", "\\\\evil\\s\\a.pdf", "CopyDocument: \\\\evil\\s\\a.pdf" + away},
      {"FolderFiles", "\\\\evil\\s", "FolderFiles: \\\\evil\\s" + away},
      // Forms that reach servers or devices by other names.
      {"ReadDocument", "\\\\?\\UNC\\srv\\apps\\a.pdf", "ReadDocument: \\\\?\\UNC\\srv\\apps\\a.pdf" + away},
      {"FolderFiles", "\\\\.\\pipe\\x", "FolderFiles: \\\\.\\pipe\\x" + away},
      {"SameFile", "//evil/s/a.pdf", "SameFile: //evil/s/a.pdf" + away},
      // This computer, and the server of the program's mapped drive.
      {"ReadDocument", "C:\\Users\\eva\\Documents\\f.pdf", std::nullopt},
      {"CopyDocument", "\\\\SRV\\docs\\a.pdf", std::nullopt},
      {"SameFile", "\\\\srv\\docs\\a.pdf", std::nullopt},
      {"FolderFiles", "\\\\srv\\apps\\POHODA", std::nullopt},
      // Still a document only when the opened file is one.
      {"ReadDocument", "\\\\srv\\docs\\a.db", "ReadDocument: \\\\srv\\docs\\a.db is not a document file"},
  };
  for (const auto& c : cases) EXPECT_EQ(g->checkOpened(c.call, c.path), c.want) << c.call << " " << c.path;
}

TEST_F(HostileCalls, ListsKeepOnlyTheWindowsTheGuardAllows) {
  auto g = guardFor(kPohoda);
  Dispatcher d(t);
  Reply r = d.dispatchJSON(R"({"n":"ChildInfos","a":[256]})", [&g](const GuardQuery& q) { return g->check(q); });
  ASSERT_TRUE(r.status.empty()) << r.msg;
  auto doc = JsonDoc::parse(r.results.at(0));
  ASSERT_TRUE(doc);
  std::vector<std::uint64_t> handles;
  for (size_t i = 0; i < doc->root().size(); ++i) handles.push_back(doc->root().at(i).member("H").unsignedInt());
  EXPECT_EQ(handles, (std::vector<std::uint64_t>{0x100, 0x120}));
}

TEST_F(HostileCalls, AProgramOnAShareKeepsItsServerAndItsFolder) {
  files.mapDrive("P:", "\\\\srv\\apps");
  files.addDir("P:\\POHODA");
  files.addDir("\\\\srv\\apps\\POHODA\\Doklady");
  files.addDir("\\\\srv\\docs\\out");
  auto g = guardFor("P:\\POHODA\\Pohoda.exe");
  std::string doc = "C:\\Users\\eva\\Documents\\f.pdf";
  EXPECT_EQ(ask(*g, "FolderFiles", {std::string("\\\\srv\\docs\\out")}), kAllowed);
  EXPECT_EQ(ask(*g, "FolderFiles", {std::string("\\\\other\\docs")}),
            "FolderFiles: \\\\other\\docs is not on this computer or a server it uses for the program");
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("\\\\srv\\docs\\out")}), kAllowed);
  // The program's folder by its share's name.
  EXPECT_EQ(ask(*g, "CopyDocument", {doc, std::string("\\\\srv\\apps\\POHODA\\Doklady")}),
            "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders");
}

}  // namespace
}  // namespace orvik::policy

namespace orvik::policy {
namespace {

TEST_F(CallPolicy, TheONIXAPIOnlyWithONIXAndOnlyByItsPathRules) {
  files.addFile("C:\\ONIX\\ONIX.exe");
  auto onix = guardFor("C:\\ONIX\\ONIX.exe");
  auto call = [](Guard& g, const char* method, const char* path) {
    return ask(g, "ONIXAPI", {std::string(method), std::string(path), Bytes(), std::string()});
  };
  EXPECT_EQ(call(*onix, "GET", "documents/1000016?pageSize=100"), kAllowed);
  EXPECT_EQ(call(*onix, "POST", "Partners"), kAllowed);
  EXPECT_EQ(call(*onix, "DELETE", "documents/5"), "only GET, POST and PATCH reach the ONIX API");
  EXPECT_EQ(call(*onix, "GET", "../users"), "not a path of the ONIX API (documents/1000016?pageSize=100)");
  EXPECT_EQ(call(*guardFor(kPohoda), "GET", "documents"), "the ONIX API is only for KROS ONIX");
}

}  // namespace
}  // namespace orvik::policy
