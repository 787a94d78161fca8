// Links on Linux stand in for Windows links and junctions: the operations
// judge what they opened, wherever the path as given seemed to point.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/file_calls.h"
#include "file_fixture.h"
#include "support/test_values.h"

namespace orvik::desk {
namespace {

using testing::Scratch;

TEST(FileLinks, LinksLeadingOutAreJudgedWhereTheyLead) {
  Scratch s;
  FileBounds bounds = s.bounds();
  FileCalls calls(platform::systemFileHandles(), bounds);
  s.put("in/data.db", "program data");
  s.put("out/secret.txt", "SECRET");
  std::filesystem::create_symlink("data.db", s.str("in/x.pdf"));
  std::filesystem::create_directory_symlink("../out", s.str("in/up"));
  std::filesystem::create_symlink("../out/secret.txt", s.str("in/report.txt"));

  EXPECT_EQ(msg(std::get<1>(calls.readDocument(s.str("in/x.pdf")))), "x.pdf leads to data.db, not a document file");
  EXPECT_EQ(msg(std::get<1>(calls.sameFile(s.str("in/x.pdf"), s.str("in/x.pdf")))),
            "x.pdf leads to data.db, not a document file");
  EXPECT_EQ(msg(std::get<1>(calls.readFile(s.str("in/report.txt")))),
            "policy: ReadFile: " + s.str("in/report.txt") + " is outside the program's folders");
  EXPECT_EQ(msg(std::get<1>(calls.fileTail(s.str("in/up/secret.txt"), 3))),
            "policy: FileTail: " + s.str("in/up/secret.txt") + " is outside the program's folders");
  EXPECT_EQ(msg(calls.writeFile(s.str("in/up/planted.txt"), Bytes("x"))), "policy: WriteFile: only in the app's folder");
  EXPECT_EQ(msg(calls.mkdirAll(s.str("in/up/a/b"))), "policy: MkdirAll: only in the app's folder");
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(s.put("out/a.pdf", "a"), s.str("in/up")))), "policy: not there");
  EXPECT_TRUE(std::get<0>(calls.glob(winpath::join(s.str("in/up"), "*"))).empty());
  EXPECT_EQ(s.count("out"), 2u);
  EXPECT_EQ(s.get("out/secret.txt"), "SECRET");

  // Removing a link removes the link, not what it leads to.
  EXPECT_FALSE(calls.remove(s.str("in/report.txt")));
  EXPECT_EQ(s.get("out/secret.txt"), "SECRET");
}

}  // namespace
}  // namespace orvik::desk
