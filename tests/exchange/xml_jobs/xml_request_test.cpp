/*
 * Tests the steps that turn a caller's XML request into a job for the program. prepareXMLRequest
 * takes a request and a PDF output path. It returns the request byte for byte, or, for a print
 * request, the same text with the single `{{ORVIK_PDF_OUT}}` placeholder replaced by the escaped
 * path. Otherwise it returns an error whose message the tests compare. Most tests run a table of
 * cases through one loop: passing cases compare the output with the input, and failing cases
 * compare the message. The last three tests check the database-name rule, the command line and the
 * job INI file.
 */
#include "exchange/xml_jobs/xml_request.h"

#include <gtest/gtest.h>

namespace orvik::xmljob {
namespace {

// Windows-1250 is the only encoding prepareXMLRequest accepts, so every document datapack builds
// starts with this declaration.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>\n";
const std::string kPrintNs = "http://www.stormware.cz/schema/version_2/print.xsd";

// Wraps the items in the dataPack root element, so each case only has to write its dataPackItem
// elements.
std::string datapack(const std::string& items) {
  return kDecl + "<dat:dataPack xmlns:dat=\"http://www.stormware.cz/schema/version_2/data.xsd\" id=\"1\">" + items +
         "</dat:dataPack>";
}

// A print request in the shape the program takes; `file` is the text of
// fileName and `remove` that of removeFile.
std::string printRequest(const std::string& file = "{{ORVIK_PDF_OUT}}", const std::string& remove = "true",
                         int items = 1) {
  // The default arguments give the only shape that passes: one print in the print.xsd namespace
  // with the placeholder as the whole fileName, responseXml true and removeFile true.
  std::string item =
      "<dat:dataPackItem id=\"a\"><prn:print xmlns:prn=\"" + kPrintNs +
      "\"><prn:record agenda=\"vydane_faktury\"/><prn:printerSettings><prn:report><prn:id>5</prn:id></prn:report>"
      "<prn:pdf><prn:fileName>" + file +
      "</prn:fileName><prn:binaryData><prn:responseXml>true</prn:responseXml><prn:removeFile>" + remove +
      "</prn:removeFile></prn:binaryData></prn:pdf></prn:printerSettings></prn:print></dat:dataPackItem>";
  std::string all;
  // Repeats the same item; with items = 2 the request holds two PDF exports, which the
  // single-export rule refuses.
  for (int i = 0; i < items; ++i) all += item;
  return datapack(all);
}

// A non-print request with no placeholder, so it must come back unchanged.
const std::string kPlain = datapack("<dat:dataPackItem id=\"1\"><lst:listAddressBookRequest "
                                    "xmlns:lst=\"http://www.stormware.cz/schema/version_2/list_addBook.xsd\"/>"
                                    "</dat:dataPackItem>");

TEST(XmlRequest, PlainRequestsPassUnchangedOrAreRefused) {
  struct Case {
    std::string request, error;  // error "" means it passes unchanged
  };
  // Malformed requests are matched by prefix only, because the message goes on with the reader's
  // own detail after "malformed request: ".
  const Case cases[] = {
      {kPlain, ""},
      {"<dataPack/>", ""},
      {"<?xml version='1.0' encoding='windows-1250'?><a/>", ""},
      {"<?xml version=\"1.0\"?><a/>", ""},
      {"<!-- a comment --><a><!-- another --></a>", ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
       "xml: unsupported encoding \"UTF-8\" (only Windows-1250 is allowed)"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><a/>",
       "xml: unsupported encoding \"ISO-8859-2\" (only Windows-1250 is allowed)"},
      {"<a><?php echo 1 ?></a>", "xml: processing instructions are not allowed"},
      {"<!DOCTYPE a><a/>", "xml: DOCTYPE and directives are not allowed"},
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "xml: DOCTYPE and directives are not allowed"},
      {"<a><b><c><SendMail/></c></b></a>", "xml: element SendMail is not allowed on this computer"},
      {"<a><x:DELETE xmlns:x=\"u\"/></a>", "xml: element DELETE is not allowed on this computer"},
      {"<queryFilter/>", "xml: element queryFilter is not allowed on this computer"},
      {"<a>{{ORVIK_PDF_OUT}}</a>", "xml: PDF placeholder is not allowed in non-print requests"},
      {"<a><!-- {{ORVIK_PDF_OUT}} --></a>", "xml: PDF placeholder is not allowed in non-print requests"},
      {"<a>", "xml: malformed request: "},
      {"<a>&undefined;</a>", "xml: malformed request: "},
      {std::string("<a>\x81</a>"), "xml: malformed request: "},  // undefined in Windows-1250
      {"<fileName/>", "xml: fileName is allowed only directly inside pdf"},
      {"<pdf/>", "xml: pdf element is allowed only inside printerSettings"},
      {"<binaryData/>", "xml: binaryData is allowed only inside pdf"},
      {"<print/>", "xml: print element must use print.xsd namespace"},
      {"<printerSettings xmlns=\"" + kPrintNs + "\"/>", "xml: printerSettings must be inside print (print.xsd)"},
  };
  for (auto& c : cases) {
    // The path does not show up in passing cases here: their output must equal the input, since no
    // print request carries a placeholder to replace.
    auto r = prepareXMLRequest(c.request, "C:\\w\\report.pdf");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.request << ": " << r.error().message;
      EXPECT_EQ(*r, c.request);
    } else {
      ASSERT_FALSE(r) << c.request;
      // substr cuts the message to the expected length, so for a prefix such as "xml: malformed
      // request: " any detail that follows is ignored.
      EXPECT_EQ(r.error().message.substr(0, c.error.size()), c.error) << c.request;
    }
  }
}

TEST(XmlRequest, DeepNestingIsRefusedNotCrashed) {
  std::string deep;
  // The 100000 opening tags are never closed. The request must come back as a malformed-request
  // error rather than exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  auto r = prepareXMLRequest(deep, "C:\\w\\report.pdf");
  ASSERT_FALSE(r);
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(r.error().message.rfind("xml: malformed request: ", 0), 0u);
}

TEST(XmlRequest, PrintRequestGetsTheEscapedPathAndNothingElseChanges) {
  // White space and line ends around the placeholder are allowed, and the output keeps them: only
  // the placeholder itself is replaced.
  const std::string req = printRequest(" \n{{ORVIK_PDF_OUT}}\t");
  const std::string path = "C:\\Users\\Jan & \"Eva\" <x>\\Palvendo\\work\\xml\\0123456789abcdef\\report.pdf";
  auto r = prepareXMLRequest(req, path);
  ASSERT_TRUE(r) << r.error().message;
  std::string expected = req;
  // 17 is the length of "{{ORVIK_PDF_OUT}}". In the path, &, ", < and > become entity references,
  // while backslashes stay as they are.
  expected.replace(expected.find("{{ORVIK_PDF_OUT}}"), 17,
                   "C:\\Users\\Jan &amp; &quot;Eva&quot; &lt;x&gt;\\Palvendo\\work\\xml\\0123456789abcdef\\report.pdf");
  EXPECT_EQ(*r, expected);
  // A path with Czech letters is written in Windows-1250.
  auto cz = prepareXMLRequest(printRequest(), "C:\\Účetní\\report.pdf");
  ASSERT_TRUE(cz);
  // The literal is split after \xE8 because a hex escape would otherwise take in the following 'e'
  // as one more digit.
  EXPECT_NE(cz->find("C:\\\xDA\xE8" "etn\xED\\report.pdf"), std::string::npos);
  // Cyrillic letters have no Windows-1250 form, so the path is refused rather than written
  // wrongly. An empty path has its own error.
  auto ru = prepareXMLRequest(printRequest(), "C:\\Учёт\\report.pdf");
  ASSERT_FALSE(ru);
  EXPECT_EQ(ru.error().message, "xml: the work folder path cannot be represented in Windows-1250");
  EXPECT_EQ(prepareXMLRequest(printRequest(), "").error().message, "xml: missing PDF output path");
}

TEST(XmlRequest, BrokenPrintRequestsAreRefused) {
  const std::string single =
      "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, removeFile=true)";
  const std::string target = "xml: fileName must contain only the safe temporary PDF target";
  std::string twoPlaceholders = printRequest();
  // The placeholder in a comment outside fileName makes two occurrences in the text, so the
  // request is refused even though its fileName is correct.
  twoPlaceholders.insert(twoPlaceholders.find("<dat:dataPackItem"), "<!-- {{ORVIK_PDF_OUT}} -->");
  const std::pair<std::string, std::string> cases[] = {
      {printRequest("{{ORVIK_PDF_OUT}}", "false"), single},
      {printRequest("{{ORVIK_PDF_OUT}}", "true", 2), single},
      {printRequest("C:\\other\\x.pdf"), target},
      {printRequest("{{ORVIK_PDF_OUT}}<b/>"), target},
      {printRequest("{{ORVIK_PDF_OUT}}x"), target},
      {twoPlaceholders, "xml: PDF target placeholder must appear literally once inside fileName"},
  };
  for (auto& [req, error] : cases) {
    auto r = prepareXMLRequest(req, "C:\\w\\report.pdf");
    ASSERT_FALSE(r) << req;
    EXPECT_EQ(r.error().message, error) << req;
  }
}

// A name that is not namespace-well-formed has no agreed local part: the
// program could read "a:b:delete" as the element delete.
TEST(XmlRequest, NamesMustBeNamespaceWellFormed) {
  std::string inPrint = printRequest();
  // The bad name sits inside pdf, just before fileName, to show that print requests are checked
  // for name form as well.
  inPrint.insert(inPrint.find("<prn:fileName>"), "<prn:x:delete/>");
  // For a malformed name the message gives the full name as written. For a forbidden but
  // well-formed name it gives only the local part, as in Delete.
  const std::pair<std::string, std::string> cases[] = {
      {"<a><a:b:delete/></a>", "xml: element a:b:delete is not namespace-well-formed"},
      {"<a><x:y:SendMail xmlns:x=\"u\"/></a>", "xml: element x:y:SendMail is not namespace-well-formed"},
      {"<a><dat:/></a>", "xml: element dat: is not namespace-well-formed"},
      {"<a><:delete/></a>", "xml: element :delete is not namespace-well-formed"},
      {"<a::b/>", "xml: element a::b is not namespace-well-formed"},
      {"<a x:y:z=\"1\"/>", "xml: attribute x:y:z is not namespace-well-formed"},
      {"<a><b xmlns:=\"u\"/></a>", "xml: attribute xmlns: is not namespace-well-formed"},
      {"<a :id=\"1\"/>", "xml: attribute :id is not namespace-well-formed"},
      // The names of a print request are read the same way.
      {inPrint, "xml: element prn:x:delete is not namespace-well-formed"},
      // Well-formed neighbours: a prefixed forbidden name is still found,
      // prefixed names pass.
      {"<a><x:Delete xmlns:x=\"u\"/></a>", "xml: element Delete is not allowed on this computer"},
      {"<a xmlns:x=\"u\" x:y=\"1\"><x:b x:c=\"2\"/></a>", ""},
  };
  for (auto& [req, error] : cases) {
    auto r = prepareXMLRequest(req, "C:\\w\\report.pdf");
    if (error.empty()) {
      ASSERT_TRUE(r) << req << ": " << r.error().message;
      EXPECT_EQ(*r, req);
    } else {
      ASSERT_FALSE(r) << req;
      EXPECT_EQ(r.error().message, error) << req;
    }
  }
}

// The PDF export with `pdf` as the caller writes it inside printerSettings.
std::string printPdf(const std::string& pdf) {
  // Unlike printRequest, this lets a case set the number, order and contents of fileName and
  // binaryData freely.
  return datapack("<dat:dataPackItem id=\"a\"><prn:print xmlns:prn=\"" + kPrintNs +
                  "\"><prn:record agenda=\"vydane_faktury\"/><prn:printerSettings><prn:pdf>" + pdf +
                  "</prn:pdf></prn:printerSettings></prn:print></dat:dataPackItem>");
}

// The flag block that passes. Both flags must be the plain text "true" of their own elements.
const std::string kBinary =
    "<prn:binaryData><prn:responseXml>true</prn:responseXml><prn:removeFile>true</prn:removeFile></prn:binaryData>";

// Each fileName is judged by its own text, whatever nests in it or around
// it, and the placeholder replaced is the one that stands as its text.
TEST(XmlRequest, EveryFileNameHoldsOnlyTheAgentsTarget) {
  const std::string target = "xml: fileName must contain only the safe temporary PDF target";
  const std::string literal = "xml: PDF target placeholder must appear literally once inside fileName";
  const std::string single =
      "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, removeFile=true)";
  // Two fileNames that each hold only the placeholder pass the target check, but two occurrences
  // break the single-export rule. &#123; and CDATA give the placeholder only after decoding, so
  // its literal text is not the fileName's own text.
  const std::pair<std::string, std::string> cases[] = {
      // A flag collected inside a fileName used to end that fileName's
      // check: the program would print to the share.
      {printPdf("<prn:fileName>\\\\host\\share\\x.pdf" + kBinary +
                "</prn:fileName><prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName>"),
       target},
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}" + kBinary + "</prn:fileName>"), target},
      {printPdf("<prn:fileName>C:\\x.pdf<prn:x>{{ORVIK_PDF_OUT}}</prn:x></prn:fileName>" + kBinary), target},
      {printPdf("<prn:fileName><prn:x/>{{ORVIK_PDF_OUT}}</prn:fileName>" + kBinary), target},
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName><prn:fileName>C:\\x.pdf</prn:fileName>" + kBinary),
       target},
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName><prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName>" +
                kBinary),
       single},
      // The placeholder that gets replaced must be the fileName's own text.
      {printPdf("<!-- {{ORVIK_PDF_OUT}} --><prn:fileName>&#123;{ORVIK_PDF_OUT}}</prn:fileName>" + kBinary), literal},
      {printPdf("<prn:fileName><![CDATA[{{ORVIK_PDF_OUT}}]]></prn:fileName>" + kBinary), literal},
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}<!-- x --></prn:fileName>" + kBinary), literal},
      // A flag counts only as its own plain text.
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName><prn:binaryData><prn:responseXml>true<prn:x/>"
                "</prn:responseXml><prn:removeFile>true</prn:removeFile></prn:binaryData>"),
       single},
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName><prn:binaryData><prn:removeFile>"
                "<prn:responseXml>true</prn:responseXml>true</prn:removeFile></prn:binaryData>"),
       single},
      // Neighbours that pass: the placeholder alone, with white space and
      // line ends around it, before or after binaryData.
      {printPdf("<prn:fileName>{{ORVIK_PDF_OUT}}</prn:fileName>" + kBinary), ""},
      {printPdf(kBinary + "<prn:fileName>\r\n  {{ORVIK_PDF_OUT}}\r\n</prn:fileName>"), ""},
  };
  for (auto& [req, error] : cases) {
    auto r = prepareXMLRequest(req, "C:\\w\\report.pdf");
    if (error.empty()) {
      ASSERT_TRUE(r) << req << ": " << r.error().message;
      std::string expected = req;
      // The first occurrence is the only one in the passing cases, so replacing it gives the whole
      // expected output.
      expected.replace(expected.find("{{ORVIK_PDF_OUT}}"), 17, "C:\\w\\report.pdf");
      EXPECT_EQ(*r, expected);
    } else {
      ASSERT_FALSE(r) << req;
      EXPECT_EQ(r.error().message, error) << req;
    }
  }
}

TEST(XmlRequest, DatabaseNames) {
  // Going by these cases: at most 100 characters, no spaces except before a final "(1 to 3
  // digits)", and no "..", slashes, backslashes, colons or non-ASCII letters. So "x (123)" passes
  // but "x (1234)" and "x(1)" do not.
  for (const char* ok : {"StwPh_12345678_2024.mdb", "a", "Firma-1.mdb (12)", "x (1)", "x (123)"})
    EXPECT_TRUE(xmlDatabaseNameOK(ok)) << ok;
  std::string longest(100, 'a'), tooLong(101, 'a');
  EXPECT_TRUE(xmlDatabaseNameOK(longest));
  for (std::string bad : {std::string(""), tooLong, std::string("a..b"), std::string("..\\x"), std::string("a b"),
                          std::string("x (1234)"), std::string("x ()"), std::string("x(1)"), std::string("x (1"),
                          std::string("C:\\x.mdb"), std::string("a/b"), std::string("ú")})
    EXPECT_FALSE(xmlDatabaseNameOK(bad)) << bad;
}

TEST(XmlRequest, CommandLineQuotesEachArgumentAndRefusesQuotes) {
  // Each argument is put in double quotes and joined with single spaces, with no escaping. That is
  // why an argument that contains a quote mark is refused.
  auto ok = programCmdLine({"C:\\P F\\Pohoda.exe", "/XML", "Jan Novák", "p w", "C:\\w\\job.ini"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "\"C:\\P F\\Pohoda.exe\" \"/XML\" \"Jan Novák\" \"p w\" \"C:\\w\\job.ini\"");
  // Maps the index of the faulty argument to the role named in the message. Index 0, the program's
  // path, is reported as the work folder.
  const std::pair<int, const char*> cases[] = {{2, "user name"}, {3, "password"}, {4, "work folder"},
                                               {0, "work folder"}};
  for (auto& [at, what] : cases) {
    std::vector<std::string> args = {"C:\\P\\Pohoda.exe", "/XML", "u", "Secret-Marker", "C:\\w\\job.ini"};
    args[at] += "\"";
    auto r = programCmdLine(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("the POHODA/PAMICA login's ") + what +
                                     " has a quote mark (\"), which the program's command line cannot take: change it");
    EXPECT_EQ(r.error().message.find("Secret-Marker"), std::string::npos);
  }
  // The length 3 keeps the NUL inside the string, so a password with an embedded NUL is refused as
  // well.
  EXPECT_FALSE(programCmdLine({"a", "b", "u", std::string("p\0w", 3), "c"}));
}

TEST(XmlRequest, JobIniInWindows1250WithCrLf) {
  // Paths are converted to Windows-1250 and every line ends in CR LF. The database name is copied
  // as given, and check_duplicity=1 and format_output=0 are always written.
  auto ini = jobIni("C:\\Účty\\request.xml", "C:\\Účty\\response.xml", "Firma.mdb (2)");
  ASSERT_TRUE(ini);
  EXPECT_EQ(*ini,
            "[XML]\r\ninput_xml=C:\\\xDA\xE8ty\\request.xml\r\nresponse_xml=C:\\\xDA\xE8ty\\response.xml\r\n"
            "database=Firma.mdb (2)\r\ncheck_duplicity=1\r\nformat_output=0\r\n");
  // As with the PDF path, a folder path that Windows-1250 cannot represent is refused.
  auto bad = jobIni("C:\\Учёт\\request.xml", "C:\\Учёт\\response.xml", "a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the work folder's path has characters the program cannot read");
}

}  // namespace
}  // namespace orvik::xmljob
