// The folder rules over the real file system of a Wine prefix laid out by
// tests/wine/prefix_layout.sh, and the automation read where Wine has no
// Jet provider.
#include <windows.h>
#include <objbase.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/file_search.h"
#include "policy/guard.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

bool foldersLayoutReady() { return bool(platform::systemFiles().stat("C:\\orvik-layout\\ready")); }

TEST(FoldersWin, ApproveReadsPhDirAndRefusesLinksOut) {
  if (!foldersLayoutReady()) GTEST_SKIP() << "no program layout in this prefix (tests/wine/prefix_layout.sh)";
  Guard guard("C:\\orvik-work");
  guard.approve("C:\\POHODA_E1\\Pohoda.exe");
  auto read = guard.readFolders();
  ASSERT_GE(read.size(), 4u);
  EXPECT_EQ(read[2], "C:\\POHODA_DATA\\Firmy");
  EXPECT_EQ(read[3], "C:\\POHODA_E1\\Spolecne");
  EXPECT_TRUE(guard.readable("C:\\POHODA_E1\\PhDir.ini"));
  EXPECT_TRUE(guard.readable("c:\\pohoda_e1\\missing.txt"));
  // escape is a link to C:\orvik-layout.
  auto final = platform::systemFiles().finalPath("C:\\POHODA_E1\\escape\\program-ok.txt");
  ASSERT_TRUE(final) << final.error().message;
  EXPECT_TRUE(winpath::same(*final, "C:\\orvik-layout\\program-ok.txt")) << *final;
  EXPECT_FALSE(guard.readable("C:\\POHODA_E1\\escape\\program-ok.txt"));
}

// Through a link on the real file system: a pattern whose folder names the
// link by a wildcard, and a new file under the link.
TEST(FoldersWin, LinksBehindWildcardsAndNewFiles) {
  if (!foldersLayoutReady()) GTEST_SKIP() << "no program layout in this prefix (tests/wine/prefix_layout.sh)";
  // A name with a wildcard is no path Windows resolves: not "missing".
  auto wild = platform::systemFiles().finalPath("C:\\POHODA_E1\\escap?");
  ASSERT_FALSE(wild);
  EXPECT_FALSE(wild.error().not_exist) << wild.error().message;
  EXPECT_TRUE(platform::systemFiles().finalPath("C:\\POHODA_E1\\nothing").error().not_exist);

  // The program's folder as the work folder, with escape leading out of it.
  Guard guard("C:\\POHODA_E1");
  guard.approve("C:\\POHODA_E1\\Pohoda.exe");
  auto ask = [&](const std::string& name, std::string arg) {
    Action a;
    a.name = name;
    std::vector<std::any> args{std::move(arg)};
    return guard.check(GuardQuery{name, &a, &args});
  };
  EXPECT_EQ(ask("Glob", "C:\\POHODA_E1\\escap?\\*"),
            "listing C:\\POHODA_E1\\escap?\\* is outside the program's folders");
  EXPECT_EQ(ask("Glob", "C:\\POHODA_E1\\*.ini"), std::nullopt);
  EXPECT_EQ(ask("MkdirAll", "C:\\POHODA_E1\\escape\\up\\run"), "MkdirAll: only in the app's folder");
  EXPECT_EQ(ask("MkdirAll", "C:\\POHODA_E1\\new\\run"), std::nullopt);
}

TEST(FoldersWin, FileFacts) {
  auto& files = platform::systemFiles();
  auto win = files.stat("C:\\windows");
  ASSERT_TRUE(win) << win.error().message;
  EXPECT_TRUE(win->dir);
  EXPECT_FALSE(win->regular);
  auto missing = files.stat("C:\\no\\such\\file.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_exist);
  EXPECT_TRUE(files.finalPath("C:\\no\\such").error().not_exist);
  EXPECT_EQ(files.uncPath("C:\\windows\\notepad.exe"), "C:\\windows\\notepad.exe");
  auto names = files.list("C:\\");
  ASSERT_TRUE(names);
  EXPECT_NE(std::find(names->begin(), names->end(), "windows"), names->end());
}

TEST(FoldersWin, JetRowsWithoutAProviderGiveNoRows) {
  // Wine has no Jet provider (and answers ADO's creation with an error);
  // the read must end quietly with no rows.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  FolderSeams seams;
  EXPECT_TRUE(jetRows("C:\\POHODA_E1\\Omega.mdb", "SELECT 1", seams).empty());
  if (SUCCEEDED(hr)) CoUninitialize();
}

}  // namespace
}  // namespace orvik::policy
