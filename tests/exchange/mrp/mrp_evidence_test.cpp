// What a run's evidence may pass on: the run's own log block, the reasons
// read from the log, the leak test and the rebuilt result file.
#include <gtest/gtest.h>

#include <map>

#include "exchange/mrp/mrp_leaks.h"
#include "exchange/mrp/mrp_log.h"
#include "text/cp1250.h"

namespace orvik {
namespace {

// "Tajné&<heslo\"": an ampersand, a less-than sign, a quote and a Czech letter.
const std::string kEvidencePassword = "Tajn\xC3\xA9&<heslo\"";

// mrpLogFor returns only the block opened by a BEGIN line with this run's id when that block
// exists, and otherwise the lines outside every block, each trimmed. It drops any line holding the
// password in plain, entity-escaped or character-reference form, and a BEGIN line that holds it
// opens no block.
TEST(MRPLogFor, OwnBlockLooseLinesAndPasswordLines) {
  const std::string own = "***** BEGIN (run 0123456789abcdef) *****";
  struct Case {
    const char* what;
    std::string text, want;
  } cases[] = {
      {"only the own block of two runs, its BEGIN and END lines included",
       "loose\n***** BEGIN (run ffffffffffffffff) *****\nother\n***** END (other) *****\n" + own +
           "\nmine\n***** END (run) *****\nafter",
       own + "\nmine\n***** END (run) *****"},
      {"lines without any block are all given", "  one\ntwo\n\nthree  ", "one\ntwo\n\nthree"},
      {"a block of another program never reaches the result",
       "a\n***** BEGIN (x) *****\nsecret of x\n***** END (x) *****\nb", "a\nb"},
      {"a line with the password is dropped inside the own block",
       own + "\nsign-in as ORVIK/" + kEvidencePassword + "\nmine\n***** END (run) *****", own + "\nmine\n***** END (run) *****"},
      {"a BEGIN line with the password opens no block",
       "***** BEGIN (run 0123456789abcdef " + kEvidencePassword + ") *****\nloose\n***** END (run) *****",
       "loose\n***** END (run) *****"},
      {"the entity-escaped password keeps its line out", "a\nTajn\xC3\xA9&amp;&lt;heslo&quot;\nb", "a\nb"},
      {"the command file's escaping keeps its line out", "a\n<UserPwd>Tajn\xC3\xA9&amp;&lt;heslo&#34;</UserPwd>\nb",
       "a\nb"},
      {"a character reference keeps its line out", "a\n<p>Tajn&#233;&#38;&#60;heslo&#x22;</p>\nb", "a\nb"},
  };
  for (const auto& c : cases) {
    // The case's `what` text is streamed into the failure message, so a failing row names its
    // rule.
    EXPECT_EQ(mrpLogFor(c.text, "0123456789abcdef", kEvidencePassword), c.want) << c.what;
  }
  // With an empty password no line counts as holding it, so every loose line comes back unchanged.
  EXPECT_EQ(mrpLogFor("a\nb", "0123456789abcdef", ""), "a\nb");
}

// mrpLogWhy matches known refusal phrases after mrpFold, so upper-case, accented and plain ASCII
// spellings such as "neplatne" and "NEPLATNÉ" give the same reason.
TEST(MRPLogWhy, ReasonsAfterFolding) {
  struct Case {
    std::string log;
    const char* start;  // the beginning of the reason's text; "" for none
  } cases[] = {
      {"Chyba: POČET LICENCOVANÝCH PRIPOJENÍ bol prekročený", "no_seat: MRP-K/S has no free licence seat now"},
      {"K TÉTO FIRMĚ nemáte povolen přístup", "the MRP user has no access to this company (its log: \"K tejto"},
      {"Meno a heslo je NEPLATNÉ", "MRP-K/S refused the sign-in of the kept MRP user"},
      {"Jméno a heslo je neplatné", "MRP-K/S refused the sign-in of the kept MRP user"},
      {"Firma 7 v číselníku firem neexistuje", "MRP-K/S has no company with the kept company number"},
      {"Byly překročeny LIMITY ZKUŠEBNÍ VERZE", "MRP-K/S's trial edition reached its limits"},
      // The seat comes first when the log shows two reasons.
      {"meno a heslo je neplatne\npocet licencovanych pripojeni", "no_seat:"},
      {"Export skončil v poriadku", ""},
  };
  for (const auto& c : cases) {
    auto why = mrpLogWhy(c.log);
    std::string got = why ? why->message : "";
    EXPECT_EQ(got.substr(0, std::string(c.start).size()), c.start) << c.log;
    // A reason must come back exactly when `start` is non-empty, so the row with "" asserts that a
    // log with no known phrase gives no reason.
    EXPECT_EQ(why.has_value(), *c.start != 0) << c.log;
    if (why) {
      // Every reason mrpLogWhy gives must also be recognised by mrpLogReason.
      EXPECT_TRUE(mrpLogReason(*why));
    }
  }
  // The message quotes the matched log line as it was written, keeps its accents, and adds the
  // Czech form of the phrase.
  EXPECT_EQ(mrpLogWhy("K tejto firme nemáte povolený prístup")->message,
            "the MRP user has no access to this company (its log: \"K tejto firme nemáte povolený prístup\", Czech "
            "\"K této firmě nemáte povolen přístup\"); nothing was done");
  // An Error that was not built from the log is not taken for a log reason.
  EXPECT_FALSE(mrpLogReason(Error("MRP-K/S wrote no result (<nil>)")));
}

// mrpFold maps twenty accented letters, in upper and lower case, to plain lower-case ASCII. Other
// letters keep their accent: Ö only becomes ö, and ß, ñ and ą pass through unchanged.
TEST(MRPFold, TwentyPairsAndNothingElse) {
  EXPECT_EQ(mrpFold("ÁÄČĎÉĚÍĹĽŇÓÔŔŘŠŤÚŮÝŽ"), "aacdeeillnoorrstuuyz");
  EXPECT_EQ(mrpFold("áäčďéěíĺľňóôŕřšťúůýž"), "aacdeeillnoorrstuuyz");
  EXPECT_EQ(mrpFold("Öß ñ ą"), "öß ñ ą");
}

// Logs in memory: path to bytes.
struct FakeLogs {
  // Maps each path to its whole content.
  std::map<std::string, std::string> files;
  // Each callback captures `this` and reads `files` when it is called, so edits made between
  // mrpLogSizes and mrpLogAdded are seen. The FakeLogs must outlive the returned seam.
  MRPLogFiles seam() {
    MRPLogFiles f;
    // Lists every path in the map's sorted order.
    f.find = [this] {
      std::vector<std::string> out;
      for (auto& [p, _] : files) out.push_back(p);
      return out;
    };
    // A path that is missing from the map gives an Error rather than a size.
    f.size = [this](const std::string& p) -> Result<std::int64_t> {
      auto it = files.find(p);
      if (it == files.end()) return Error("gone", true);
      return static_cast<std::int64_t>(it->second.size());
    };
    // at() throws for an unknown path, and substr clips `max` to the bytes that remain after
    // `off`.
    f.read = [this](const std::string& p, std::int64_t off, std::size_t max) -> Result<std::string> {
      return files.at(p).substr(static_cast<size_t>(off), max);
    };
    return f;
  }
};

// mrpLogSizes records each log's byte size under a lower-cased path. mrpLogAdded then reads only
// the bytes past those sizes, decodes them from Windows-1250 and joins the logs' lines with "\n",
// without the CR or the trailing line ends.
TEST(MRPLogAdded, OnlyWhatTheLogsGained) {
  FakeLogs logs;
  logs.files["C:\\A\\CmdLineLog.txt"] = "old line\r\n";
  logs.files["C:\\B\\CmdLineLog.txt"] = std::string(500, 'x');
  MRPLogSizes sizes = mrpLogSizes(logs.seam());
  // "old line\r\n" is 10 bytes, and it is stored under the lower-cased path.
  EXPECT_EQ(sizes.at("c:\\a\\cmdlinelog.txt"), 10);

  logs.files["C:\\A\\CmdLineLog.txt"] += *cp1250Encode("Počet licencovaných pripojení\r\nkoniec\r\n");
  logs.files["C:\\B\\CmdLineLog.txt"] = "new log\r\n";  // shorter than before: read from its start
  logs.files["C:\\C\\CmdLineLog.txt"] = "fresh\r\n";   // not there before
  // A contributes only its gain, B is read again in full, and C is read whole.
  EXPECT_EQ(mrpLogAdded(sizes, logs.seam()), "Počet licencovaných pripojení\nkoniec\nnew log\nfresh");

  // A gain of 100000 bytes gives only the first 65536 of them.
  FakeLogs big;
  // The empty file gives a recorded size of 0, so the whole later content counts as gained.
  big.files["C:\\L"] = "";
  sizes = mrpLogSizes(big.seam());
  big.files["C:\\L"] = std::string(65536, 'a') + std::string(100000 - 65536, 'b');
  // The 'b' bytes lie past the first 65536 gained bytes and are never read.
  EXPECT_EQ(mrpLogAdded(sizes, big.seam()), std::string(65536, 'a'));

  // Bytes that are no Windows-1250 add nothing.
  EXPECT_EQ(mrpLogText(std::string("a\x98" "b")), "");
}

// mrpLeaks finds the password as UTF-8, as Windows-1250, entity-escaped, as decimal or hex
// character references, inside an attribute, split across CDATA, and under a declared windows-1250
// encoding. The two false cases lack the "&<" run or the whole form, so partial matches do not
// count.
TEST(MRPLeaks, EveryFormOfThePassword) {
  struct Case {
    std::string data;
    bool leaks;
  } cases[] = {
      {"x" + kEvidencePassword + "x", true},
      {"<a>Tajn\xC3\xA9&amp;&lt;heslo&quot;</a>", true},
      {"<a>Tajn\xC3\xA9&amp;&lt;heslo&#34;</a>", true},
      {*cp1250Encode(kEvidencePassword), true},
      {"<a>Tajn&#xE9;&#38;&#60;heslo&#34;</a>", true},
      {"<a v=\"Tajn&#233;&amp;&lt;heslo&quot;\"/>", true},
      {"<a>Tajn\xC3\xA9&amp;<![CDATA[<heslo\"]]></a>", true},
      {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>" + *cp1250Encode("Tajné") + "&#38;&lt;heslo&quot;</a>",
       true},
      {"<a>Tajn\xC3\xA9&amp;heslo</a>", false},
      {"%PDF-1.4 Tajn\xC3\xA9 heslo", false},
  };
  int i = 0;
  // `i` only numbers each case in the failure message.
  for (const auto& c : cases) EXPECT_EQ(mrpLeaks(c.data, kEvidencePassword), c.leaks) << "case " << i++;
  // An empty password is never reported as a leak.
  EXPECT_FALSE(mrpLeaks("anything", ""));
  // A password Windows-1250 cannot write is still found in its other forms.
  const std::string ru = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C&1";
  EXPECT_TRUE(mrpLeaks("<a>\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C&amp;1</a>", ru));
  // Hex character references for every letter still spell the password.
  EXPECT_TRUE(mrpLeaks("<a>&#x43F;&#x430;&#x440;&#x43E;&#x43B;&#x44C;&#38;1</a>", ru));
}

// Builds a result file whose UserPwd holds the password escaped as the command file writes it,
// around the given Message text.
std::string resultWith(const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo><UserPwd>" +
         std::string("Tajn\xC3\xA9&amp;&lt;heslo&#34;") +
         "</UserPwd></ConnectionInfo><CommandList><Command><CommandCode>EXPFAKVY</CommandCode><Results>"
         "<Result>1</Result><Message>" +
         message +
         "</Message><MessageDetail>a\"b</MessageDetail><Count>2</Count><Data><IssuedInvoices><Invoice/>"
         "</IssuedInvoices></Data></Results></Command></CommandList></MRPKSCmdLineData>";
}

// mrpCleanResult rebuilds the file without ConnectionInfo, writes text escaped again (the detail's
// quote comes out as &#34;) and ends it with CRLF. It also returns the parsed result; in this
// first call Message's &amp; survives the rebuild.
TEST(MRPCleanResult, RebuiltWithoutTheConnectionDetails) {
  auto clean = mrpCleanResult(resultWith("Hotovo &amp; dobre"), kEvidencePassword, "EXPFAKVY");
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_EQ(clean->file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><CommandList><Command><CommandCode>"
            "EXPFAKVY</CommandCode><Results><Result>1</Result><Message>Hotovo &amp; dobre</Message><MessageDetail>"
            "a&#34;b</MessageDetail><Count>2</Count><Data><IssuedInvoices><Invoice/></IssuedInvoices></Data>"
            "</Results></Command></CommandList></MRPKSCmdLineData>\r\n");
  // The count comes from the Count element of the rebuilt result.
  EXPECT_EQ(clean->result.count, 2);

  // The Message spells the password through &#233; and entities, which decode to the password, so
  // the call fails with kMRPLeakText.
  auto leak = mrpCleanResult(resultWith("heslo Tajn&#233;&amp;&lt;heslo&quot;"), kEvidencePassword, "EXPFAKVY");
  ASSERT_FALSE(leak);
  EXPECT_EQ(leak.error().message, kMRPLeakText);
  // A file without the command's result structure is refused; its error text is not pinned here.
  EXPECT_FALSE(mrpCleanResult("<x/>", kEvidencePassword, "EXPFAKVY"));
}

// The rebuilt file is read once for the leak test and its own check: a
// password that only its reading as XML shows is caught there, in an
// attribute or split between text and CDATA.
TEST(MRPCleanResult, TheOneReadingOfTheRebuiltFileCatchesWhatOnlyXmlShows) {
  // UserPwd holds only "x", so any leak found below comes from the Data part.
  auto withData = [](const std::string& data) {
    return "<MRPKSCmdLineData><ConnectionInfo><UserPwd>x</UserPwd></ConnectionInfo><CommandList><Command><CommandCode>EXPFAKVY</CommandCode><Results>"
           "<Result>1</Result><Message>m</Message><Count>1</Count><Data>" + data +
           "</Data></Results></Command></CommandList></MRPKSCmdLineData>";
  };
  // The password appears only once the attribute value's character references are decoded.
  auto hidden = mrpCleanResult(withData("<Invoice note=\"Tajn&#xE9;&#38;&#60;heslo&#34;\"/>"),
                               kEvidencePassword, "EXPFAKVY");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, kMRPLeakText);
  // The password is split between an escaped text run and a CDATA section, and it is whole only
  // when the XML is read.
  auto split = mrpCleanResult(withData("<a>Tajn&#xE9;&amp;<![CDATA[<heslo\"]]></a>"), kEvidencePassword, "EXPFAKVY");
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message, kMRPLeakText);


  // "Tajne" without the accent is not the password, so the rebuilt file passes with the attribute
  // intact.
  auto fine = mrpCleanResult(withData("<Invoice note=\"Tajne\"/>"), kEvidencePassword, "EXPFAKVY");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_NE(fine->file.find("<Data><Invoice note=\"Tajne\"/></Data>"), std::string::npos) << fine->file;
}

}  // namespace
}  // namespace orvik
