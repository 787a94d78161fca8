// Discovery over the real file system and registry of a Wine prefix laid out
// by tests/wine/prefix_layout.sh.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_search.h"
#include "platform/session_images.h"
#include "programs/discover.h"
#include "startup/startup.h"
#include "text/name_case.h"

namespace orvik::programs {
namespace {

// Checks for the marker file on the real file system. Without it, the layout-dependent tests skip
// instead of failing.
bool discoverLayoutReady() { return bool(platform::systemFiles().stat("C:\\orvik-layout\\ready")); }

// Counts entries equal to want ignoring letter case, so a test can demand exactly one match
// however the name is cased on disk.
size_t countFold(const std::vector<std::string>& list, const std::string& want) {
  return std::count_if(list.begin(), list.end(), [&](const std::string& s) { return text::equalFold(s, want); });
}

// Runs discover() over the real computer. Each expected program must appear exactly once, the
// excluded ones not at all, and the list must be sorted.
TEST(DiscoverWin, OverThePrefixLayout) {
  if (!discoverLayoutReady()) GTEST_SKIP() << "no program layout in this prefix (tests/wine/prefix_layout.sh)";
  std::vector<std::string> found = discover();
  for (const char* want : {
           "C:\\POHODA_E1\\Pohoda.exe",
           "C:\\Program Files (x86)\\STORMWARE\\POHODA SK E1\\Pohoda.exe",
           "C:\\Program Files (x86)\\STORMWARE\\PAMICA\\Pamica.exe",
           "C:\\Program Files\\STORMWARE\\PAMICA SK\\StwPam.exe",
           "C:\\Program Files\\KROS\\Omega\\Omega.exe",
           "C:\\Apps\\KROS Omega\\Omega.exe",  // 32-bit view, quoted location
           "C:\\Apps\\Olymp\\Olymp.exe",       // 64-bit view
           "C:\\Program Files\\ONIX\\ONIX.exe",
           "C:\\Program Files\\Mrp\\MrpKS\\mrpks.exe",
       })
    EXPECT_EQ(countFold(found, want), 1u) << want;
  for (const char* absent : {"C:\\Program Files (x86)\\STORMWARE\\PAMICA\\StwPam.exe", "C:\\Apps\\Other\\Pohoda.exe",
                             "C:\\pohoda_folder\\Pohoda.exe"})
    EXPECT_EQ(countFold(found, absent), 0u) << absent;
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

TEST(DiscoverWin, ChooseProgramFromProgramTxt) {
  if (!discoverLayoutReady()) GTEST_SKIP() << "no program layout in this prefix (tests/wine/prefix_layout.sh)";
  std::vector<std::string> two{"C:\\POHODA_E1\\Pohoda.exe", "C:\\Program Files\\ONIX\\ONIX.exe"};
  // Neither candidate runs in the prefix, so only a valid saved path from the file can settle the
  // choice.
  EXPECT_EQ(chooseProgram(two, savedProgram("C:\\orvik-layout\\program-ok.txt")), "C:\\POHODA_E1\\Pohoda.exe");
  // Stale, not a program, or missing: nothing saved settles it, and nothing
  // of the two runs here.
  for (const char* f : {"program-stale.txt", "program-not-a-program.txt", "missing.txt"})
    EXPECT_EQ(chooseProgram(two, savedProgram(std::string("C:\\orvik-layout\\") + f)), "") << f;
  // With a single candidate, a stale saved choice still yields that candidate.
  EXPECT_EQ(chooseProgram({"C:\\Program Files\\ONIX\\ONIX.exe"}, savedProgram("C:\\orvik-layout\\program-stale.txt")),
            "C:\\Program Files\\ONIX\\ONIX.exe");
}

// Needs no layout: the test binary itself must appear among the session's process images, compared
// in lower case.
TEST(DiscoverWin, SessionImagesSeeThisProcess) {
  auto images = platform::sessionImages();
  ASSERT_TRUE(images) << images.error().message;
  bool self = std::any_of(images->begin(), images->end(),
                          [](const std::string& p) { return text::lower(p).find("orvik_tests.exe") != std::string::npos; });
  EXPECT_TRUE(self);
}

}  // namespace
}  // namespace orvik::programs
