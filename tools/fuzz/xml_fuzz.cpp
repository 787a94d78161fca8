// Fuzz target of the XML reader and the rules that sit on it (MRP-K/S
// documents, POHODA requests): whatever the bytes, nothing may crash, hang or
// grow without bound, and a POHODA request that passes names no forbidden
// element and prints only to the agent's own PDF path.
// With ORVIK_FUZZ_EXPAT the reader's verdict is also compared with expat's
// for inputs where the two must agree (no "<!" declarations, no charset
// declaration, nesting within the bound).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "exchange/mrp/mrp.h"
#include "exchange/xml.h"
#include "exchange/xml_jobs/xml_request.h"
#include "text/cp1250.h"

#ifdef ORVIK_FUZZ_EXPAT
#include <expat.h>
#endif

namespace {

bool readAll(std::string_view data, bool singleRoot, bool& directive, int& maxDepth) {
  orvik::xml::Options o;
  o.charset = orvik::mrpCharset;
  o.singleRoot = singleRoot;
  orvik::xml::Reader r(data, o);
  for (;;) {
    auto more = r.next();
    if (!more) return false;
    if (!*more) return true;
    const auto& t = r.token();
    if (t.kind == orvik::xml::Kind::Directive) directive = true;
    if (r.depth() > maxDepth) maxDepth = r.depth();
    // Views must stay inside what the reader reads.
    for (auto& a : t.attrs) (void)a.value.size();
  }
}

constexpr std::string_view kPdfPath = "C:\\w\\report.pdf";

// What a passing request holds, read again after the placeholder was
// replaced: only namespace-well-formed names, none of them forbidden, and
// every fileName is the agent's path as plain text.
void checkPrepared(std::string_view in) {
  auto out = orvik::xmljob::prepareXMLRequest(in, kPdfPath);
  if (!out) return;
  auto text = orvik::cp1250Decode(*out);
  if (!text) std::abort();
  orvik::xml::Options o;
  o.charset = [](std::string_view, std::string_view rest) -> orvik::Result<std::string> { return std::string(rest); };
  orvik::xml::Reader r(*text, o);
  static constexpr std::string_view kForbidden[] = {"sendmail", "printer", "sendpeppol", "sendeet", "isdoc",
                                                    "mkasarequest", "lock", "delete", "queryfilter"};
  int inFileName = 0;  // depth of the open fileName, 0 when none
  std::string fileText;
  for (;;) {
    auto more = r.next();
    if (!more) std::abort();
    if (!*more) break;
    const auto& t = r.token();
    if (t.kind == orvik::xml::Kind::StartElement) {
      if (inFileName) std::abort();
      if (!orvik::xml::qualifiedName(t.name.full)) std::abort();
      std::string local;
      for (char c : t.name.local) local += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      for (auto f : kForbidden)
        if (local == f) std::abort();
      if (local == "filename") {
        inFileName = r.depth();
        fileText.clear();
      }
    } else if (t.kind == orvik::xml::Kind::CharData && inFileName) {
      fileText += t.text;
    } else if (t.kind == orvik::xml::Kind::EndElement && inFileName && r.depth() < inFileName) {
      size_t b = fileText.find_first_not_of(" \t\r\n");
      size_t e = fileText.find_last_not_of(" \t\r\n");
      if (b == std::string::npos || fileText.substr(b, e - b + 1) != kPdfPath) std::abort();
      inFileName = 0;
    }
  }
}

#ifdef ORVIK_FUZZ_EXPAT
// Expat takes names by the older XML 1.0 tables (no characters beyond the
// Basic Multilingual Plane, fewer letters); ours follow the fifth edition.
// Compare only where the markup itself is ASCII.
bool asciiMarkup(std::string_view d) {
  bool inTag = false;
  for (char c : d) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (inTag && static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool expatWellFormed(std::string_view d) {
  XML_Parser p = XML_ParserCreate(nullptr);
  bool ok = XML_Parse(p, d.data(), static_cast<int>(d.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bool directive = false;
  int depth = 0;
  bool ok = readAll(in, true, directive, depth);
  bool d2 = false;
  int depth2 = 0;
  (void)readAll(in, false, d2, depth2);

  orvik::xml::Reader r(in);
  (void)orvik::xml::readFirstElement(r);
  (void)orvik::mrpImportOK("IMPFAKVY1", in);
  (void)orvik::parseMRPResult(in, "EXPFAKVY");
  checkPrepared(in);

#ifdef ORVIK_FUZZ_EXPAT
  // Expat is laxer about the XML declaration (any version number): leave
  // declarations out of the comparison; it also reads UTF-16, which ours
  // refuses.
  bool declared = in.find("<!") != std::string_view::npos || in.find("<?xml") != std::string_view::npos;
  std::string_view head = in.substr(0, 2);
  bool utf16 = head == "\xFE\xFF" || head == "\xFF\xFE" || (head.size() == 2 && (head[0] == 0 || head[1] == 0));
  if (!declared && !utf16 && in.size() < 4096 && asciiMarkup(in)) {
    bool theirs = expatWellFormed(in);
    if (theirs != ok) {
      std::fprintf(stderr, "verdicts differ: ours %d, expat %d\n", ok, theirs);
      std::abort();
    }
  }
#endif
  (void)ok;
  return 0;
}
