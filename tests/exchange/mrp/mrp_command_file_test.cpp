/*
 * Tests the command file and command line built for the local command-line program. The checks
 * cover the exact bytes of a file with connection details, an escaped password, the result and
 * export paths and a filter; where the profile code goes when there is no filter; how text is
 * escaped; and how the command line is quoted.
 */
#include <gtest/gtest.h>

#include "exchange/mrp/mrp_command_file.h"

namespace orvik {
namespace {

MRPConn fileConn() {
  MRPConn c;
  c.server = "localhost/3050";
  c.database = "C:\\Mrp\\Data";
  c.firm = 7;
  c.user = "ORVIK";
  c.profPDF = "PDF1";
  return c;
}

TEST(MRPCommandFile, BytesOfAnExportWithFilters) {
  MRPRequest r;
  r.command = "EXPFAKVY";
  r.filter = {{"City", "Brno & <Praha>"}, {"CompanyId", "12"}};
  MRPRunPaths paths{"C:\\run\\command.xml", "C:\\run\\result.xml", "C:\\run\\export.xml"};
  // The ampersand, apostrophe, quote, tab, line feed and carriage return in the password all
  // become character references. Each filter key becomes an element of its own name, with "&", "<"
  // and ">" in its value escaped.
  EXPECT_EQ(mrpCommandFile(fileConn(), "p&ss'\"\t\n\r", r, paths),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<MRPKSCmdLineData><ConnectionInfo><ServerIPAddress>localhost/3050</ServerIPAddress>"
            "<DatabasePath>C:\\Mrp\\Data</DatabasePath><UserName>ORVIK</UserName>"
            "<UserPwd>p&amp;ss&#39;&#34;&#x9;&#xA;&#xD;</UserPwd><FirNumber>7</FirNumber>"
            "<ResultsFileName>C:\\run\\result.xml</ResultsFileName></ConnectionInfo><CommandList><Command>"
            "<CommandCode>EXPFAKVY</CommandCode><Path>C:\\run\\export.xml</Path>"
            "<Filter><City>Brno &amp; &lt;Praha&gt;</City><CompanyId>12</CompanyId></Filter>"
            "</Command></CommandList></MRPKSCmdLineData>\r\n");
}

TEST(MRPCommandFile, ProfileAndNoFilter) {
  MRPRequest r;
  r.command = "EXPFAKVYPDF";
  // Only the command part is checked here: the connection's profPDF goes in ProfCode between
  // CommandCode and Path, and with no filter the Filter element is left out.
  std::string file = mrpCommandFile(fileConn(), "password", r, {"c", "r", "C:\\run\\export.xml"});
  EXPECT_NE(file.find("<CommandCode>EXPFAKVYPDF</CommandCode><ProfCode>PDF1</ProfCode><Path>"), std::string::npos);
  EXPECT_EQ(file.find("<Filter>"), std::string::npos);
}

// A character XML forbids, a byte that is not UTF-8 and the noncharacter in the fourth case each
// become the same three-byte replacement. Valid two- and four-byte sequences pass unchanged.
TEST(MRPCommandFile, TextEscaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\x01", "\xEF\xBF\xBD"},               // not an XML character
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},     // not UTF-8
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},       // U+FFFE
      {"\xC5\xBE\xF0\x9F\x98\x80", "\xC5\xBE\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrpXmlText(c.in), c.out) << c.in;
}

TEST(MRPCommandFile, CommandLineHasNoBlankAfterSlashC) {
  // The program path is quoted because it holds spaces, and the quoted command file follows "/c"
  // directly, with no blank between them.
  EXPECT_EQ(mrpCommandLine("C:\\Program Files\\Mrp\\MrpKS\\mrpks.exe", "C:\\d\\run\\command.xml"),
            "\"C:\\Program Files\\Mrp\\MrpKS\\mrpks.exe\" /c\"C:\\d\\run\\command.xml\"");
}

}  // namespace
}  // namespace orvik
