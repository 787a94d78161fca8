/*
 * Runs a table of paths through product and programLoginProduct, checks which file names isProgram
 * accepts and the sizes of the program lists, and checks how Flexi targets are built and taken
 * apart. Case is ignored in file names, but not in the "flexi:" prefix.
 */
#include "programs/products.h"

#include <gtest/gtest.h>

namespace orvik::programs {
namespace {

// product is empty for Pohoda and for paths that are not programs, while the login product falls
// back to "pohoda" in both cases.
TEST(Products, ProductAndLogin) {
  struct Case {
    const char *path, *product, *login;
  } cases[] = {
      {"C:\\POHODA\\Pohoda.exe", "", "pohoda"},
      {"C:\\ONIX\\onix.EXE", "onix", ""},
      {"C:\\Program Files (x86)\\STORMWARE\\PAMICA\\Pamica.exe", "pamica", "pamica"},
      {"C:\\PAMICA/StwPam.exe", "pamica", "pamica"},
      {"C:\\KROS\\Omega\\OMEGA.EXE", "omega", "omega"},
      {"C:\\KROS\\Olymp\\Olymp.exe", "olymp", "olymp"},
      {"C:\\Program Files\\Mrp\\MrpKS\\MRPKS.exe", "mrp", "mrp"},
      {"flexi:https://demo.flexibee.eu:5434/c/firma", "flexi", ""},
      {"C:\\tools\\notepad.exe", "", "pohoda"},
      // The Kelvin sign is not the letter k in a Windows file name.
      {"C:\\x\\mrp\u212As.exe", "", "pohoda"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(product(c.path), c.product) << c.path;
    EXPECT_EQ(programLoginProduct(c.path), c.login) << c.path;
  }
}

TEST(Products, IsProgramAndLists) {
  for (const char* p : {"C:\\a\\POHODA.EXE", "stwpam.exe", "D:\\MrpKS\\mrpks.exe", "C:\\ONIX\\Onix.exe"})
    EXPECT_TRUE(isProgram(p)) << p;
  // A trailing backslash, a ".lnk" suffix, an empty path or a look-alike letter all fail, even
  // where the rest of the name matches.
  for (const char* p : {"C:\\a\\StwPh.exe", "C:\\a\\Pohoda.exe\\", "C:\\a\\Pohoda.exe.lnk", "", "C:\\x\\mrp\u212As.exe"})
    EXPECT_FALSE(isProgram(p)) << p;
  EXPECT_EQ(programExes().size(), 7u);
  EXPECT_EQ(programProcesses().size(), 7u);
  EXPECT_EQ(productImages("pohoda"), (std::vector<std::string>{"pohoda.exe", "stwph.exe"}));
  EXPECT_TRUE(productImages("onix").empty());
}

TEST(Products, FlexiTarget) {
  EXPECT_EQ(flexiTarget("https://f.example:5434/c/a"), "flexi:https://f.example:5434/c/a");
  EXPECT_EQ(flexiAddress("flexi:https://f.example"), "https://f.example");
  // The "flexi:" prefix counts only at the start of the string.
  EXPECT_EQ(flexiAddress("C:\\flexi:x"), "");
  // The prefix check is case-sensitive.
  EXPECT_FALSE(isFlexiTarget("Flexi:x"));
}

}  // namespace
}  // namespace orvik::programs
