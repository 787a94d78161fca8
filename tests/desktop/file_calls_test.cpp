// The file and document operations on real files: limits, change checks,
// copies that never replace or leave partial files, and the judging of what
// was opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/file_calls.h"
#include "file_fixture.h"
#include "support/test_values.h"

namespace orvik::desk {
namespace {

using testing::HookedFiles;
using testing::Scratch;

// documentFile judges by the extension after the last dot of the final path part. A dot only in a
// folder name, a trailing separator or no extension gives false; case is ignored, and a name that
// is only ".pdf" still counts.
TEST(DocumentFile, ByTheLastExtension) {
  struct Case {
    const char* path;
    bool document;
  } cases[] = {
      {"C:\\docs\\INVOICE.PDF", true}, {"C:\\data.pdf\\readme", false}, {"C:\\x\\archive.tar.gz", false},
      {"C:\\x\\.pdf", true},           {"C:\\x\\scan.Jpeg", true},       {"C:\\x\\data.db", false},
      {"C:\\x\\folder.pdf\\", false},  {"C:/x/a.isdocx", true},          {"C:\\x\\noext", false},
  };
  for (auto& c : cases) EXPECT_EQ(documentFile(c.path), c.document) << c.path;
}

// Each test gets a fresh scratch tree, with bounds taken from it and FileCalls working through
// HookedFiles. Declaration order matters here: bounds is built from s, and calls from hooked and
// bounds, and members initialize in that order.
class FileCallsTest : public ::testing::Test {
 protected:
  Scratch s;
  FileBounds bounds = s.bounds();
  HookedFiles hooked;
  FileCalls calls{hooked, bounds};
};

TEST_F(FileCallsTest, ReadDocumentUpToTwentyMegabytes) {
  // 20 << 20 is 20971520 bytes, exactly the limit; one byte more is refused, and that size is
  // still reported as 20 MB.
  std::string exact = s.put("in/exact.pdf", std::string(20 << 20, 'a'));
  std::string over = s.put("in/over.pdf", std::string((20 << 20) + 1, 'a'));
  auto [data, err] = calls.readDocument(exact);
  EXPECT_FALSE(err) << msg(err);
  EXPECT_EQ(data.value().size(), size_t(20) << 20);
  EXPECT_EQ(msg(std::get<1>(calls.readDocument(over))), "over.pdf has 20 MB, more than 20 MB");
  EXPECT_EQ(msg(std::get<1>(calls.readDocument(s.put("in/data.db", "x")))), "data.db is not a document file");
  std::filesystem::create_directories(s.str("in/folder.pdf"));
  EXPECT_EQ(msg(std::get<1>(calls.readDocument(s.str("in/folder.pdf")))), "folder.pdf is not a file");
  // A missing file shows up as the error's not_exist flag rather than as a particular message.
  EXPECT_TRUE(std::get<1>(calls.readDocument(s.str("in/missing.pdf")))->not_exist);
}

TEST_F(FileCallsTest, ReadDocumentOfAFileAppendedToMeanwhile) {
  std::string path = s.put("in/growing.csv", std::string(300000, 'x'));
  bool once = false;
  // Appends a line during the first read only, so the size at the end of the read differs from the
  // size at the start.
  hooked.onRead = [&] {
    if (once) return;
    once = true;
    std::ofstream(path, std::ios::binary | std::ios::app) << "one more line\n";
  };
  auto [data, err] = calls.readDocument(path);
  EXPECT_EQ(msg(err), "growing.csv changed while it was read: read it again when it is finished");
  EXPECT_FALSE(data.present());
}

TEST_F(FileCallsTest, CopyDocumentKeepsTheTimeAndNeverReplaces) {
  std::string src = s.put("out/invoice.pdf", "%PDF-1.4 invoice");
  // The source is set 30 hours back so that a preserved time can be told apart from the time of
  // the copy.
  auto when = std::filesystem::last_write_time(src) - std::chrono::hours(30);
  std::filesystem::last_write_time(src, when);
  auto [info, err] = calls.copyDocument(src, s.str("in"));
  ASSERT_FALSE(err) << msg(err);
  EXPECT_EQ(info.name, "invoice.pdf");
  EXPECT_EQ(info.size, 16);
  EXPECT_FALSE(info.dir);
  EXPECT_EQ(s.get("in/invoice.pdf"), "%PDF-1.4 invoice");
  EXPECT_EQ(std::filesystem::last_write_time(s.str("in/invoice.pdf")), when);
  EXPECT_EQ(s.count("in"), 1u);  // no temporary file left

  // Present already: both files stay as they are.
  s.put("out/invoice.pdf", "a newer invoice");
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(src, s.str("in")))), "invoice.pdf is there already");
  EXPECT_EQ(s.get("in/invoice.pdf"), "%PDF-1.4 invoice");
  EXPECT_EQ(s.get("out/invoice.pdf"), "a newer invoice");

  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(src, s.str("in/nowhere")))),
            "the folder " + winpath::clean(s.str("in/nowhere")) + " is not there");
  // Copying a file from in into out crosses the bounds and fails with a policy error.
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(s.put("in/a.pdf", "x"), s.str("out")))), "policy: not there");
}

TEST_F(FileCallsTest, FailedCopiesLeaveNothingBehind) {
  std::string src = s.put("out/scan.png", std::string(3 << 20, 'p'));
  int writes = 0;
  // Only the second write fails, so the copy breaks off after part of the data was written. The
  // count of 0 shows the partial file was removed.
  hooked.failWrite = [&] { return ++writes == 2; };
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(src, s.str("in")))), "write: the disk is full");
  EXPECT_EQ(s.count("in"), 0u);

  hooked.failWrite = nullptr;
  // Every rename fails, so all data is written but never moved into place.
  hooked.failRename = [] { return true; };
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(src, s.str("in")))), "rename: refused for the test");
  EXPECT_EQ(s.count("in"), 0u);

  // A source that grows while it is copied.
  hooked.failRename = nullptr;
  bool once = false;
  hooked.onRead = [&] {
    if (!once) std::ofstream(src, std::ios::binary | std::ios::app) << "more";
    once = true;
  };
  EXPECT_EQ(msg(std::get<1>(calls.copyDocument(src, s.str("in")))),
            "scan.png changed while it was copied (3145732 bytes, before 3145728): try again");
  EXPECT_EQ(s.count("in"), 0u);
}

TEST_F(FileCallsTest, FolderFilesGivesRegularFilesUpToTwentyThousand) {
  s.put("in/b.pdf", "bb");
  s.put("in/a.xml", "a");
  // A folder is left out even when its name looks like a document, so only the two regular files
  // come back, sorted by name.
  std::filesystem::create_directories(s.str("in/sub.pdf"));
  auto [files, err] = calls.folderFiles(s.str("in"));
  EXPECT_FALSE(err) << msg(err);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a.xml");
  EXPECT_EQ(files[1].size, 2);

  // The two real files plus 19998 injected entries make exactly 20000, which is allowed; 19999
  // makes 20001, which is refused.
  int extra = 19998;
  hooked.onEntries = [&](std::vector<platform::HandleFacts>& e) {
    for (int i = 0; i < extra; ++i) e.push_back({"f" + std::to_string(i), 1, false, false, true, 0});
  };
  EXPECT_EQ(std::get<0>(calls.folderFiles(s.str("in"))).size(), 20000u);
  extra = 19999;
  EXPECT_EQ(msg(std::get<1>(calls.folderFiles(s.str("in")))), s.str("in") + " holds more than 20000 files");
}

TEST_F(FileCallsTest, SameFileByBlocks) {
  std::string a = s.put("in/a.pdf", ""), b = s.put("in/b.pdf", "");
  auto [same, err] = calls.sameFile(a, b);
  EXPECT_TRUE(same);
  EXPECT_FALSE(err);
  std::string big(150000, 'z');
  a = s.put("in/a.pdf", big);
  b = s.put("in/b.pdf", big);
  EXPECT_TRUE(std::get<0>(calls.sameFile(a, b)));
  // Byte 70000 lies in the block that starts at 65536, so the first block still matches.
  big[70000] = 'y';  // in the second 64 KiB block
  b = s.put("in/b.pdf", big);
  EXPECT_FALSE(std::get<0>(calls.sameFile(a, b)));
  // Cut to 65536 bytes, b matches a's first block but differs in length.
  b = s.put("in/b.pdf", big.substr(0, 65536));
  EXPECT_FALSE(std::get<0>(calls.sameFile(a, b)));
  // A missing second file gives an error with not_exist set rather than "not the same".
  EXPECT_TRUE(std::get<1>(calls.sameFile(a, s.str("in/missing.pdf")))->not_exist);
}

TEST_F(FileCallsTest, FileTailAndReadFileBounds) {
  std::string log = s.put("in/app.log", "line one\nline two\n");
  // "line one\n" is 9 bytes, so the last 9 bytes of the 18-byte file are exactly the second line.
  EXPECT_EQ(std::get<0>(calls.fileTail(log, 9)).value(), "line two\n");
  EXPECT_EQ(std::get<0>(calls.fileTail(log, 1000)).value(), "line one\nline two\n");
  // A negative count yields an empty but present value and no error.
  auto [none, noErr] = calls.fileTail(log, -5);
  EXPECT_TRUE(none.present() && none.value().empty());
  EXPECT_FALSE(noErr);

  std::string huge = s.put("in/huge.bin", "");
  // One byte over 64 MiB, made by resizing rather than writing data.
  std::filesystem::resize_file(huge, (64 << 20) + 1);  // sparse
  EXPECT_EQ(msg(std::get<1>(calls.readFile(huge))), "huge.bin has 64 MB, more than 64 MB");
  // fileTail clamps to the 64 MiB limit instead of failing, even when asked for the largest int.
  EXPECT_EQ(std::get<0>(calls.fileTail(huge, 2147483647)).value().size(), size_t(64) << 20);
  EXPECT_EQ(std::get<0>(calls.readFile(log)).value(), "line one\nline two\n");
}

TEST_F(FileCallsTest, WriteFileKeepsTheOldContentOnFailure) {
  std::string path = s.str("in/settings.xml");
  EXPECT_FALSE(calls.writeFile(path, Bytes("first")));
  EXPECT_FALSE(calls.writeFile(path, Bytes("second")));
  EXPECT_EQ(s.get("in/settings.xml"), "second");
  hooked.failWrite = [] { return true; };
  EXPECT_EQ(msg(calls.writeFile(path, Bytes("third"))), "write: the disk is full");
  EXPECT_EQ(s.get("in/settings.xml"), "second");
  // A single entry shows that no temporary file remains beside settings.xml.
  EXPECT_EQ(s.count("in"), 1u);
  hooked.failWrite = nullptr;
  EXPECT_EQ(msg(calls.writeFile(s.str("out/x.txt"), Bytes("x"))), "policy: WriteFile: only in the app's folder");
  EXPECT_FALSE(s.exists("out/x.txt"));
}

TEST_F(FileCallsTest, FoldersMadeAndRemoved) {
  EXPECT_FALSE(calls.mkdirAll(s.str("in/a/b/c")));
  EXPECT_FALSE(calls.mkdirAll(s.str("in/a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(s.str("in/a/b/c")));
  EXPECT_EQ(msg(calls.mkdirAll(s.str("out/a"))), "policy: MkdirAll: only in the app's folder");
  EXPECT_FALSE(s.exists("out/a"));
  // remove refuses b while c is still inside it; removing the empty c then works.
  EXPECT_TRUE(calls.remove(s.str("in/a/b")));  // not empty
  EXPECT_FALSE(calls.remove(s.str("in/a/b/c")));
  EXPECT_FALSE(s.exists("in/a/b/c"));
  s.put("out/keep.txt", "k");
  EXPECT_EQ(msg(calls.remove(s.str("out/keep.txt"))), "policy: Remove: only in the app's folder");
  EXPECT_TRUE(s.exists("out/keep.txt"));
}

TEST_F(FileCallsTest, ListingsAndFacts) {
  s.put("in/b.txt", "bb");
  s.put("in/a.txt", "a");
  s.put("in/c.log", "c");
  std::filesystem::create_directories(s.str("in/sub"));
  s.put("in/sub/d.txt", "d");
  auto [dir, dirErr] = calls.readDir(s.str("in"));
  ASSERT_FALSE(dirErr) << msg(dirErr);
  // readDir lists files and folders together, sorted by name, so sub comes last at index 3.
  ASSERT_EQ(dir.size(), 4u);
  EXPECT_EQ(dir[0].name, "a.txt");
  EXPECT_EQ(dir[1].size, 2);
  EXPECT_TRUE(dir[3].dir);

  // Matching ignores case: *.TXT finds a.txt and b.txt but not c.log, and the full paths come back
  // sorted.
  auto [names, globErr] = calls.glob(winpath::join(s.str("in"), "*.TXT"));
  EXPECT_FALSE(globErr);
  EXPECT_EQ(names, (std::vector<std::string>{winpath::join(s.str("in"), "a.txt"), winpath::join(s.str("in"), "b.txt")}));
  // Wildcards work in folder parts too: s?b matches sub.
  auto [deep, deepErr] = calls.glob(winpath::join(s.str("in"), "s?b\\*.txt"));
  EXPECT_EQ(deep, (std::vector<std::string>{winpath::join(s.str("in"), "sub\\d.txt")}));
  // An unclosed [ is rejected as a pattern syntax error.
  EXPECT_EQ(msg(std::get<1>(calls.glob(winpath::join(s.str("in"), "[a.txt")))), "syntax error in pattern");
  // A pattern outside the program's folders yields an empty list.
  EXPECT_TRUE(std::get<0>(calls.glob(winpath::join(s.str("out"), "*"))).empty());

  auto [info, statErr] = calls.stat(s.str("in/b.txt"));
  EXPECT_EQ(info.name, "b.txt");
  EXPECT_EQ(info.size, 2);
  // stat outside the allowed folders fails by policy, and the message names the full path.
  EXPECT_EQ(msg(std::get<1>(calls.stat(s.put("out/z.txt", "z")))),
            "policy: Stat: " + s.str("out/z.txt") + " is outside the program's folders");
  EXPECT_TRUE(std::get<1>(calls.readFile(s.str("in/none.txt")))->not_exist);
}

}  // namespace
}  // namespace orvik::desk
