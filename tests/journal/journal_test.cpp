// The journal's lines and files: what a line keeps, how the file grows,
// rotates and survives a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "identity/temp_dir.h"
#include "journal/journal.h"

namespace orvik::journal {
namespace {

// Returns an empty string when the file cannot be opened.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills every field with fixed values. The default time formats as shown in the exact-line check
// of ReadsBackWhatItWrote.
Entry sample(std::string name, std::int64_t at = 1'765'860'601'123) {
  Entry e;
  e.atMs = at;
  e.kind = kCall;
  e.program = "pohoda";
  e.name = std::move(name);
  e.target = "window 0x1A2B";
  e.outcome = kRan;
  e.micros = 42;
  return e;
}

// Each entry must survive formatLine followed by parseLine unchanged. The cases include a
// non-ASCII path, an empty program, a time of zero and a time before zero.
TEST(JournalLine, ReadsBackWhatItWrote) {
  Entry refused = sample("ReadFile");
  refused.target = "C:\\Účtovníctvo\\2026\\faktúry.xml";
  refused.outcome = kRefused;
  refused.detail = "policy: ReadFile: the file lies outside the program's folders";
  Entry job = sample("GET");
  job.kind = kFlexi;
  job.program = "";
  job.target = "/c/firma/faktura-vydana";
  job.detail = "200";
  Entry early = sample("Info", 0);  // 1970, and a time before it
  // -1500 ms is one and a half seconds before the epoch, which exercises negative times in the
  // formatter.
  Entry before = sample("Info", -1500);
  for (const Entry& e : {sample("Info"), refused, job, early, before}) {
    std::string line = formatLine(e);
    ASSERT_EQ(line.back(), '\n');
    // parseLine takes a line without its trailing newline, so the newline is cut off first.
    auto back = parseLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(*back, e) << line;
  }
  // The line holds eight tab-separated fields: UTC time with milliseconds, kind, program, name,
  // target, outcome, detail (empty here) and micros.
  EXPECT_EQ(formatLine(sample("Info")), "2025-12-16T04:50:01.123Z\tcall\tpohoda\tInfo\twindow 0x1A2B\tran\t\t42\n");
}

TEST(JournalLine, AFieldNeverBreaksTheLine) {
  Entry e = sample("Info");
  e.target = "a\tb\nc\rd";
  e.detail = std::string(1000, 'x') + "\xC5\xA1";  // past the bound, with a two-byte letter at the cut
  std::string line = formatLine(e);
  // Exactly one newline and seven tabs means the field count stays eight. Tabs, CR and LF inside a
  // field therefore have to become spaces, which the target check below confirms.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7);
  auto back = parseLine(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, "a b c d");
  // The detail is cut to at most 400 bytes. The lead byte of the two-byte letter must be gone too,
  // so the cut never leaves half a letter.
  EXPECT_LE(back->detail.size(), 400u);
  EXPECT_EQ(back->detail.find('\xC5'), std::string::npos);
}

TEST(JournalLine, WhatIsNotARecordIsLeftOut) {
  std::string good = formatLine(sample("Info"));
  std::string whole = good.substr(0, good.size() - 1);
  // Rejected forms are: empty; one field short (cut, trailing tab); one field too many; month 13;
  // no tabs; the unknown outcome "maybe"; and an empty kind.
  for (std::string bad : std::vector<std::string>{
           std::string(), whole.substr(0, whole.size() - 3) + "\t", whole + "\textra",
           "2025-13-16T04:50:01.123Z\tcall\t\tInfo\t\tran\t\t1", "garbage",
           "2025-12-16T04:50:01.123Z\tcall\t\tInfo\t\tmaybe\t\t1", "2025-12-16T04:50:01.123Z\t\t\tInfo\t\tran\t\t1"})
    EXPECT_FALSE(parseLine(bad)) << bad;
  // A crash cuts the last line anywhere: even where the rest would read.
  std::string text = good + formatLine(sample("Post")) + good.substr(0, good.size() - 2);
  // The third piece lacks its newline and its last digit, so it would read as micros 4. It is
  // still dropped, because only lines ending in a newline count.
  auto lines = parseJournal(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].name, "Post");
  // A bad line in the middle is skipped alone; the lines after it are still read.
  EXPECT_EQ(parseJournal(good + "not a line\n" + good).size(), 2u);
}

TEST(JournalLine, ErrorTextsBecomeWords) {
  struct Case {
    const char* error;
    const char* word;
  } cases[] = {
      {"outcome_unknown: the program did not end in 5 minutes and was stopped", "outcome_unknown"},
      {"connection_changed: the MRP-K/S connection was changed", "connection_changed"},
      {"not started: the program is busy", "not started"},
      {"no_connection", "no_connection"},
      {"the XML response holds 'Heslo-7x!'", "error"},
      {"outcome_unknownish: the run", "error"},
      {"no connection", "error"},
      {"", "error"},
  };
  // The expected words: a known word either alone or followed by ':' keeps that word, while
  // anything else, including near misses such as "outcome_unknownish" or "no connection", becomes
  // "error". Free text such as an XML response never reaches the journal.
  for (const Case& c : cases) EXPECT_EQ(errorWord(c.error), c.word) << c.error;
  // pathOnly cuts at '?' or '#', so query values and fragments are dropped.
  EXPECT_EQ(pathOnly("/c/firma/faktura-vydana.json?detail=full&auth=Tajne"), "/c/firma/faktura-vydana.json");
  EXPECT_EQ(pathOnly("/api/x#frag"), "/api/x");
}

// The second Journal on the same folder appends to the first run's lines. setProgram fills in only
// entries whose program is empty. On POSIX the file is readable and writable by the owner alone
// (0600).
TEST(JournalFile, AppendsAcrossRunsOwnerOnly) {
  testing::TempDir dir;
  {
    Journal j(dir.str());
    j.setProgram("mrp");
    j.add(sample("Info"));
    Entry other = sample("Post");
    other.program = "";
    j.add(other);
  }
  {
    Journal j(dir.str());
    j.add(sample("Scroll"));
    j.flush();
    auto lines = readJournal(dir.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].program, "pohoda");  // named by the line
    EXPECT_EQ(lines[1].program, "mrp");     // the program in use
    EXPECT_EQ(lines[2].name, "Scroll");
  }
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

TEST(JournalFile, RotatesAtTheBoundKeepingTwoFiles) {
  testing::TempDir dir;
  const std::int64_t bound = 2000;
  // The line size is measured with micros 42. The lines written below vary by a byte or so as i
  // gains digits.
  const size_t lineSize = formatLine(sample("Info")).size();
  const int count = 200;  // far more than two files hold
  {
    // With a 2000-byte bound, 200 lines overflow both files many times.
    Journal j(dir.str(), bound);
    for (int i = 0; i < count; ++i) {
      Entry e = sample("Info");
      e.micros = i;
      j.add(e);
    }
  }
  std::vector<std::string> files;
  for (auto& f : std::filesystem::directory_iterator(dir.str())) files.push_back(f.path().filename().string());
  std::sort(files.begin(), files.end());
  // Only the current file and one older file remain; each rotation drops the file that was older
  // before it.
  EXPECT_EQ(files, (std::vector<std::string>{kOlderFileName, kFileName}));
  for (const char* name : {kFileName, kOlderFileName})
    EXPECT_LE(static_cast<std::int64_t>(slurp(dir.file(name)).size()), bound) << name;
  // The older file was filled up to the bound before it was set aside.
  EXPECT_GT(slurp(dir.file(kOlderFileName)).size() + lineSize, static_cast<size_t>(bound));
  // The newest lines, whole and in order, with nothing missing between
  // the two files.
  auto lines = readJournal(dir.str());
  ASSERT_GT(lines.size(), 10u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].micros, count - static_cast<std::int64_t>(lines.size()) + static_cast<std::int64_t>(i));
}

TEST(JournalFile, ALineCutByACrashLeavesTheRestReadable) {
  testing::TempDir dir;
  std::string whole = formatLine(sample("Info")) + formatLine(sample("Post"));
  std::string cut = formatLine(sample("Scroll"));
  {
    std::ofstream out(dir.file(kFileName), std::ios::binary);
    // Simulates a crash by leaving half a line without its newline at the end of the file.
    out << whole << cut.substr(0, cut.size() / 2);
  }
  auto lines = readJournal(dir.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].name, "Post");
  // The next run starts on a line of its own: the cut one is lost alone.
  {
    // The new run has to start with a newline. Otherwise its first line would be glued to the cut
    // text, and both would be lost.
    Journal j(dir.str());
    j.add(sample("Responsive"));
  }
  lines = readJournal(dir.str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].name, "Responsive");
}

TEST(JournalFile, NothingIsWrittenWithoutAnInstalledJournal) {
  testing::TempDir dir;
  // With no journal installed, record() does nothing and does not fail.
  record(sample("Info"));  // no journal: nothing, no fault
  {
    Journal j(dir.str());
    Installed in(&j);
    EXPECT_TRUE(active());
    record(sample("Info"));
    // noteProgram sets the program for entries whose program is empty: the mrpks.exe path gives
    // "mrp" and the Pohoda path gives "pohoda". The first record keeps the "pohoda" that sample
    // set.
    noteProgram("C:\\MRP\\mrpks.exe");
    record([] {
      Entry e = sample("Post");
      e.program.clear();
      return e;
    }());
    noteProgram("C:\\Stormware\\Pohoda\\Pohoda.exe");
    record([] {
      Entry e = sample("Scroll");
      e.program.clear();
      return e;
    }());
  }
  // Once `Installed` leaves scope, no journal is active any more.
  EXPECT_FALSE(active());
  auto lines = readJournal(dir.str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].program, "mrp");
  EXPECT_EQ(lines[2].program, "pohoda");
}

}  // namespace
}  // namespace orvik::journal
