// The menu, program-text, status-bar and tree entries of the call table:
// the guard sees their window parameters, and on the host (no windows, no
// loadable files) they answer empty or fail as unverified.
#include <gtest/gtest.h>

#include "calls/executor.h"
#include "startup/call_table.h"

namespace orvik {
namespace {

TEST(MenusStatusTable, EntriesWithTheirWindowParametersAndHostAnswers) {
  CallTable t = buildCallTable();
  for (const char* name : {"WindowMenus", "StatusParts", "TreeItems"}) {
    ASSERT_NE(t.find(name), nullptr) << name;
    EXPECT_EQ(t.find(name)->win, std::vector<int>{0}) << name;
  }
  for (const char* name : {"FileMenus", "FileMenuCaptions", "ProgramWords"}) {
    ASSERT_NE(t.find(name), nullptr) << name;
    EXPECT_TRUE(t.find(name)->win.empty()) << name;
  }
  Executor ex(std::move(t));
  std::string words = ex.doJSON(R"({"n":"ProgramWords","a":[["C:\\POHODA\\Pohoda.exe"]]})", {});
  EXPECT_NE(words.find(R"({"Words":[],"Texts":[],"Names":[]})"), std::string::npos) << words;
  std::string menus = ex.doJSON(R"({"n":"FileMenus","a":["C:\\POHODA\\Pohoda.exe"]})", {});
  EXPECT_EQ(menus.find("error"), std::string::npos) << menus;
  std::string tree = ex.doJSON(R"({"n":"TreeItems","a":[5]})", {});
  EXPECT_NE(tree.find("cannot read the tree: "), std::string::npos) << tree;
}

}  // namespace
}  // namespace orvik
