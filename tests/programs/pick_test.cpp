/*
 * Tests pickProgram and pickTexts with a Recorder standing in for the open-file dialog, the
 * message box and the drive-to-share mapping. One dialog answer is traced through three outcomes:
 * a program on a mapped drive comes back as a share path, a cancel gives an empty result with no
 * message, and a file that is not a program gives an empty result plus one message. The Texts test
 * checks titles and messages per language.
 */
#include "programs/pick.h"

#include <gtest/gtest.h>

namespace orvik::programs {
namespace {

// Keeps the request the dialog was opened with and every message shown, and answers the dialog
// with whatever answer holds at that moment.
struct Recorder {
  std::optional<std::string> answer;
  platform::OpenFileRequest asked;
  std::vector<std::string> messages;

  PickSeams seams(const std::string& lang) {
    PickSeams s;
    s.lang = lang;
    s.dialog = [this](const platform::OpenFileRequest& r) {
      asked = r;
      return answer;
    };
    s.message = [this](const std::string& m) { messages.push_back(m); };
    // rfind with position 0 is a prefix test; only paths starting with "P:" are rewritten, keeping
    // the backslash after the colon.
    s.uncPath = [](const std::string& p) { return p.rfind("P:", 0) == 0 ? "\\\\srv\\apps" + p.substr(2) : p; };
    return s;
  }
};

TEST(PickProgram, DialogAndAnswers) {
  Recorder r;
  r.answer = "P:\\POHODA\\Pohoda.exe";
  EXPECT_EQ(pickProgram(r.seams("cs")), "\\\\srv\\apps\\POHODA\\Pohoda.exe");
  EXPECT_EQ(r.asked.title, "Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe");
  EXPECT_EQ(r.asked.filterName,
            "POHODA, PAMICA, Omega, Olymp, ONIX, MRP-K/S (Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe, "
            "mrpks.exe)");
  // The pattern also lists StwPam.exe, which the title and filter name do not mention.
  EXPECT_EQ(r.asked.filterPattern, "Pohoda.exe;Pamica.exe;StwPam.exe;Omega.exe;Olymp.exe;ONIX.exe;mrpks.exe");
  EXPECT_EQ(r.asked.flags, 0x00081800u);
  EXPECT_EQ(r.asked.room, 1024u);
  EXPECT_TRUE(r.messages.empty());

  r.answer = std::nullopt;  // cancelled
  EXPECT_EQ(pickProgram(r.seams("en")), "");
  EXPECT_TRUE(r.messages.empty());

  r.answer = "C:\\Windows\\notepad.exe";
  // The expected message for "de" is the Slovak text.
  EXPECT_EQ(pickProgram(r.seams("de")), "");
  EXPECT_EQ(r.messages, std::vector<std::string>{
                            "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe."});
}

TEST(PickProgram, Texts) {
  EXPECT_EQ(pickTexts("en").title,
            "Where is the program? Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe");
  EXPECT_EQ(pickTexts("en").notProgram, "Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe.");
  EXPECT_EQ(pickTexts("cs").notProgram, "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe.");
  EXPECT_EQ(pickTexts("sk").title,
            "Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe");
}

}  // namespace
}  // namespace orvik::programs
