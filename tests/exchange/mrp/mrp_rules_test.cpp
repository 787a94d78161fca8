/*
 * Tests the rules for connection settings and requests: the field checks and error texts of
 * MRPConn, its identity and revision hashes, and which commands, filters, paging and request ids
 * the command-line and API paths accept. They also cover the checks on import documents, the
 * reading of the result file, the kept refusal list, the table sizes, small text checks and the
 * JSON records. Most cases compare the exact text that errorOf returns, where "" means the value
 * was accepted, so a changed message fails the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/cp1250.h"
#include "exchange/mrp/mrp.h"
#include "support/test_values.h"

namespace orvik {
namespace {

// Passes every field check, so each FieldTable case breaks one field at a time.
MRPConn goodConn() {
  MRPConn c;
  c.server = "localhost/3050";
  c.database = "C:\\Program Files (x86)\\Mrp\\MrpKS\\Data";
  c.firm = 1;
  c.user = "ORVIK";
  return c;
}

// field() names the field the change breaks, or "" when none is broken. Examples: a server port of
// 123456 is refused, a database path of "C:\\" plus 255 characters passes while 256 fails, firm
// runs from 1 to 9999, and API ports run from 1 to 65535 with no leading zero.
TEST(MRPConnRules, FieldTable) {
  struct Case {
    void (*change)(MRPConn&);
    const char* field;
  } cases[] = {
      {[](MRPConn&) {}, ""},
      {[](MRPConn& c) { c.server = ""; }, "server"},
      {[](MRPConn& c) { c.server = "db.example.cz"; }, ""},
      {[](MRPConn& c) { c.server = "[::1]/3050"; }, ""},
      {[](MRPConn& c) { c.server = "host/123456"; }, "server"},
      {[](MRPConn& c) { c.server = "host name"; }, "server"},
      {[](MRPConn& c) { c.server = std::string(254, 'a'); }, "server"},
      {[](MRPConn& c) { c.database = "\\\\server\\share\\data"; }, ""},
      {[](MRPConn& c) { c.database = "C:\\Data\\..\\Other"; }, "database"},
      {[](MRPConn& c) { c.database = "D:"; }, "database"},
      {[](MRPConn& c) { c.database = "C:\\"; }, "database"},
      {[](MRPConn& c) { c.database = "C:\\a|b"; }, "database"},
      {[](MRPConn& c) { c.database = "C:\\a\tb"; }, "database"},
      {[](MRPConn& c) { c.database = "data"; }, "database"},
      {[](MRPConn& c) { c.database = "C:\\" + std::string(255, 'x'); }, ""},
      {[](MRPConn& c) { c.database = "C:\\" + std::string(256, 'x'); }, "database"},
      {[](MRPConn& c) { c.database = "D:\\\xC3\x9A\xC4\x8Ctovn\xC3\xAD" "ctvo"; }, ""},
      {[](MRPConn& c) { c.firm = 0; }, "firm"},
      {[](MRPConn& c) { c.firm = 10000; }, "firm"},
      {[](MRPConn& c) { c.firm = 9999; }, ""},
      {[](MRPConn& c) { c.user = "two words"; }, "user"},
      {[](MRPConn& c) { c.user = ""; }, "user"},
      {[](MRPConn& c) { c.user = "mrpdba"; }, "admin"},
      {[](MRPConn& c) { c.user = "SysDba"; }, "admin"},
      {[](MRPConn& c) { c.profFV = "IMPFAKVY1"; c.profPDF = "EXPFAKVYPDF"; }, ""},
      {[](MRPConn& c) { c.profFP = std::string(21, 'P'); }, "profile"},
      {[](MRPConn& c) { c.profFP = "A B"; }, "profile"},
      {[](MRPConn& c) { c.api = "127.0.0.1:65535"; c.apiUser = "API"; }, ""},
      {[](MRPConn& c) { c.api = "127.0.0.1:65536"; c.apiUser = "API"; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:0"; c.apiUser = "API"; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:080"; c.apiUser = "API"; }, "api"},
      {[](MRPConn& c) { c.api = "localhost:8650"; c.apiUser = "API"; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:8650"; c.apiUser = "mrpdba"; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:8650"; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:8650"; c.apiUser = "API"; c.apiReads = {"EXPFV0", "EXPFAKVY"}; }, "api"},
      {[](MRPConn& c) { c.api = "127.0.0.1:8650"; c.apiUser = "API"; c.apiReads = {"EXPFV0", "CENEO0"}; }, ""},
      {[](MRPConn& c) { c.apiUser = "API"; }, "api"},
      {[](MRPConn& c) { c.apiReads = {"EXPFV0"}; }, "api"},
  };
  int i = 0;
  for (auto& k : cases) {
    MRPConn c = goodConn();
    k.change(c);
    // The index in the message points at the failing row of the table.
    EXPECT_EQ(c.field(), k.field) << "case " << i;
    ++i;
  }
}

// check() turns a broken field into its user-facing text, and a fully valid connection checks
// true.
TEST(MRPConnRules, CheckTexts) {
  MRPConn c = goodConn();
  EXPECT_TRUE(c.check());
  c.user = "MRPDBA";
  EXPECT_EQ(errorOf(c.check()),
            "MRPDBA and SYSDBA are not used by Orvik: the administrator creates a user of its own for it");
  c = goodConn();
  c.database = "D:";
  EXPECT_EQ(errorOf(c.check()),
            "the database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data");
  c = goodConn();
  c.api = "localhost:1";
  EXPECT_EQ(errorOf(c.check()),
            "the API is a port on this computer (127.0.0.1:8650) with its MRP user (not MRPDBA or SYSDBA) and the "
            "API's reads");
}

// id() does not change when server, database and user differ only in case, and profiles or API
// settings change only rev(). The hex values pin the exact hashes, so any change to what they
// cover or how they are computed fails here.
TEST(MRPConnRules, IdentityAndRevision) {
  MRPConn c = goodConn();
  EXPECT_EQ(c.id(), "c2a8cf9b194a983d");
  MRPConn same = c;
  same.server = "LocalHost/3050";
  same.user = "orvik";
  same.database = "c:\\PROGRAM FILES (X86)\\mrp\\mrpks\\data";
  // Only the case differs here, so the identity is the same.
  EXPECT_EQ(same.id(), c.id());
  // Profiles and API settings change the revision, never the identity.
  MRPConn more = c;
  more.profFV = "IMPFAKVY1";
  more.api = "127.0.0.1:8650";
  more.apiUser = "orvikApi";
  more.apiReads = {"EXPFV0", "EXPCISRAD0"};
  EXPECT_EQ(more.id(), c.id());
  // The pinned revision includes profFV, api, apiUser and apiReads.
  EXPECT_EQ(more.rev(), "0b43007284709afd");
  EXPECT_NE(more.rev(), c.rev());
  // Letters beyond ASCII are lower-cased too.
  MRPConn sk;
  sk.server = "SRV";
  sk.database = "D:\\\xC3\x9A\xC4\x8CTOVN\xC3\x8D\x43TVO\\D\xC3\xA1ta";  // D:\ÚČTOVNÍCTVO\Dáta
  sk.firm = 7;
  sk.user = "orvik";
  EXPECT_EQ(sk.id(), "38d1aa7ec380dae7");
  // A profile is returned only for a command that has one kept; EXPFAKVY has none, so it gets "".
  EXPECT_EQ(more.profile("IMPFAKVY1"), "IMPFAKVY1");
  EXPECT_EQ(more.profile("EXPFAKVY"), "");
  EXPECT_TRUE(more.apiRead("EXPFV0"));
  EXPECT_TRUE(more.apiRead("EXPCISRAD0"));
  EXPECT_FALSE(more.apiRead("EXPFP0"));
  EXPECT_FALSE(c.apiRead("EXPCISRAD0"));  // no API set
}

std::string invoiceDoc(const std::string& inner, const std::string& list = "IssuedInvoices") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MRPKSData version='2.0'><" + list + "><Invoice>" + inner +
         "</Invoice></" + list + "></MRPKSData>";
}

MRPRequest req(std::string command, std::map<std::string, std::string> filter = {}) {
  MRPRequest r;
  r.command = std::move(command);
  r.filter = std::move(filter);
  return r;
}

// Command-line rules: each command has its own filter names, and a value must be non-empty, at
// most 200 bytes and free of '<'. A PDF names exactly one of DocumentNumber or UUID without a
// wildcard. No requestId or paging is allowed, exports take no data, and imports take one document
// and no filter. API-only codes such as EXPFV0 are refused by name.
TEST(MRPRequestRules, CommandLine) {
  struct Case {
    MRPRequest r;
    const char* want;
  };
  MRPRequest paged = req("EXPFAKVY");
  paged.from = 1;
  paged.to = 10;
  MRPRequest withId = req("EXPOSNOVA");
  withId.requestId = "abcdefgh";
  MRPRequest exportData = req("EXPOSNOVA");
  exportData.data = "<x/>";
  MRPRequest import = req("IMPFAKVY1");
  import.data = invoiceDoc("<UUID>1</UUID>");
  MRPRequest importFilter = import;
  importFilter.filter = {{"UUID", "1"}};
  Case cases[] = {
      {req("EXPOSNOVA"), ""},
      {req("EXPFAKVY", {{"DocumentNumber", "2024001"}, {"IssueDate", "2024-01-01"}}), ""},
      {req("EXPFAKVY", {{"Text", "x"}}), "EXPFAKVY takes no filter Text"},
      {req("EXPFAKPR", {{"OriginalOrderNumber", "1"}}), "EXPFAKPR takes no filter OriginalOrderNumber"},
      {req("EXPOSNOVA", {{"UUID", "1"}}), "EXPOSNOVA takes no filter UUID"},
      {req("EXPFAKVY", {{"UUID", "a<b"}}), "the filter UUID is not a value MRP takes"},
      {req("EXPFAKVY", {{"UUID", ""}}), "the filter UUID is not a value MRP takes"},
      {req("EXPFAKVY", {{"UUID", std::string(201, 'x')}}), "the filter UUID is not a value MRP takes"},
      {req("EXPFAKVY", {{"UUID", std::string(200, 'x')}}), ""},
      {req("EXPUCDE", {{"AccountsFilter", "3*"}}), ""},
      {req("EXPADRES20", {{"UserField5", "\xC5\xBDilina"}}), ""},
      {req("EXPFAKVYPDF"), "a PDF is of one invoice: its DocumentNumber or UUID"},
      {req("EXPFAKVYPDF", {{"DocumentNumber", "1"}, {"UUID", "2"}}), "a PDF is of one invoice: its DocumentNumber or UUID"},
      {req("EXPFAKVYPDF", {{"DocumentNumber", "2024*"}}), "a PDF is of one invoice: its DocumentNumber or UUID"},
      {req("EXPFAKVYPDF", {{"UUID", "6f1c"}}), ""},
      {paged, "the command line takes no requestId or paging"},
      {withId, "the command line takes no requestId or paging"},
      {exportData, "an export takes no data"},
      {import, ""},
      {importFilter, "an import takes no filter"},
      {req("IMPFAKVY1"), "an import holds one document of at most 4 MiB"},
      {req("DELFAKVY"), "the MRP command \"DELFAKVY\" is not one Orvik runs"},
      {req("EXPFV0"), "the MRP command \"EXPFV0\" is not one Orvik runs"},
  };
  int i = 0;
  for (auto& c : cases) {
    // The index in the message points at the failing case.
    EXPECT_EQ(errorOf(mrpRequestOK(c.r)), c.want) << "case " << i;
    ++i;
  }
}

MRPRequest apiReq(std::string command, std::map<std::string, std::string> filter = {}, std::int64_t from = 0,
                  std::int64_t to = 0) {
  // Marks the request as one for the API path and sets both paging rows.
  MRPRequest r = req(std::move(command), std::move(filter));
  r.api = true;
  r.from = from;
  r.to = to;
  return r;
}

// API rules: a filter key that trims and folds to "sql" is refused before anything else. Paging
// needs both rows and at most 1000 records: 1..1000 passes and 1..1001 fails. EXPCISRAD0 does not
// page. An API import needs a requestId; "abc" is too short while "req-0001" passes.
TEST(MRPRequestRules, API) {
  struct Case {
    MRPRequest r;
    const char* want;
  };
  MRPRequest write = apiReq("IMPUHRFV");
  write.requestId = "req-0001";
  write.data = invoiceDoc("<DocumentNumber>1</DocumentNumber><Payments><Payment><Amount>10</Amount></Payment></Payments>");
  MRPRequest noId = write;
  noId.requestId = "";
  MRPRequest shortId = write;
  shortId.requestId = "abc";
  MRPRequest writeFilter = write;
  writeFilter.filter = {{"UUID", "1"}};
  // The paging rows on an import are refused with the same text as a filter.
  MRPRequest writePaged = write;
  writePaged.from = 1;
  writePaged.to = 2;
  MRPRequest badId = apiReq("EXPFV0");
  badId.requestId = "has space!";
  MRPRequest goodId = apiReq("EXPFV0");
  goodId.requestId = "0123456789abcdef-XYZ";
  MRPRequest exportData = apiReq("EXPFV0");
  exportData.data = "x";
  Case cases[] = {
      // The sql filter is refused before anything else, whatever the command.
      {apiReq("NOSUCH", {{" SQL\t", "select 1"}}), "the sql filter is never sent to MRP-K/S"},
      {apiReq("EXPFV0", {{"sql", "x"}}), "the sql filter is never sent to MRP-K/S"},
      {apiReq("IMPFV0", {{"Sql", "x"}}), "the sql filter is never sent to MRP-K/S"},
      {apiReq("EXPFV0", {{"\xC5\xBFql", "x"}}), "the sql filter is never sent to MRP-K/S"},  // long s folds to s
      {apiReq("EXPFV0"), ""},
      {apiReq("EXPFV0", {}, 1, 1000), ""},
      {apiReq("EXPFV0", {}, 1, 1001), "EXPFV0 pages up to 1000 records at once only where MRP pages"},
      {apiReq("EXPFV0", {}, 10, 9), "EXPFV0 pages up to 1000 records at once only where MRP pages"},
      {apiReq("EXPFV0", {}, 5, 0), "paging takes both rows (from, to)"},
      {apiReq("EXPFV0", {}, 0, 5), "paging takes both rows (from, to)"},
      {apiReq("EXPFV0", {}, -1, 5), "paging takes both rows (from, to)"},
      {apiReq("EXPCISRAD0", {}, 1, 2), "EXPCISRAD0 pages up to 1000 records at once only where MRP pages"},
      {apiReq("EXPSTR0", {}, 1, 2), ""},
      {exportData, "an export takes no data"},
      {badId, "not a requestId"},
      {goodId, ""},
      {apiReq("EXPFV0", {{"OriginalOrderNumber", "7"}}), ""},
      {apiReq("EXPFP0", {{"OriginalOrderNumber", "7"}}), "EXPFP0 takes no filter OriginalOrderNumber"},
      {apiReq("EXPEO0", {{"SKKAR.DAT_ZAR", "2024"}, {"mena", "EUR"}}), ""},
      {apiReq("EXPOP0", {{"OBJPR.ICO", "x&y"}}), "the filter OBJPR.ICO is not a value MRP takes"},
      {apiReq("EXPFV4", {{"DocumentNumber", "1"}, {"FileName", "a.pdf"}}), ""},
      {apiReq("EXPFV4", {{"UUID", "u"}, {"FileName", "a.pdf"}}), ""},
      {apiReq("EXPFV4", {{"DocumentNumber", "1"}, {"UUID", "u"}}),
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {apiReq("EXPFV4", {{"DocumentNumber", "1"}, {"FileName", "*.pdf"}}),
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {apiReq("EXPFV4", {{"DocumentNumber", "1."}, {"FileName", "a.pdf"}}),
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {apiReq("EXPFV4", {{"FileName", "a.pdf"}}),
       "an attachment is of one invoice (DocumentNumber or UUID) and one FileName"},
      {apiReq("EXPFVPDF", {{"DocumentNumber", "1"}}), ""},
      {apiReq("EXPFVPDF"), "a PDF is of one invoice: its DocumentNumber"},
      {apiReq("EXPFVPDF", {{"DocumentNumber", "1|2"}}), "a PDF is of one invoice: its DocumentNumber"},
      {write, ""},
      {noId, "an import through the API carries its requestId"},
      {shortId, "an import through the API carries its requestId"},
      {writeFilter, "an import takes no filter"},
      {writePaged, "an import takes no filter"},
      {apiReq("EXPFAKVY"), "the MRP API command \"EXPFAKVY\" is not one Orvik runs"},
  };
  int i = 0;
  for (auto& c : cases) {
    EXPECT_EQ(errorOf(mrpRequestOK(c.r)), c.want) << "case " << i;
    ++i;
  }
}

// mrpDocOK is given IssuedInvoices/Invoice with the invoice field set and the 4 MiB limit. The
// root may carry namespaces, but any other element's xmlns counts as an attribute. Field paths are
// read relative to Invoice, and DOCTYPE or processing instructions are refused wherever they
// appear.
TEST(MRPImportRules, OneByOne) {
  const MRPFieldSet& inv = mrpInvoiceFields();
  // Passing "" as the one-path argument means no single path is required, unlike IMPUHRFV below.
  auto doc = [&](const std::string& d) { return errorOf(mrpDocOK("IMPFV0", d, "IssuedInvoices", "Invoice", inv, "", kMRPImportMax)); };
  struct Case {
    std::string data;
    const char* want;
  } cases[] = {
      {invoiceDoc("<UUID>x</UUID><Items><Item><Quantity>1</Quantity></Item><Item/></Items>"), ""},
      {"<!-- lead --><MRPKSData xmlns='urn:x'><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>\n", ""},
      {"<m:MRPKSData xmlns:m='urn:x'><m:IssuedInvoices><m:Invoice><m:UUID/></m:Invoice></m:IssuedInvoices></m:MRPKSData>",
       ""},
      {"<Data><IssuedInvoices><Invoice/></IssuedInvoices></Data>", "the document's root is MRPKSData"},
      {invoiceDoc("<UUID a='1'>x</UUID>"), "UUID: no attributes are sent"},
      {"<MRPKSData><IssuedInvoices><Invoice id='1'/></IssuedInvoices></MRPKSData>", "Invoice: no attributes are sent"},
      {"<MRPKSData><IssuedInvoices xmlns='urn:x'><Invoice/></IssuedInvoices></MRPKSData>",
       "IssuedInvoices: no attributes are sent"},
      {invoiceDoc("", "IncomingInvoices"), "IMPFV0 takes only IssuedInvoices"},
      {"<MRPKSData><IssuedInvoices><Payment/></IssuedInvoices></MRPKSData>", "IssuedInvoices holds only Invoice"},
      {invoiceDoc("<Total>1</Total>"), "Total is not a field Orvik imports"},
      {invoiceDoc("<Items><Item><Price>1</Price></Item></Items>"), "Items/Item/Price is not a field Orvik imports"},
      {invoiceDoc("<Company><Name><First/></Name></Company>"), "Company/Name/First is not a field Orvik imports"},
      {"<MRPKSData><IssuedInvoices><Invoice/><Invoice/></IssuedInvoices></MRPKSData>",
       "an import holds exactly one document"},
      {"<MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices><IssuedInvoices/></MRPKSData>",
       "an import holds exactly one document"},
      {"<MRPKSData><IssuedInvoices/></MRPKSData>", "an import holds exactly one document"},
      {"<MRPKSData/>", "an import holds exactly one document"},
      {"<!DOCTYPE MRPKSData [<!ENTITY x 'y'>]><MRPKSData/>", "DOCTYPE and entities are not sent"},
      {invoiceDoc("<Note><!DOCTYPE x></Note>"), "DOCTYPE and entities are not sent"},
      {"<MRPKSData><?mrp run?><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>",
       "processing instructions are not sent"},
      {"<?style x?><MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>",
       "processing instructions are not sent"},
      {"", "an import holds one document of at most 4 MiB"},
      {invoiceDoc("<Note>&ext;</Note>"), "the document is not XML: XML syntax error on line 2: the entity &ext; is not defined"},
      {invoiceDoc("<Note>\x01</Note>"),
       "the document is not XML: XML syntax error on line 2: the control character U+0001 is not allowed"},
      {invoiceDoc("<Note>\xC3(</Note>"), "the document is not XML: XML syntax error on line 2: the text is not UTF-8"},
      {"<MRPKSData><IssuedInvoices><Invoice></IssuedInvoices></MRPKSData>",
       "the document is not XML: XML syntax error on line 1: the end tag IssuedInvoices closes the element Invoice"},
  };
  int i = 0;
  for (auto& c : cases) {
    // The index in the message points at the failing case.
    EXPECT_EQ(doc(c.data), c.want) << "case " << i;
    ++i;
  }
  // mrpImportOK first checks that the command is an import, then chooses its list; IMPUCDE takes
  // AccountingItems.
  EXPECT_EQ(errorOf(mrpImportOK("EXPFAKVY", "<x/>")), "not an import: EXPFAKVY");
  EXPECT_EQ(errorOf(mrpImportOK("IMPUCDE",
                                "<MRPKSData><AccountingItems><AccountingItem><Items><Item><Amount>1</Amount></Item>"
                                "</Items></AccountingItem></AccountingItems></MRPKSData>")),
            "");
  EXPECT_EQ(errorOf(mrpImportOK("IMPUCDE", invoiceDoc(""))), "IMPUCDE takes only AccountingItems");
}

// IMPFVPR's limit is derived as 8388608 / 3 = 2796202 in integer division, times 4 = 11184808,
// plus 65536 = 11250344. Documents of exactly that size pass, and one byte more fails.
TEST(MRPImportRules, SizeAndOnePath) {
  const MRPAPIWrite* att = mrpAPIWrite("IMPFVPR");
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(att->max, 11250344u);
  EXPECT_EQ(8388608 / 3 * 4 + 65536, 11250344);
  std::string head = "<MRPKSData><IssuedInvoices><Invoice><Attachments><Attachment><FileContent>";
  std::string tail = "</FileContent></Attachment></Attachments></Invoice></IssuedInvoices></MRPKSData>";
  // The 'A' run fills the gap between head and tail, so `fits` is exactly att->max bytes long.
  std::string fits = head + std::string(att->max - head.size() - tail.size(), 'A') + tail;
  ASSERT_EQ(fits.size(), att->max);
  EXPECT_EQ(errorOf(mrpDocOK("IMPFVPR", fits, att->list, att->doc, *att->fields, att->one, att->max)), "");
  std::string over = head + std::string(att->max + 1 - head.size() - tail.size(), 'A') + tail;
  EXPECT_EQ(errorOf(mrpDocOK("IMPFVPR", over, att->list, att->doc, *att->fields, att->one, att->max)),
            "an import holds one document of at most 10 MiB");
  std::string big(kMRPImportMax + 1, ' ');
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", big)), "an import holds one document of at most 4 MiB");

  // IMPUHRFV requires its document to hold exactly one Payments/Payment, so none or two are
  // refused.
  const MRPAPIWrite* pay = mrpAPIWrite("IMPUHRFV");
  auto payDoc = [&](const std::string& inner) {
    return errorOf(mrpDocOK("IMPUHRFV", invoiceDoc(inner), pay->list, pay->doc, *pay->fields, pay->one, pay->max));
  };
  EXPECT_EQ(payDoc("<UUID>u</UUID>"), "an import holds exactly one Payments/Payment");
  EXPECT_EQ(payDoc("<Payments><Payment/><Payment/></Payments>"), "an import holds exactly one Payments/Payment");
  EXPECT_EQ(payDoc("<Payments><Payment><Amount>1</Amount></Payment></Payments>"), "");
}

// A declared windows-1250 document is decoded before the checks, while iso-8859-2 is refused by
// name.
TEST(MRPImportRules, Windows1250Documents) {
  // A Windows-1250 invoice with Czech and Slovak letters reads as the same
  // document as its UTF-8 form.
  std::string utf8 = "<Company><Name>\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88, s.r.o.</Name><City>\xC4\xBDubochn\xC3\xA1</City></Company>";
  auto enc = cp1250Encode(utf8);
  ASSERT_TRUE(enc);
  std::string doc = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>\r\n<MRPKSData><IssuedInvoices><Invoice>" + *enc +
                    "</Invoice></IssuedInvoices></MRPKSData>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", doc)), "");
  std::string latin = "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><MRPKSData/>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", latin)),
            "the document is not XML: the charset \"iso-8859-2\" is not one MRP-K/S writes");
  // A byte Windows-1250 leaves undefined is an error, not a guess.
  std::string undefinedByte = "<?xml version=\"1.0\" encoding=\"cp1250\"?><MRPKSData>\x98</MRPKSData>";
  EXPECT_NE(errorOf(mrpImportOK("IMPFAKVY1", undefinedByte)).find("not a Windows-1250 character"), std::string::npos);
}

// Each deep input is refused with a structure error, not a syntax error about its unclosed tags. A
// root attribute of 4,000,000 bytes stays under the 4 MiB limit and passes. Entity definitions and
// external DOCTYPEs are refused as DOCTYPE.
TEST(MRPImportRules, BadInputIsRefusedWithItsText) {
  std::string deep = "<MRPKSData><IssuedInvoices><Invoice>";
  for (int i = 0; i < 100000; ++i) deep += "<Items>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", deep)), "Items/Items is not a field Orvik imports");
  std::string deepRoot;
  for (int i = 0; i < 100000; ++i) deepRoot += "<MRPKSData>";
  // The second MRPKSData is read as the list element, so the error is about the list.
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", deepRoot)), "IMPFAKVY1 takes only IssuedInvoices");
  std::string deepUnknown;
  for (int i = 0; i < 100000; ++i) deepUnknown += "<x>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", deepUnknown)), "the document's root is MRPKSData");
  std::string huge = "<MRPKSData v='" + std::string(4000000, 'v') + "'><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", huge)), "");
  std::string laughs =
      "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol2 '&lol;&lol;&lol;&lol;'>]>"
      "<MRPKSData>&lol2;</MRPKSData>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", laughs)), "DOCTYPE and entities are not sent");
  std::string external = "<!DOCTYPE MRPKSData SYSTEM 'file:///c:/windows/win.ini'><MRPKSData/>";
  EXPECT_EQ(errorOf(mrpImportOK("IMPFAKVY1", external)), "DOCTYPE and entities are not sent");
}

// Pads CommandCode and Message with spaces and wraps Data in CRLF and spaces, so Reading shows
// that they are trimmed. `extra` is placed after the root.
std::string resultFile(const std::string& command, const std::string& result, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MRPKSCmdLineData><ConnectionInfo><Password>secret</Password>"
         "</ConnectionInfo><CommandList><Command><CommandCode> " +
         command + " </CommandCode><Results><Result>" + result +
         "</Result><Message> Hotovo </Message><MessageDetail/><Count>12</Count><Data>\r\n <IssuedInvoices>"
         "<Invoice/></IssuedInvoices>\r\n</Data></Results></Command></CommandList></MRPKSCmdLineData>" +
         extra;
}

const std::string kOneCommand =
    "<MRPKSCmdLineData><CommandList><Command><CommandCode>EXPFAKVY</CommandCode><Results><Result>1</Result>"
    "</Results></Command></CommandList></MRPKSCmdLineData>";

// After the root, comments and white space are allowed, but an element, text or PI gives "not one
// document". Before the root, text, a PI or a DOCTYPE gives "not readable". Result codes 15, -1
// and "one" are refused, and utf-16 is unreadable.
TEST(MRPResultFile, Reading) {
  auto r = parseMRPResult(resultFile("EXPFAKVY", "1", "\r\n<!-- end -->\r\n"), "EXPFAKVY");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->message, "Hotovo");
  EXPECT_EQ(r->detail, "");
  EXPECT_EQ(r->count, 12);
  // Data comes back without the CRLF and spaces around the list.
  EXPECT_EQ(r->data, "<IssuedInvoices><Invoice/></IssuedInvoices>");

  struct Case {
    std::string data, command;
    const char* want;
  } cases[] = {
      {resultFile("EXPFAKVY", "1", "<Second/>"), "EXPFAKVY", "the result file is not one document"},
      {resultFile("EXPFAKVY", "1", "tail"), "EXPFAKVY", "the result file is not one document"},
      {resultFile("EXPFAKVY", "1", "<?pi?>"), "EXPFAKVY", "the result file is not one document"},
      {resultFile("EXPFAKVY", "1", "<bad"), "EXPFAKVY", "the result file is not readable"},
      {resultFile("EXPFAKVY", "15"), "EXPFAKVY", "the result file has no result MRP documents"},
      {resultFile("EXPFAKVY", "-1"), "EXPFAKVY", "the result file has no result MRP documents"},
      {resultFile("EXPFAKVY", "one"), "EXPFAKVY", "the result file has no result MRP documents"},
      {resultFile("EXPFAKPR", "1"), "EXPFAKVY", "the result file is of another command (\"EXPFAKPR\", not EXPFAKVY)"},
      {"<MRPKSCmdLine/>", "EXPFAKVY", "the result file's root is not MRPKSCmdLineData"},
      {"<MRPKSCmdLineData><CommandList/></MRPKSCmdLineData>", "EXPFAKVY", "the result file does not hold the one command"},
      {"<MRPKSCmdLineData><CommandList><Command/><Command/></CommandList></MRPKSCmdLineData>", "EXPFAKVY",
       "the result file does not hold the one command"},
      {"", "EXPFAKVY", "the result file is not readable"},
      // Outside the root stand only the declaration, comments and white space.
      {"text" + kOneCommand, "EXPFAKVY", "the result file is not readable"},
      {"<?pi?>" + kOneCommand, "EXPFAKVY", "the result file is not readable"},
      {"<!DOCTYPE MRPKSCmdLineData>" + kOneCommand, "EXPFAKVY", "the result file is not readable"},
      {"<?xml version='1.0'?>\r\n<!-- c -->\n" + kOneCommand + "\n<!-- d -->\r\n", "EXPFAKVY", ""},
      {"<MRPKSCmdLineData><CommandList>", "EXPFAKVY", "the result file is not readable"},
      {"<?xml version='1.0' encoding='utf-16'?><MRPKSCmdLineData/>", "EXPFAKVY", "the result file is not readable"},
  };
  int i = 0;
  for (auto& c : cases) {
    auto got = parseMRPResult(c.data, c.command);
    // A parse that succeeds compares as "", so accepted rows list "" as want.
    EXPECT_EQ(got ? "" : got.error().message, c.want) << "case " << i;
    ++i;
  }
  // A count that is not a number is 0; no Data gives no data.
  std::string noCount =
      "<MRPKSCmdLineData><CommandList><Command><CommandCode>EXPOSNOVA</CommandCode><Results><Result>3</Result>"
      "<Count>many</Count></Results></Command></CommandList></MRPKSCmdLineData>";
  auto nc = parseMRPResult(noCount, "EXPOSNOVA");
  ASSERT_TRUE(nc);
  EXPECT_EQ(nc->code, 3);
  EXPECT_EQ(nc->count, 0);
  EXPECT_EQ(nc->data, "");
}

// The data is decoded from the declared windows-1250 and returned as UTF-8, with č, š and the dash
// restored.
TEST(MRPResultFile, Windows1250DataComesBackAsUTF8) {
  auto enc = cp1250Encode("<AccountList><Account Name=\"Pokladna \xC4\x8D. 1 \xE2\x80\x93 \xC5\xA1" "ek\"/></AccountList>");
  ASSERT_TRUE(enc);
  std::string file = "<?xml version=\"1.0\" encoding=\"windows-1250\"?><MRPKSCmdLineData><CommandList><Command>"
                     "<CommandCode>EXPOSNOVA</CommandCode><Results><Result>1</Result><Message>Hotovo</Message>"
                     "<Data>" + *enc + "</Data></Results></Command></CommandList></MRPKSCmdLineData>";
  auto r = parseMRPResult(file, "EXPOSNOVA");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->data, "<AccountList><Account Name=\"Pokladna \xC4\x8D. 1 \xE2\x80\x93 \xC5\xA1" "ek\"/></AccountList>");
}

// mrpDenyUpdate returns a new list. Code 3 appends the key and drops the oldest entry once it
// holds 300, so k0 goes. An existing key stays unchanged under codes 3 and 12. Codes 0 and 1
// remove every copy of the key, and a missing key leaves the list as it was.
TEST(MRPKeptRefusals, Update) {
  std::vector<std::string> list;
  for (int i = 0; i < 300; ++i) list.push_back("k" + std::to_string(i));
  auto added = mrpDenyUpdate(list, "new/EXPFAKVY", 3);
  ASSERT_EQ(added.size(), 300u);
  EXPECT_EQ(added.front(), "k1");
  EXPECT_EQ(added.back(), "new/EXPFAKVY");
  EXPECT_EQ(list.size(), 300u);  // the given list is never changed
  EXPECT_EQ(mrpDenyUpdate(list, "k5", 3), list);
  EXPECT_EQ(mrpDenyUpdate(list, "k5", 12), list);
  auto removed = mrpDenyUpdate({"a", "b", "a"}, "a", 1);
  EXPECT_EQ(removed, std::vector<std::string>{"b"});
  EXPECT_EQ(mrpDenyUpdate({"a"}, "a", 0), std::vector<std::string>{});
  EXPECT_EQ(mrpDenyUpdate({"a"}, "b", 0), std::vector<std::string>{"a"});
}

// The counts pin each table's size, so adding or dropping an entry fails here. mrpAPIGroupOf
// returns the commands of the named groups; both examples come back in alphabetical order, and no
// group gives none.
TEST(MRPTables, GroupsAndCounts) {
  EXPECT_EQ(mrpAPIExportCodes().size(), 34u);
  EXPECT_EQ(mrpInvoiceFields().size(), 41u);
  EXPECT_EQ(mrpAccountingFields().size(), 17u);
  EXPECT_EQ(mrpPaymentFields().size(), 7u);
  EXPECT_EQ(mrpAttachmentFields().size(), 6u);
  EXPECT_EQ(mrpExport("EXPFAKVY")->filters.size(), 12u);
  EXPECT_EQ(mrpExport("EXPFAKPR")->filters.size(), 11u);
  EXPECT_EQ(mrpAPIExport("EXPEO0")->filters.size(), 20u);
  EXPECT_EQ(mrpAPIExport("CENEO0")->filters.size(), 19u);
  EXPECT_EQ(mrpAPIGroupOf({"journal", "addresses"}), (std::vector<std::string>{"EXPADR20", "EXPKONTAKTY", "EXPUCDE"}));
  EXPECT_EQ(mrpAPIGroupOf({"invoices"}),
            (std::vector<std::string>{"EXPFP0", "EXPFP1", "EXPFV0", "EXPFV1", "EXPFV3", "EXPFV4", "EXPFVPDF"}));
  EXPECT_TRUE(mrpAPIGroupOf({}).empty());
  EXPECT_EQ(mrpResultText(14), "the cash register (CashRegisterIdentif) was not found");
  EXPECT_EQ(mrpResultText(15), "");
  // Splits on tabs, newlines, spaces and the multi-byte separator between b and c, and the
  // repeated "a" appears once in the set.
  auto paths = mrpPaths(" a\tb\xE2\x80\x83" "c\n a ");
  EXPECT_EQ(paths, (MRPFieldSet{"a", "b", "c"}));
}

TEST(MRPTexts, FileNamesCaptionsAndLoginServer) {
  EXPECT_TRUE(mrpFileName("Faktura 2024-001.pdf"));
  EXPECT_TRUE(mrpFileName("\xC3\xBA\xC4\x8D" "et.xml"));
  for (const char* bad : {"", "a/b", "a\\b", "c:x", "a?", "a\x7F", "a\xC2\x85", "a\tb", "\xFF"})
    EXPECT_FALSE(mrpFileName(bad)) << bad;
  EXPECT_FALSE(mrpFileName(std::string(101, 'a')));
  EXPECT_TRUE(mrpFileName(std::string(100, 'a')));

  EXPECT_TRUE(mrpRefused("&vymazat doklad"));
  EXPECT_TRUE(mrpRefused("zrusit   &doklad"));
  EXPECT_TRUE(mrpRefused("odoslat e-mailom"));
  EXPECT_TRUE(mrpRefused("s&end"));
  EXPECT_FALSE(mrpRefused("ulozit"));
  EXPECT_FALSE(mrpRefused("zrusit"));

  EXPECT_TRUE(mrpLoginServer("Prihlasenie [127.0.0.1/3050]", "localhost"));
  EXPECT_TRUE(mrpLoginServer("Login [ LocalHost/3050 ]", "localhost/3050"));
  EXPECT_TRUE(mrpLoginServer("Login [[::1]/3050]", "localhost"));
  EXPECT_TRUE(mrpLoginServer("Login [db.firma.sk:3050]", "DB.firma.sk"));
  EXPECT_FALSE(mrpLoginServer("Login 127.0.0.1/3050", "localhost"));
  EXPECT_FALSE(mrpLoginServer("Login ]x[", "x"));
  EXPECT_FALSE(mrpLoginServer("Login []", ""));
  EXPECT_FALSE(mrpLoginServer("Login [other/3050]", "localhost"));
}

// encodeMRPConn omits empty fields. decodeMRPRequest reads the key "Conn" as conn, ignores unknown
// keys and decodes data from base64; its output is then written with lower-case keys in a fixed
// order. Bad base64, a fractional number, a non-string filter value and unterminated deep nesting
// are all refused. In replies, result and file data are base64, and the error's empty third field
// is omitted.
TEST(MRPJson, RecordsRoundTrip) {
  MRPConn c = goodConn();
  c.api = "127.0.0.1:8650";
  c.apiUser = "API";
  c.apiReads = {"EXPFV0"};
  EXPECT_EQ(encodeMRPConn(goodConn()),
            "{\"server\":\"localhost/3050\",\"database\":\"C:\\\\Program Files (x86)\\\\Mrp\\\\MrpKS\\\\Data\","
            "\"firm\":1,\"user\":\"ORVIK\"}");
  auto back = decodeMRPConn(encodeMRPConn(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rev(), c.rev());

  auto r = decodeMRPRequest(
      "{\"Conn\":\"c2a8cf9b194a983d\",\"rev\":\"r\",\"command\":\"IMPFV0\",\"data\":\"PHgvPg==\",\"api\":true,"
      "\"requestId\":\"abcdefgh\",\"from\":1,\"to\":2,\"filter\":{\"UUID\":\"1\"},\"unknown\":[1]}");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->conn, "c2a8cf9b194a983d");
  EXPECT_EQ(r->data, "<x/>");
  EXPECT_TRUE(r->api);
  EXPECT_EQ(r->filter.at("UUID"), "1");
  EXPECT_EQ(encodeMRPRequest(*r),
            "{\"conn\":\"c2a8cf9b194a983d\",\"rev\":\"r\",\"command\":\"IMPFV0\",\"filter\":{\"UUID\":\"1\"},"
            "\"data\":\"PHgvPg==\",\"api\":true,\"requestId\":\"abcdefgh\",\"from\":1,\"to\":2}");
  EXPECT_FALSE(decodeMRPRequest("{\"data\":\"not base64!\"}"));
  EXPECT_FALSE(decodeMRPRequest("{\"from\":1.5}"));
  EXPECT_FALSE(decodeMRPRequest("{\"filter\":{\"a\":1}}"));
  EXPECT_FALSE(decodeMRPRequest("[" + std::string(100, '[')));

  MRPReply rep;
  EXPECT_EQ(encodeMRPReply(rep), "{}");
  rep.result = "R";
  rep.files = {{"a.xml", "<a/>"}};
  rep.log = "log";
  rep.error = MRPAPIError{"E1", "Err", ""};
  std::string j = encodeMRPReply(rep);
  EXPECT_EQ(j,
            "{\"result\":\"Ug==\",\"files\":[{\"name\":\"a.xml\",\"data\":\"PGEvPg==\"}],\"log\":\"log\","
            "\"error\":{\"code\":\"E1\",\"class\":\"Err\"}}");
  auto rb = decodeMRPReply(j);
  ASSERT_TRUE(rb);
  ASSERT_TRUE(rb->error);
  EXPECT_EQ(rb->error->errorClass, "Err");
  EXPECT_EQ(rb->files.at(0).data, "<a/>");
}

}  // namespace
}  // namespace orvik
