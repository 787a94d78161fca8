/*
 * Checks an XML request before the program sees it and shapes the other job inputs.
 * prepareXMLRequest decodes the request from Windows-1250 and walks it with scanRequest. The scan
 * refuses DOCTYPE and directives, any processing instruction but the declaration, other encodings,
 * names that are not namespace-well-formed and the kForbidden elements, and it counts the
 * print-related elements. A request with none of those elements passes unchanged; one with any of
 * them must be a single PDF export whose fileName holds kPDFPlaceholder exactly once, and that
 * placeholder is then replaced by the job's PDF path. xmlDatabaseNameOK, programCmdLine and jobIni
 * give the other values runXML puts into the command line and job.ini.
 */
#include "exchange/xml_jobs/xml_request.h"

#include <map>

#include "base/ascii.h"
#include "base/format.h"
#include "exchange/xml.h"
#include "text/cp1250.h"

namespace orvik::xmljob {
namespace {

// These are matched against the lower-cased local name, so any prefix or letter case of these
// names is refused.
constexpr const char* kForbidden[] = {"sendmail", "printer", "sendpeppol", "sendeet", "isdoc",
                                      "mkasarequest", "lock", "delete", "queryfilter"};

std::string_view trimXmlSpace(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  // Empty or all-blank input gives an empty view.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

size_t countOf(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  // Each search resumes after the previous match, so matches never overlap: "aaaa" holds "aa"
  // twice.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value of an encoding pseudo-attribute in a declaration's text; false
// when there is none.
bool declaredEncoding(std::string_view decl, std::string& value) {
  // The search runs on a lower-cased copy so "ENCODING" also matches, but the value is cut from
  // the original, keeping its case.
  std::string lower = lowerAscii(decl);
  // An occurrence not followed by '=' and a quoted value is skipped and the search goes on. In
  // encoding = 'windows-1250' the blanks around '=' are passed over and the value is windows-1250.
  for (size_t at = lower.find("encoding"); at != std::string::npos; at = lower.find("encoding", at + 1)) {
    size_t i = at + 8;
    while (i < decl.size() && isBlank(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && isBlank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    char q = decl[i++];
    size_t end = decl.find(q, i);
    if (end == std::string_view::npos) continue;
    value = std::string(decl.substr(i, end - i));
    return true;
  }
  return false;
}

std::string unsupported(std::string_view enc) {
  return fmt("xml: unsupported encoding %q (only Windows-1250 is allowed)", std::string(enc));
}

// Namespace declarations in scope, innermost last.
class Namespaces {
 public:
  void push(const std::vector<xml::Attr>& attrs) {
    std::map<std::string, std::string> level;
    for (auto& a : attrs) {
      if (a.name.full == "xmlns") level[""] = std::string(a.value);
      else if (a.name.prefix == "xmlns") level[std::string(a.name.local)] = std::string(a.value);
    }
    levels_.push_back(std::move(level));
  }
  void pop() {
    if (!levels_.empty()) levels_.pop_back();
  }
  std::string uri(std::string_view prefix) const {
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
      auto f = it->find(std::string(prefix));
      if (f != it->end()) return f->second;
    }
    // An undeclared prefix gives an empty string, which contains no "print.xsd".
    return "";
  }

 private:
  std::vector<std::map<std::string, std::string>> levels_;
};

struct Scan {
  // Each print-related count covers that element anywhere in the document. items counts only
  // dataPackItem elements directly under a root dataPack.
  int print = 0, printerSettings = 0, pdf = 0, binaryData = 0, targets = 0, items = 0;
  bool responseXml = false, removeFile = false;
  // Every target stands in the raw text as the placeholder itself, so that
  // replacing the literal fills the target and nothing else.
  bool literalTargets = true;
};

enum class Collect { kNone, kFileName, kResponseXml, kRemoveFile };

// One open element. Each collected element keeps its own text, so an element
// nested inside it, collected or not, can neither end its collection nor add
// to its text.
struct OpenElement {
  std::string name;  // local name in lower case
  Collect collect = Collect::kNone;
  // Set when any element opens inside this one. A collected flag or fileName with a child is not
  // taken as plain text.
  bool child = false;
  std::string text;
  // The offset just after the start tag; with the end tag's tokenBegin it bounds the raw inner
  // text.
  size_t innerBegin = 0;  // in the reader's source
};

Result<Scan> scanRequest(std::string_view text) {
  bool encodingRefused = false;
  std::string refusedText;
  xml::Options opts;
  // The text is already decoded; the declaration only has to name the code page.
  opts.charset = [&](std::string_view charset, std::string_view input) -> Result<std::string> {
    if (equalFoldAscii(charset, "windows-1250")) return std::string(input);
    // The refusal text is kept because the reader reports its own error. When next() fails, this
    // text is returned first.
    encodingRefused = true;
    refusedText = unsupported(charset);
    return fail(refusedText);
  };
  xml::Reader r(text, opts);
  Namespaces ns;
  std::vector<OpenElement> stack;
  Scan s;
  // True when an element of that lower-cased local name is open anywhere on the stack, not only as
  // the direct parent.
  auto open = [&](std::string_view name) {
    for (auto& e : stack)
      if (e.name == name) return true;
    return false;
  };
  for (;;) {
    auto more = r.next();
    if (!more) {
      if (encodingRefused) return fail(refusedText);
      return fail("xml: malformed request: " + more.error().message);
    }
    if (!*more) break;
    const xml::Token& t = r.token();
    switch (t.kind) {
      case xml::Kind::ProcInst: {
        if (!equalFoldAscii(t.target, "xml")) return fail("xml: processing instructions are not allowed");
        std::string enc;
        // A declaration naming any encoding but windows-1250, in any letter case, is refused here
        // as well.
        if (declaredEncoding(t.text, enc) && !equalFoldAscii(enc, "windows-1250")) return fail(unsupported(enc));
        break;
      }
      case xml::Kind::Directive:
        return fail("xml: DOCTYPE and directives are not allowed");
      case xml::Kind::Comment:
        break;
      case xml::Kind::CharData:
        // Only character data whose innermost open element collects is kept.
        if (!stack.empty() && stack.back().collect != Collect::kNone) stack.back().text.append(t.text);
        break;
      case xml::Kind::StartElement: {
        // The program reads names with namespaces: a name whose prefix and
        // local part are in doubt could be a forbidden element to it.
        if (!xml::qualifiedName(t.name.full))
          return fail(fmt("xml: element %s is not namespace-well-formed", std::string(t.name.full)));
        for (auto& a : t.attrs)
          if (!xml::qualifiedName(a.name.full))
            return fail(fmt("xml: attribute %s is not namespace-well-formed", std::string(a.name.full)));
        OpenElement e;
        e.innerBegin = r.tokenEnd();
        e.name = lowerAscii(t.name.local);
        const std::string& name = e.name;
        for (const char* f : kForbidden)
          if (name == f) return fail(fmt("xml: element %s is not allowed on this computer", std::string(t.name.local)));
        // ns.push runs for every start element, matching the ns.pop at each end, so the namespace
        // levels stay aligned with the stack.
        ns.push(t.attrs);
        if (!stack.empty()) stack.back().child = true;
        // The prefix is resolved with this element's own declarations already pushed, and any URI
        // containing "print.xsd" in any case counts.
        auto inPrintNs = [&] { return lowerAscii(ns.uri(t.name.prefix)).find("print.xsd") != std::string::npos; };
        // The print elements must nest in order: print, printerSettings inside an open print, pdf
        // inside printerSettings, fileName directly in pdf, binaryData in pdf. responseXml and
        // removeFile collect only inside binaryData and are otherwise let through unchecked.
        if (name == "print") {
          if (!inPrintNs()) return fail("xml: print element must use print.xsd namespace");
          ++s.print;
        } else if (name == "printersettings") {
          if (!inPrintNs() || !open("print")) return fail("xml: printerSettings must be inside print (print.xsd)");
          ++s.printerSettings;
        } else if (name == "pdf") {
          if (!open("printersettings")) return fail("xml: pdf element is allowed only inside printerSettings");
          ++s.pdf;
        } else if (name == "filename") {
          if (stack.empty() || stack.back().name != "pdf")
            return fail("xml: fileName is allowed only directly inside pdf");
          e.collect = Collect::kFileName;
        } else if (name == "binarydata") {
          if (!open("pdf")) return fail("xml: binaryData is allowed only inside pdf");
          ++s.binaryData;
        } else if ((name == "responsexml" || name == "removefile") && open("binarydata")) {
          e.collect = name == "responsexml" ? Collect::kResponseXml : Collect::kRemoveFile;
        } else if (name == "datapackitem" && stack.size() == 1 && stack[0].name == "datapack") {
          ++s.items;
        }
        stack.push_back(std::move(e));
        break;
      }
      case xml::Kind::EndElement: {
        if (stack.empty()) break;
        const OpenElement& e = stack.back();
        // A flag counts only as plain text: how the program reads a flag
        // with elements inside is not known.
        bool isTrue = !e.child && equalFoldAscii(trimXmlSpace(e.text), "true");
        // Each end tag overwrites the flag, so the last responseXml or removeFile decides.
        if (e.collect == Collect::kRemoveFile) s.removeFile = isTrue;
        if (e.collect == Collect::kResponseXml) s.responseXml = isTrue;
        if (e.collect == Collect::kFileName) {
          if (e.child || trimXmlSpace(e.text) != kPDFPlaceholder)
            return fail("xml: fileName must contain only the safe temporary PDF target");
          // raw is the inner text as written between the tags. A placeholder spelled with entity
          // or character references decodes to a match while raw does not, which clears
          // literalTargets.
          std::string_view raw = r.source().substr(e.innerBegin, r.tokenBegin() - e.innerBegin);
          if (trimXmlSpace(raw) != kPDFPlaceholder) s.literalTargets = false;
          ++s.targets;
        }
        stack.pop_back();
        ns.pop();
        break;
      }
    }
  }
  return s;
}

// The result becomes fileName's element content. The single quote is left as it is.
std::string escapeXMLText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> prepareXMLRequest(std::string_view request, std::string_view pdfPath) {
  // The scan works on decoded text, while the placeholder count and replacement work on the
  // original bytes; the placeholder is plain ASCII, which both forms hold alike.
  auto text = cp1250Decode(request);
  if (!text) return fail("xml: malformed request: " + text.error().message);
  auto scan = scanRequest(*text);
  if (!scan) return scan.error();
  const Scan& s = *scan;
  size_t placeholders = countOf(request, kPDFPlaceholder);
  // Any print-related element or a fileName target makes this a print request.
  bool print = s.print || s.printerSettings || s.pdf || s.binaryData || s.targets;
  if (!print) {
    if (placeholders) return fail("xml: PDF placeholder is not allowed in non-print requests");
    return std::string(request);
  }
  // Exactly one of each print element, at most one dataPackItem, and both flags true.
  if (s.items > 1 || s.print != 1 || s.printerSettings != 1 || s.pdf != 1 || s.targets != 1 || s.binaryData != 1 ||
      !s.responseXml || !s.removeFile)
    return fail(
        "xml: print requests must contain a single safe PDF export with binaryData (responseXml=true, "
        "removeFile=true)");
  // placeholders counts raw bytes, so an extra copy in a comment or attribute fails here even
  // though scanRequest saw only one target.
  if (placeholders != 1 || !s.literalTargets) return fail("xml: PDF target placeholder must appear literally once inside fileName");
  if (pdfPath.empty()) return fail("xml: missing PDF output path");
  // The path is escaped before encoding. The replacement goes at the first occurrence, which by
  // the count above is the only one.
  auto path = cp1250Encode(escapeXMLText(pdfPath));
  if (!path) return fail("xml: the work folder path cannot be represented in Windows-1250");
  std::string out(request);
  out.replace(out.find(kPDFPlaceholder), kPDFPlaceholder.size(), *path);
  return out;
}

bool xmlDatabaseNameOK(std::string_view name) {
  // Example: "Data (2)" passes as the run "Data" followed by " (2)". "Data (1234)" fails with four
  // digits, and "a..b" fails before any scan.
  if (name.find("..") != std::string_view::npos) return false;
  size_t n = 0;
  while (n < name.size()) {
    char c = name[n];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) break;
    ++n;
  }
  // n is the length of the leading run of allowed characters, which must be 1 to 100. Anything
  // after it must be the numbered suffix.
  if (n < 1 || n > 100) return false;
  std::string_view rest = name.substr(n);
  if (rest.empty()) return true;
  // " (" plus at least one digit plus ")" makes at least 4 characters.
  if (rest.size() < 4 || rest.substr(0, 2) != " (" || rest.back() != ')') return false;
  std::string_view digits = rest.substr(2, rest.size() - 3);
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::string> programCmdLine(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each argument is wrapped in double quotes so blanks stay inside one argument, which is why a
    // quote mark or NUL inside it is refused instead.
    if (a.find('"') != std::string::npos || a.find('\0') != std::string::npos) {
      // Index 2 is reported as the user name and index 3 as the password; any other index is
      // reported as the work folder.
      const char* what = i == 2 ? "user name" : i == 3 ? "password" : "work folder";
      return fail(fmt("the POHODA/PAMICA login's %s has a quote mark (\"), which the program's command line cannot "
                      "take: change it",
                      what));
    }
    if (i) out += ' ';
    out += '"';
    out += a;
    out += '"';
  }
  return out;
}

Result<std::string> jobIni(std::string_view requestPath, std::string_view responsePath, std::string_view database) {
  // The paths and database name are written unquoted. An encoding failure for characters outside
  // Windows-1250 is reported as a path problem.
  std::string text = "[XML]\r\n";
  text += "input_xml=" + std::string(requestPath) + "\r\n";
  text += "response_xml=" + std::string(responsePath) + "\r\n";
  text += "database=" + std::string(database) + "\r\n";
  text += "check_duplicity=1\r\nformat_output=0\r\n";
  auto bytes = cp1250Encode(text);
  if (!bytes) return fail("the work folder's path has characters the program cannot read");
  return std::move(*bytes);
}

}  // namespace orvik::xmljob
