// Documents behind links that lead to a server. A link whose target is a
// network path is refused before it is followed (Linux has no shares: a
// target written "//server/..." or "\\server\..." stands for one, and a
// real folder named like a share lies where Linux would follow it), and a
// document whose final path is on a server the program does not use is
// refused by the real guard for each of the four document calls.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "desktop/file_calls.h"
#include "desktop/guarded_files.h"
#include "file_fixture.h"
#include "policy/guard.h"
#include "support/test_values.h"

namespace orvik::desk {
namespace {

using ::testing::HasSubstr;
using testing::HookedFiles;
using testing::Scratch;

TEST(NetworkLinks, ALinkToANetworkPathIsNotFollowed) {
  Scratch s;
  // Linux reads "\\fileserver\share" as one name beside the link: a folder
  // of that name makes a followed link succeed.
  std::filesystem::path share = std::filesystem::path(s.str("in")) / "\\\\fileserver\\share";
  std::filesystem::create_directories(share);
  std::ofstream(share / "a.pdf") << "on the share";
  std::ofstream(share / "notes.txt") << "on the share";
  std::filesystem::create_symlink("\\\\fileserver\\share/a.pdf", s.str("in/net.pdf"));
  std::filesystem::create_directory_symlink("\\\\fileserver\\share", s.str("in/net"));
  std::filesystem::create_symlink("//fileserver/share/a.pdf", s.str("in/unc.pdf"));
  std::filesystem::create_symlink("net.pdf", s.str("in/hop.pdf"));
  std::filesystem::create_directory_symlink("net", s.str("in/hop"));
  std::ifstream followed(s.str("in/net.pdf"));
  ASSERT_EQ(std::string(std::istreambuf_iterator<char>(followed), {}), "on the share");

  auto& fs = platform::systemFileHandles();
  const std::string netLink = s.str("in") + "/net";
  auto refused = fs.open(s.str("in/net/notes.txt"), platform::OpenFor::read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "open " + s.str("in/net/notes.txt") + ": the link " + netLink +
                                         " leads to the network path \\\\fileserver\\share, which is not followed");
  for (const char* rel : {"in/net.pdf", "in/unc.pdf", "in/hop.pdf", "in/net/notes.txt", "in/hop/notes.txt"}) {
    for (auto how : {platform::OpenFor::read, platform::OpenFor::facts, platform::OpenFor::folder}) {
      auto f = fs.open(s.str(rel), how);
      ASSERT_FALSE(f) << rel;
      EXPECT_THAT(f.error().message, HasSubstr("leads to the network path")) << rel;
    }
  }
  // The link itself may be looked at and removed: it is not followed then.
  EXPECT_TRUE(fs.linkFacts(s.str("in/net.pdf")));
  EXPECT_TRUE(fs.open(s.str("in/unc.pdf"), platform::OpenFor::removal));
  EXPECT_THAT(fs.linkFacts(s.str("in/net/notes.txt")).error().message, HasSubstr("leads to the network path"));
  EXPECT_THAT(fs.createNew(s.str("in/net/new.txt")).error().message, HasSubstr("leads to the network path"));
  EXPECT_THAT(fs.makeFolder(s.str("in/net/new")).error().message, HasSubstr("leads to the network path"));
  EXPECT_FALSE(std::filesystem::exists(share / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(share / "new"));

  // The document calls meet the refusal as their error.
  FileBounds bounds = s.bounds();
  FileCalls calls(fs, bounds);
  EXPECT_THAT(msg(std::get<1>(calls.readDocument(s.str("in/net.pdf")))), HasSubstr("leads to the network path"));
  EXPECT_THAT(msg(std::get<1>(calls.sameFile(s.str("in/unc.pdf"), s.str("in/hop.pdf")))),
              HasSubstr("leads to the network path"));
  EXPECT_THAT(msg(std::get<1>(calls.folderFiles(s.str("in/hop")))), HasSubstr("leads to the network path"));
  EXPECT_THAT(msg(std::get<1>(calls.copyDocument(s.str("in/hop.pdf"), s.str("out")))),
              HasSubstr("leads to the network path"));
  EXPECT_EQ(s.count("out"), 0u);
}

// A share stands where Linux cannot mount one: the final paths of what lies
// in "in/share" read as \\fileserver\docs.
class OnAnUnknownServer : public ::testing::Test {
 protected:
  void SetUp() override {
    s.put("in/share/inv.pdf", "invoice");
    s.put("in/docs/local.pdf", "invoice");
    std::filesystem::create_symlink("../share/inv.pdf", s.str("in/docs/inv.pdf"));
    std::filesystem::create_directory_symlink("share", s.str("in/folder"));
    std::string share = testing::finalOf(s.str("in/share"));
    hooked.onFinalPath = [share](const std::string& p) {
      if (!winpath::under(p, share)) return p;
      return "\\\\fileserver\\docs" + p.substr(share.size());
    };
    guard.approve(s.str("in/Pohoda.exe"));
  }

  Scratch s;
  HookedFiles hooked;
  policy::Guard guard{s.str("agent/work")};
  FileBounds bounds = guardedFiles(guard);
  FileCalls calls{hooked, bounds};
};

TEST_F(OnAnUnknownServer, EachDocumentCallRefusesWhatItOpened) {
  const std::string away = " is not on this computer or a server it uses for the program";
  const std::string inv = "\\\\fileserver\\docs/inv.pdf";
  EXPECT_EQ(msg(std::get<1>(calls.readDocument(s.str("in/docs/inv.pdf")))), "policy: ReadDocument: " + inv + away);
  EXPECT_EQ(msg(std::get<1>(calls.sameFile(s.str("in/docs/local.pdf"), s.str("in/docs/inv.pdf")))),
            "policy: SameFile: " + inv + away);
  EXPECT_EQ(msg(std::get<1>(calls.folderFiles(s.str("in/folder")))),
            "policy: FolderFiles: \\\\fileserver\\docs" + away);
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(s.str("in/docs/inv.pdf"), s.str("out")))),
            "policy: CopyDocument: " + inv + away);
  EXPECT_EQ(s.count("out"), 0u);

  // The same calls on what lies on this computer.
  EXPECT_EQ(std::get<0>(calls.readDocument(s.str("in/docs/local.pdf"))).value(), "invoice");
  EXPECT_EQ(std::get<0>(calls.sameFile(s.str("in/docs/local.pdf"), s.str("in/docs/local.pdf"))), true);
  EXPECT_EQ(std::get<0>(calls.folderFiles(s.str("in/docs"))).size(), 1u);
  EXPECT_FALSE(std::get<1>(calls.copyDocument(s.str("in/docs/local.pdf"), s.str("out"))));
  EXPECT_EQ(s.get("out/local.pdf"), "invoice");
}

TEST(OpenedFileRules, UnsetRulesRefuse) {
  Scratch s;
  FileBounds bounds = s.bounds();
  bounds.opened = nullptr;
  FileCalls calls(platform::systemFileHandles(), bounds);
  std::string doc = s.put("in/a.pdf", "a");
  const std::string unset = "policy: the rules for opened files are not set";
  EXPECT_EQ(msg(std::get<1>(calls.readDocument(doc))), unset);
  EXPECT_EQ(msg(std::get<1>(calls.sameFile(doc, doc))), unset);
  EXPECT_EQ(msg(std::get<1>(calls.folderFiles(s.str("in")))), unset);
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(doc, s.str("out")))), unset);
}

}  // namespace
}  // namespace orvik::desk
