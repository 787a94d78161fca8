// The journal page in a real browser: a journal with every kind of line,
// rendered by headless Chromium, its structure read back from the DOM and a
// picture saved for a person to look at.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "calls/png.h"
#include "identity/temp_dir.h"
#include "journal/journal.h"
#include "support/headless_chromium.h"
#include "window/journal_page.h"

namespace orvik::window {
namespace {

using journal::Entry;

// Arguments follow Entry's field order: time in ms, kind, program, name, target, outcome, detail,
// micros.
Entry row(std::int64_t at, const char* kind, const char* program, const char* name, const char* target,
           const char* outcome, const char* detail, std::int64_t micros) {
  return Entry{at, kind, program, name, target, outcome, detail, micros};
}

// Where a person finds the picture: ORVIK_TEST_OUTPUT, else build/results
// of the tree the tests run in.
std::filesystem::path pictureFolder(const testing::TempDir& fallback) {
  // A set but empty variable is ignored.
  if (const char* out = std::getenv("ORVIK_TEST_OUTPUT"); out && *out) return out;
  std::error_code ec;
  // "build" is resolved against the working directory. If results cannot be created there, the
  // error code sends the picture to the fallback folder instead.
  if (std::filesystem::is_directory("build", ec)) {
    std::filesystem::create_directories("build/results", ec);
    if (!ec) return "build/results";
  }
  return fallback.str();
}

TEST(JournalPageBrowser, EveryKindOfLineRenders) {
  // The test is skipped, not failed, where no Chromium binary is found.
  if (!testing_support::chromiumBinary()) GTEST_SKIP() << "chromium is not installed";
  testing::TempDir dir;
  const std::int64_t t = 1'765'860'600'000;  // 2025-12-16 04:50 UTC
  {
    // The block ends the Journal's life before readJournal reads the folder back.
    journal::Journal j(dir.str());
    // t falls on a whole minute, so these offsets (1–30 s, 61–65 s, 125–128 s, 190–193 s) form
    // four minute groups. Two lines are refused (ReadFile, Post) and four failed (XML, ImportFV,
    // the ONIX GET, the script-named call). The login named "refused" ran, so it is not counted as
    // a refusal.
    for (const Entry& e : {
             row(t + 1'000, "call", "pohoda", "Info", "window 0x2A0C", "ran", "", 310),
             row(t + 2'000, "call", "pohoda", "ReadFile", "D:\\Zaloha\\faktury.xml", "refused",
                  "policy: ReadFile: the file lies outside the program's folders", 95),
             row(t + 3'000, "call", "pohoda", "SendKeys", "", "ran", "", 1'250),
             row(t + 4'000, "batch", "pohoda", "Batch", "3 calls", "ran", "", 2'900),
             row(t + 30'000, "query", "pohoda", "DBQuery", "database 1", "ran", "", 48'000),
             row(t + 61'000, "xml", "pohoda", "XML", "StwPh_12345678_2025", "ran", "", 8'400'000),
             row(t + 62'000, "xml", "pohoda", "XML", "StwPh_12345678_2025", "failed", "outcome_unknown", 300'000'000),
             row(t + 65'000, "call", "pohoda", "Post", "window 0x1E", "refused",
                  "policy: message 0x0100 is not allowed", 20),
             row(t + 125'000, "mrp", "mrp", "FV", "", "ran", "", 5'100'000),
             row(t + 126'000, "mrp", "mrp", "ImportFV", "", "failed", "connection_changed", 40'000),
             row(t + 127'000, "flexi", "flexi", "GET", "/c/firma/faktura-vydana.json", "ran", "200", 230'000),
             row(t + 128'000, "onix", "onix", "GET", "/api/doklady", "failed", "no_connection", 900),
             row(t + 190'000, "login", "pohoda", "keep", "pohoda@0123456789ab", "ran", "", 12'000),
             row(t + 191'000, "login", "kros", "refused", "kros", "ran", "", 9'000),
             row(t + 192'000, "login", "flexi", "remove", "flexi", "ran", "", 7'000),
             row(t + 193'000, "call", "pohoda", "<script>alert(1)</script>", "C:\\<b>&amp;", "failed", "blocked", 5),
         })
      j.add(e);
  }
  auto entries = journal::readJournal(dir.str());
  ASSERT_EQ(entries.size(), 16u);
  std::string html = dir.file("journal.html");
  // The time converter adds 3,600,000 ms, one hour, so the groups read 05:50 to 05:53.
  std::ofstream(html) << journalPage(entries, "cs", [](std::int64_t ms) { return ms + 3'600'000; });

  testing::TempDir profile;
  std::string cmd = testing_support::headlessChromium(profile.str());
  // --dump-dom prints the DOM after Chromium has parsed the page, so the counts reflect the
  // browser's reading rather than the raw HTML. Stderr is discarded.
  std::string dom = testing_support::commandOutput(cmd + "--dump-dom file://" + html + " 2>/dev/null");
  // Counts non-overlapping occurrences by resuming the search after each match.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = dom.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  };
  // The browser's own reading: four minutes, every line, two refusals, the
  // page's text not turned into elements.
  EXPECT_EQ(count("<section class=\"minute\">"), 4u) << dom.substr(0, 400);
  EXPECT_EQ(count("<li "), 16u);
  EXPECT_EQ(count("<li class=\"refused\""), 2u);
  EXPECT_EQ(count("<li class=\"failed\""), 4u);
  // No script element at all, so the entry named "<script>alert(1)</script>" stayed text.
  EXPECT_EQ(count("<script"), 0u);
  EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(dom.find("<h2>16. 12. 2025 05:53</h2>"), std::string::npos);
  // find returns the first occurrence, so the newest minute must come before the oldest.
  EXPECT_LT(dom.find("05:53"), dom.find("05:50"));  // newest first
  for (const char* words : {"Úloha MRP-K/S", "Požadavek ABRA Flexi", "Požadavek ONIX API", "Dotaz do databáze",
                            "Dávka volání", "výsledek neznámý", "připojení se mezitím změnilo", "účet KROS"})
    EXPECT_NE(dom.find(words), std::string::npos) << words;

  std::string png = (pictureFolder(profile) / "journal_page.png").string();
  // Removing any earlier picture keeps a stale file from passing the decode check.
  std::filesystem::remove(png);
  testing_support::commandOutput(cmd + "--hide-scrollbars --window-size=420,1400 --screenshot=" + png + " file://" +
                                 html + " >/dev/null 2>&1");
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto im = decodePNG(bytes);
  ASSERT_TRUE(im) << "no screenshot at " << png;
  // The width matches --window-size=420.
  ASSERT_EQ(im->width, 420);
  // The refusals' red mark is drawn.
  int red = 0;
  for (int y = 0; y < im->height; ++y)
    for (int x = 0; x < 40; ++x) {
      // Pixels are read as 4 bytes each, row by row. Only the leftmost 40 columns are scanned,
      // where the refusal mark is expected.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(im->pix.data()) + (size_t(y) * im->width + x) * 4;
      if (p[0] > 0xC0 && p[1] < 0x60 && p[2] < 0x60) ++red;
    }
  // More than 20 pixels with a high first byte and low second and third bytes count as the mark
  // being drawn.
  EXPECT_GT(red, 20);
  std::printf("journal page: %s\n", png.c_str());
}

}  // namespace
}  // namespace orvik::window
