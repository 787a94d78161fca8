// FolderFiles on 20000 and 20001 real files (Linux creates them in a second;
// Wine takes minutes, so its build counts made-up entries instead).
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/file_calls.h"
#include "file_fixture.h"

namespace orvik::desk {
namespace {

TEST(FolderFilesReal, TwentyThousandFilesAndOneMore) {
  testing::Scratch s;
  FileBounds bounds = s.bounds();
  FileCalls calls(platform::systemFileHandles(), bounds);
  for (int i = 0; i < 20000; ++i) std::ofstream(s.str("in/f" + std::to_string(i) + ".txt"));
  auto [files, err] = calls.folderFiles(s.str("in"));
  EXPECT_FALSE(err);
  EXPECT_EQ(files.size(), 20000u);
  EXPECT_EQ(files.front().name, "f0.txt");
  std::ofstream(s.str("in/one-more.txt"));
  auto [none, over] = calls.folderFiles(s.str("in"));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->message, s.str("in") + " holds more than 20000 files");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace orvik::desk
