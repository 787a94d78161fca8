#include "text/winpath.h"

#include <gtest/gtest.h>

namespace orvik::winpath {
namespace {

TEST(WinPath, Clean) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"c:/Program Files//STORMWARE/./POHODA\\", "c:\\Program Files\\STORMWARE\\POHODA"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\Windows", "C:\\Windows"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:x\\..\\y", "C:y"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\x\\..\\..", "\\\\server\\share\\"},
      {"//server/share/a/", "\\\\server\\share\\a"},
      {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\y"},
      {"\\a\\.\\b", "\\a\\b"},
      // A relative path never turns into a drive.
      {"x\\..\\C:\\Windows", ".\\C:\\Windows"},
  };
  for (auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.in;
}

TEST(WinPath, JoinFolderBase) {
  EXPECT_EQ(join("C:\\POHODA", "PhDir.ini"), "C:\\POHODA\\PhDir.ini");
  EXPECT_EQ(join("C:\\POHODA\\", "\\Data"), "C:\\POHODA\\Data");
  EXPECT_EQ(join("C:", "x"), "C:x");
  EXPECT_EQ(join("", "x"), "x");
  EXPECT_EQ(join({"C:\\", "STORMWARE", "..", "KROS"}), "C:\\KROS");
  EXPECT_EQ(folder("C:\\POHODA\\Pohoda.exe"), "C:\\POHODA");
  EXPECT_EQ(folder("C:\\Pohoda.exe"), "C:\\");
  EXPECT_EQ(folder("\\\\srv\\share\\Pohoda.exe"), "\\\\srv\\share\\");
  EXPECT_EQ(folder("Pohoda.exe"), ".");
  EXPECT_EQ(baseName("C:\\POHODA/onix.EXE"), "onix.EXE");
  EXPECT_EQ(baseName("C:\\POHODA\\"), "");
  EXPECT_EQ(extension("C:\\a.b\\report.PDF"), ".PDF");
  EXPECT_EQ(extension("C:\\a.b\\report"), "");
}

TEST(WinPath, AbsoluteAndClean) {
  for (const char* p : {"C:\\", "C:\\a", "\\\\srv\\share\\a", "\\\\?\\C:\\a"}) EXPECT_TRUE(isAbs(p)) << p;
  for (const char* p : {"", "a", "\\a", "C:", "C:a", "..\\a"}) EXPECT_FALSE(isAbs(p)) << p;
  EXPECT_TRUE(cleanAbs("C:\\POHODA\\Doklady"));
  for (const char* p : {"C:\\POHODA\\", "C:/POHODA", "C:\\POHODA\\.\\x", "C:\\POHODA\\..\\x", "C:\\\\x", "POHODA"})
    EXPECT_FALSE(cleanAbs(p)) << p;
  EXPECT_TRUE(same("c:/pohoda/", "C:\\POHODA"));
  EXPECT_TRUE(same("C:\\ÚČTO", "c:\\účto"));
  EXPECT_TRUE(isDriveRoot("c:/"));
  EXPECT_FALSE(isDriveRoot("c:\\x"));
}

// Names compare as Windows compares them: each unit in upper case on its
// own, so letters that only lower-case alike stay apart.
TEST(WinPath, CaseAsTheFileSystemSeesIt) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"pohoda.exe", "POHODA.EXE", true},
      {"\u00FA\u010Dto", "\u00DA\u010CTO", true},        // účto, ÚČTO
      {"\u03C9", "\u03A9", true},                        // omega and Omega
      {"\u2126", "\u03A9", false},                       // the Ohm sign is not Omega
      {"\u2126", "\u03C9", false},
      {"\u212B", "\u00C5", false},                       // the Angstrom sign is not A-ring
      {"\u212B", "\u00E5", false},
      {"\u212A", "k", false},                             // nor the Kelvin sign "k"
      {"\uFF30OHODA", "POHODA", false},                   // a full-width P
      {"\xFF", "\xFE", false},                           // bytes that are not UTF-8 stay apart
      {"a\xFF", "A\xFF", true},
  };
  for (auto& c : cases) EXPECT_EQ(sameName(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_FALSE(under("C:\\Dat\u03A9\\x", "C:\\Dat\u2126"));
  EXPECT_TRUE(under("C:\\DAT\u2126\\x", "c:\\dat\u2126"));
  EXPECT_FALSE(under("C:\\\u00C5rs\\x", "C:\\\u212Brs"));
}

TEST(WinPath, Under) {
  std::vector<std::string> folders{"C:\\POHODA", "C:\\Users\\eva\\AppData\\Local\\Palvendo\\work\\", "\\\\srv\\data"};
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"C:\\POHODA", true},
      {"c:\\pohoda\\Data\\x.mdb", true},
      {"C:/POHODA//Data/./x.mdb", true},
      {"C:\\Users\\eva\\AppData\\Local\\Palvendo\\work\\out.txt", true},
      {"C:\\Users\\eva\\AppData\\Local\\Palvendo\\work", true},
      {"\\\\SRV\\Data\\firma\\a.mdb", true},
      // A sibling whose name only begins like the folder.
      {"C:\\POHODA_SK\\x", false},
      // ".." anywhere, even when it would clean back inside.
      {"C:\\POHODA\\..\\POHODA\\x", false},
      {"C:\\POHODA\\x\\..\\y", false},
      {"C:\\POHODA\\..\\Windows\\win.ini", false},
      // Drive-relative, rooted without a drive, relative, device and alias forms.
      {"C:POHODA\\x", false},
      {"\\POHODA\\x", false},
      {"POHODA\\x", false},
      {"\\\\?\\C:\\POHODA\\x", false},
      {"\\\\localhost\\C$\\POHODA\\x", false},
      {"", false},
      // The Kelvin sign is not "k" to the file system.
      {"C:\\Users\\eva\\AppData\\Local\\Palvendo\\wor\u212A\\x", false},
      // Devices answer to their names in any folder.
      {"C:\\POHODA\\CON", false},
      {"C:\\POHODA\\Data\\nul.txt", false},
      {"C:\\POHODA\\com1 .log", false},
      {"C:\\POHODA\\LPT\xC2\xB9", false},
      {"C:\\POHODA\\CONSOLE.txt", true},
      {"C:\\POHODA\\COMA", true},
  };
  for (auto& c : cases) EXPECT_EQ(under(c.path, folders), c.want) << c.path;
  EXPECT_FALSE(under("C:\\x", std::vector<std::string>{"", "."}));
  EXPECT_TRUE(under("C:\\x", std::vector<std::string>{"C:\\"}));
}

}  // namespace
}  // namespace orvik::winpath
