// The journal page as text: newest first, grouped by minute, refusals
// marked, every journal text escaped, in the three languages.
#include <gtest/gtest.h>

#include "window/journal_page.h"

namespace orvik::window {
namespace {

using journal::Entry;

// program defaults to "pohoda" and micros is fixed at 1500, so cases set only what they check.
Entry line(std::int64_t at, std::string kind, std::string name, std::string outcome, std::string detail = "",
           std::string target = "", std::string program = "pohoda") {
  Entry e;
  e.atMs = at;
  e.kind = std::move(kind);
  e.program = std::move(program);
  e.name = std::move(name);
  e.target = std::move(target);
  e.outcome = std::move(outcome);
  e.detail = std::move(detail);
  e.micros = 1500;
  return e;
}

// Non-overlapping count: the search resumes past each match.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

const std::int64_t kMinute = 60'000;
// kBase is a whole minute. kBase+1000 and +2000 share a group, +kMinute+5000 opens the next, and
// +2*kMinute a third, giving three sections.
const std::int64_t kBase = 1'765'860'600'000;  // 2025-12-16 04:50:00 UTC

// The identity converter leaves times in UTC, so headings show the raw minute.
std::int64_t utc(std::int64_t ms) { return ms; }

TEST(JournalPage, NewestFirstByMinuteWithRefusalsMarked) {
  std::vector<Entry> entries{
      line(kBase + 1000, "call", "Info", "ran", "", "window 0xA"),
      line(kBase + 2000, "call", "ReadFile", "refused", "policy: ReadFile: outside", "D:\\x.xml"),
      line(kBase + kMinute + 5000, "xml", "XML", "failed", "outcome_unknown", "StwPh_12345678_2025"),
      line(kBase + 2 * kMinute, "login", "keep", "ran", "", "kros", "kros"),
  };
  std::string page = journalPage(entries, "en", utc);
  EXPECT_EQ(count(page, "<section class=\"minute\">"), 3u);
  EXPECT_EQ(count(page, "<li "), 4u);
  EXPECT_EQ(count(page, "<li class=\"refused\""), 1u);
  // Newest first: the login, then the job, then the two calls newest first.
  size_t login = page.find("Login <b>kept</b>"), job = page.find("The job failed: outcome unknown"),
         refused = page.find("ReadFile"), ran = page.find("<b>Info</b>");
  ASSERT_NE(login, std::string::npos);
  ASSERT_NE(job, std::string::npos);
  EXPECT_LT(login, job);
  EXPECT_LT(job, refused);
  EXPECT_LT(refused, ran);
  EXPECT_NE(page.find("<h2>2025-12-16 04:52</h2>"), std::string::npos);
  EXPECT_NE(page.find("policy: ReadFile: outside"), std::string::npos);
  // A login for program kros reads as a KROS account, and program "pohoda" is shown as POHODA.
  EXPECT_NE(page.find("KROS account"), std::string::npos);
  EXPECT_NE(page.find(">POHODA<"), std::string::npos);
  // The time the user reads is local: two hours ahead moves every heading.
  std::string ahead = journalPage(entries, "en", [](std::int64_t ms) { return ms + 120 * kMinute; });
  EXPECT_NE(ahead.find("<h2>2025-12-16 06:52</h2>"), std::string::npos);
}

TEST(JournalPage, EveryJournalTextIsEscaped) {
  std::vector<Entry> entries{
      line(kBase, "call<i>", "<script>alert(1)</script>", "refused", "policy: \"a\" & 'b' </li>",
           "C:\\<img src=x onerror=alert(1)>", "<b>x</b>"),
  };
  // Kind, name, detail, target and program all carry markup. The expectations show <, >, ", & and
  // ' turned into entities.
  std::string page = journalPage(entries, "cs", utc);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<b>x"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("policy: &quot;a&quot; &amp; &#39;b&#39; &lt;/li&gt;"), std::string::npos);
  // Exactly one li opens and closes, so the "</li>" inside the detail closed nothing.
  EXPECT_EQ(count(page, "<li "), 1u);
  EXPECT_EQ(count(page, "</li>"), 1u);
}

TEST(JournalPage, InTheWindowsThreeLanguages) {
  std::vector<Entry> entries{line(kBase, "mrp", "FV", "ran"), line(kBase, "call", "Info", "refused", "policy: x")};
  struct Case {
    const char* lang;
    const char* title;
    const char* job;
    const char* refused;
    const char* heading;
  } cases[] = {
      {"cs", "Co Orvik udělal", "Úloha proběhla", "Odmítnuto", "16. 12. 2025 04:50"},
      {"sk", "Čo Orvik urobil", "Úloha prebehla", "Odmietnuté", "16. 12. 2025 04:50"},
      {"de", "Čo Orvik urobil", "Úloha prebehla", "Odmietnuté", "16. 12. 2025 04:50"},
      {"en", "What Orvik did", "The job completed", "Refused", "2025-12-16 04:50"},
  };
  for (const Case& c : cases) {
    std::string page = journalPage(entries, c.lang, utc);
    EXPECT_NE(page.find(c.title), std::string::npos) << c.lang;
    EXPECT_NE(page.find(c.job), std::string::npos) << c.lang;
    EXPECT_NE(page.find(c.refused), std::string::npos) << c.lang;
    EXPECT_NE(page.find(c.heading), std::string::npos) << c.lang;
  }
  // An empty list still yields a page, holding the placeholder text.
  EXPECT_NE(journalPage({}, "cs", utc).find("Zatím nic"), std::string::npos);
}

TEST(JournalPage, OnlyTheNewestLinesShow) {
  std::vector<Entry> entries;
  for (int i = 0; i < 50; ++i) entries.push_back(line(kBase + i * 1000, "call", "Op" + std::to_string(i), "ran"));
  // The limit of 10 keeps the newest ten: Op40 to Op49 appear and Op39 does not.
  std::string page = journalPage(entries, "en", utc, 10);
  EXPECT_EQ(count(page, "<li "), 10u);
  EXPECT_NE(page.find("<b>Op49</b>"), std::string::npos);
  EXPECT_EQ(page.find("<b>Op39</b>"), std::string::npos);
}

}  // namespace
}  // namespace orvik::window
