#include "programs/discover.h"

#include <gtest/gtest.h>

#include <map>

#include "programs/fake_files.h"
#include "programs/products.h"

namespace orvik::programs {
namespace {

using orvik::testing::FakeFiles;

class DiscoverTest : public ::testing::Test {
 protected:
  DiscoverTest() {
    computer.files = &files;
    computer.uninstallEntries = [this] { return entries; };
    computer.sessionImages = [this]() -> Result<std::vector<std::string>> {
      if (!processesReadable) return fail("access denied");
      return images;
    };
    computer.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  FakeFiles files;
  Computer computer;
  std::vector<platform::UninstallEntry> entries;
  std::vector<std::string> images;
  bool processesReadable = true;
  std::map<std::string, std::string> env{{"ProgramFiles", "C:\\Program Files"},
                                         {"ProgramFiles(x86)", "C:\\Program Files (x86)"}};
};

TEST_F(DiscoverTest, FindsEachProgramOnceSorted) {
  files.addFile("C:\\POHODA_E1\\Pohoda.exe");
  files.addFile("C:\\Program Files (x86)\\STORMWARE\\POHODA SK E1\\POHODA.EXE");
  files.addFile("C:\\Program Files (x86)\\STORMWARE\\PAMICA\\Pamica.exe");
  files.addFile("C:\\Program Files (x86)\\STORMWARE\\PAMICA\\StwPam.exe");
  files.addFile("C:\\Program Files\\STORMWARE\\PAMICA SK\\StwPam.exe");
  files.addFile("C:\\Program Files\\ONIX\\ONIX.exe");
  files.addFile("C:\\Program Files\\Mrp\\2024\\MrpKS\\mrpks.exe");
  files.addFile("C:\\Program Files (x86)\\Mrp\\MrpKS\\mrpks.exe");
  files.addDir("C:\\pohoda_folder\\Pohoda.exe");  // a folder, not a program
  files.addFile("C:\\Apps\\KROS Omega\\Omega.exe");
  files.addFile("C:\\Apps\\Olymp\\Olymp.exe");
  files.addFile("C:\\Apps\\Other\\Pohoda.exe");
  entries = {
      {"KROS Omega 2024", "\"C:\\Apps\\KROS Omega\""},
      {"Olymp", "C:\\Apps\\Olymp\\"},
      {"POHODA E1", "C:\\POHODA_E1"},  // found by pattern already
      {"Some tool", "C:\\Apps\\Other"},  // no maker word
      {"POHODA without place", ""},
      {"POHODA relative", "POHODA_E1"},
  };
  std::vector<std::string> want{
      "C:\\Apps\\KROS Omega\\Omega.exe",
      "C:\\Apps\\Olymp\\Olymp.exe",
      "C:\\POHODA_E1\\Pohoda.exe",
      "C:\\Program Files (x86)\\Mrp\\MrpKS\\mrpks.exe",
      "C:\\Program Files (x86)\\STORMWARE\\PAMICA\\Pamica.exe",
      "C:\\Program Files (x86)\\STORMWARE\\POHODA SK E1\\Pohoda.exe",
      "C:\\Program Files\\Mrp\\2024\\MrpKS\\mrpks.exe",
      "C:\\Program Files\\ONIX\\ONIX.exe",
      "C:\\Program Files\\STORMWARE\\PAMICA SK\\StwPam.exe",
  };
  EXPECT_EQ(discover(computer), want);
}

TEST_F(DiscoverTest, MappedDrivesAndUnlistableFolders) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("\\\\srv\\apps\\POHODA\\Pohoda.exe");
  files.mapDrive("P:", "\\\\srv\\apps");
  files.unlistable("C:\\Program Files");
  entries = {{"STORMWARE POHODA", "P:\\POHODA"}};
  EXPECT_EQ(discover(computer),
            (std::vector<std::string>{"C:\\POHODA\\Pohoda.exe", "\\\\srv\\apps\\POHODA\\Pohoda.exe"}));
}

TEST_F(DiscoverTest, GlobFold) {
  files.addFile("C:\\Program Files\\KROS\\Omega 2024\\Omega.exe");
  files.addFile("C:\\program files (x86)\\kros\\omega\\omega.exe");
  auto got = globFold("C:\\Program Files*\\KROS\\Omega*\\Omega.exe", files);
  std::sort(got.begin(), got.end());
  // Elements without wildcards are joined as written; those with them take
  // the names as they are on disk.
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\Program Files\\KROS\\Omega 2024\\Omega.exe",
                                           "C:\\program files (x86)\\KROS\\omega\\Omega.exe"}));
  EXPECT_TRUE(globFold("C:\\[\\x.exe", files).empty());
  EXPECT_EQ(globFold("C:\\nothing\\x.exe", files), std::vector<std::string>{"C:\\nothing\\x.exe"});
}

TEST_F(DiscoverTest, ChooseProgram) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("C:\\PAMICA\\Pamica.exe");
  std::vector<std::string> two{"C:\\PAMICA\\Pamica.exe", "C:\\POHODA\\Pohoda.exe"};

  // The saved choice wins while it exists.
  EXPECT_EQ(chooseProgram(two, "C:\\PAMICA\\Pamica.exe", computer), "C:\\PAMICA\\Pamica.exe");
  // A stale saved choice is passed over: one found, or the one running.
  EXPECT_EQ(chooseProgram({"C:\\POHODA\\Pohoda.exe"}, "C:\\Gone\\Pohoda.exe", computer), "C:\\POHODA\\Pohoda.exe");
  images = {"C:\\Windows\\explorer.exe", "c:\\pohoda\\StwPh.exe"};
  EXPECT_EQ(chooseProgram(two, "C:\\Gone\\Pohoda.exe", computer), "C:\\POHODA\\Pohoda.exe");
  // Two running, none running, or no process list: no choice.
  images.push_back("C:\\PAMICA\\StwPam.exe");
  EXPECT_EQ(chooseProgram(two, "", computer), "");
  images = {"C:\\POHODA\\notepad.exe"};
  EXPECT_EQ(chooseProgram(two, "", computer), "");
  processesReadable = false;
  EXPECT_EQ(chooseProgram(two, "", computer), "");
  // A saved file that is not a program, or a relative one, is not taken.
  files.addFile("C:\\POHODA\\notes.txt");
  EXPECT_EQ(chooseProgram(two, "C:\\POHODA\\notes.txt", computer), "");
  EXPECT_EQ(chooseProgram(two, "Pohoda.exe", computer), "");
  // A Flexi target only when it was found exactly so.
  std::vector<std::string> withFlexi{"C:\\POHODA\\Pohoda.exe", "flexi:https://f.example/c/a"};
  EXPECT_EQ(chooseProgram(withFlexi, "flexi:https://f.example/c/a", computer), "flexi:https://f.example/c/a");
  EXPECT_EQ(chooseProgram(withFlexi, "flexi:https://F.example/c/a", computer), "");
  // A saved program on a mapped drive comes back in its UNC form.
  files.addFile("\\\\srv\\apps\\POHODA\\Pohoda.exe");
  files.mapDrive("P:", "\\\\srv\\apps");
  EXPECT_EQ(chooseProgram(two, "P:\\POHODA\\Pohoda.exe", computer), "\\\\srv\\apps\\POHODA\\Pohoda.exe");
}

// A program written into the agent's work folder never becomes the chosen
// one, however the saved choice names it; one the user picked elsewhere does.
TEST_F(DiscoverTest, NoProgramIsChosenFromTheAgentsOwnFolder) {
  const std::string data = "C:\\Users\\eva\\AppData\\Local\\Palvendo";
  computer.dataFolder = data;
  files.addFile(data + "\\work\\Pohoda.exe");
  files.addFile("D:\\Tools\\Pohoda.exe");
  files.addLink("D:\\Link\\Pohoda.exe", data + "\\work\\Pohoda.exe", false);
  files.addFile("C:\\POHODA\\Pohoda.exe");
  std::vector<std::string> two{"C:\\PAMICA\\Pamica.exe", "C:\\POHODA\\Pohoda.exe"};
  for (std::string saved : {data + "\\work\\Pohoda.exe", data + "\\WORK\\.\\Pohoda.exe",
                            std::string("D:\\Link\\Pohoda.exe"), std::string("D:\\Tools\\..\\Tools\\Pohoda.exe")}) {
    EXPECT_EQ(chooseProgram(two, saved, computer), "") << saved;
    std::vector<std::string> found = two;
    EXPECT_EQ(settleProgram(found, saved, "", computer), "") << saved;
  }
  EXPECT_EQ(chooseProgram(two, "D:\\Tools\\Pohoda.exe", computer), "D:\\Tools\\Pohoda.exe");
  EXPECT_FALSE(programPlaceAllowed(data + "\\work\\Pohoda.exe", data));
  EXPECT_TRUE(programPlaceAllowed("flexi:https://f.example/c/a", data));
  EXPECT_TRUE(programPlaceAllowed("C:\\Users\\eva\\AppData\\Local\\Palvendo2\\Pohoda.exe", data));
}

TEST_F(DiscoverTest, Runs) {
  images = {"C:\\POHODA\\StwPh.exe", "C:\\Other\\Pohoda.exe"};
  EXPECT_TRUE(runs("c:/pohoda/Pohoda.exe", computer));
  EXPECT_FALSE(runs("C:\\POHODA_SK\\Pohoda.exe", computer));
  images = {"C:\\KROS\\mrpks.exe"};
  EXPECT_FALSE(runs("C:\\KROS\\mrpks.exe", computer));  // not among the program processes
}

}  // namespace
}  // namespace orvik::programs

namespace orvik::programs {
namespace {

TEST_F(DiscoverTest, SettleProgram) {
  files.addFile("C:\\POHODA\\Pohoda.exe");
  files.addFile("C:\\ONIX\\ONIX.exe");
  files.mapDrive("P:", "\\\\srv\\apps");
  std::vector<std::string> found{"C:\\POHODA\\Pohoda.exe"};
  // The exe option wins and joins the list, in its UNC form.
  EXPECT_EQ(settleProgram(found, "P:\\KROS\\Olymp.exe", "C:\\ONIX\\ONIX.exe", computer), "\\\\srv\\apps\\KROS\\Olymp.exe");
  EXPECT_EQ(found, (std::vector<std::string>{"C:\\POHODA\\Pohoda.exe", "\\\\srv\\apps\\KROS\\Olymp.exe"}));
  // Without it the saved choice; a target already found is not added twice.
  found = {"C:\\POHODA\\Pohoda.exe"};
  EXPECT_EQ(settleProgram(found, "", "C:\\ONIX\\ONIX.exe", computer), "C:\\ONIX\\ONIX.exe");
  EXPECT_EQ(settleProgram(found, "c:\\onix\\onix.exe", "", computer), "c:\\onix\\onix.exe");
  EXPECT_EQ(found.size(), 2u);
  // Nothing saved: the only program found.
  found = {"C:\\POHODA\\Pohoda.exe"};
  EXPECT_EQ(settleProgram(found, "", "", computer), "C:\\POHODA\\Pohoda.exe");
  found.clear();
  EXPECT_EQ(settleProgram(found, "", "", computer), "");
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace orvik::programs
