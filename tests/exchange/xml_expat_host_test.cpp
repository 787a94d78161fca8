// Our reader's well-formed/not-well-formed verdicts against expat's over a
// corpus of documents (tests/data/xml) and generated nasty cases.
//
// Where the verdicts may differ by design:
// - A document with a DOCTYPE or another "<!" declaration: we never process
//   a DTD, so such a document must either fail or show the declaration as a
//   Directive token (every rule refuses those); expat expands internal
//   entities instead.
// - Nesting beyond our bound: compared here with the bound raised.
#include <expat.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/cp1250.h"
#include "exchange/mrp/mrp.h"
#include "exchange/xml.h"

namespace orvik::xml {
namespace {

int XMLCALL unknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::string n(name);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n != "windows-1250" && n != "cp1250" && n != "x-cp1250") return XML_STATUS_ERROR;
  for (int b = 0; b < 256; ++b) {
    auto d = cp1250Decode(std::string(1, static_cast<char>(b)));
    if (!d) {
      info->map[b] = -1;
      continue;
    }
    // One character, decoded back from UTF-8.
    const std::string& u = *d;
    int cp = static_cast<unsigned char>(u[0]);
    if (u.size() == 2) cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    if (u.size() == 3) cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    info->map[b] = cp;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

bool expatWellFormed(const std::string& doc) {
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUnknownEncodingHandler(p, unknownEncoding, nullptr);
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

struct Verdict {
  bool ok = false;
  bool directive = false;
  std::string error;
};

Verdict ours(const std::string& doc, int maxDepth = kDefaultMaxDepth) {
  Options o;
  o.charset = mrpCharset;
  o.maxDepth = maxDepth;
  Reader r(doc, o);
  Verdict v;
  for (;;) {
    auto more = r.next();
    if (!more) {
      v.error = more.error().message;
      return v;
    }
    if (!*more) break;
    if (r.token().kind == Kind::Directive) v.directive = true;
  }
  v.ok = true;
  return v;
}

bool hasDeclaration(const std::string& doc) {
  for (size_t i = doc.find("<!"); i != std::string::npos; i = doc.find("<!", i + 2))
    if (doc.compare(i, 4, "<!--") != 0 && doc.compare(i, 9, "<![CDATA[") != 0) return true;
  return false;
}

void crossCheck(const std::string& name, const std::string& doc, int maxDepth = kDefaultMaxDepth) {
  bool theirs = expatWellFormed(doc);
  Verdict v = ours(doc, maxDepth);
  if (hasDeclaration(doc)) {
    EXPECT_TRUE(!v.ok || v.directive) << name << ": a declaration passed unseen";
    if (!theirs) {
      EXPECT_FALSE(v.ok) << name << ": expat refuses it, we accept it";
    }
    return;
  }
  EXPECT_EQ(v.ok, theirs) << name << ": ours " << (v.ok ? "well-formed" : v.error) << ", expat "
                          << (theirs ? "well-formed" : "not well-formed");
}

std::vector<std::string> corpusFiles() {
  std::vector<std::string> out;
  std::string dir = std::string(ORVIK_TEST_DATA) + "/xml";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".xml") out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(XmlExpatCrossCheck, Corpus) {
  auto files = corpusFiles();
  ASSERT_GE(files.size(), 40u);
  for (auto& f : files) {
    std::string doc = readFile(f);
    crossCheck(f, doc);
    // The name says what the document is; keep the corpus honest.
    std::string base = f.substr(f.rfind('/') + 1);
    if (base.rfind("wf-", 0) == 0) {
      EXPECT_TRUE(expatWellFormed(doc)) << base;
    }
    if (base.rfind("nwf-", 0) == 0) {
      EXPECT_FALSE(ours(doc).ok) << base;
    }
  }
}

TEST(XmlExpatCrossCheck, GeneratedNastyCases) {
  std::string deep, deepClosed;
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  deepClosed = deep;
  for (int i = 0; i < 5000; ++i) deepClosed += "</d>";
  crossCheck("deep unclosed", deep, 1 << 20);
  crossCheck("deep closed", deepClosed, 1 << 20);
  EXPECT_FALSE(ours(deepClosed).ok);  // beyond the default bound

  std::string longName = "<" + std::string(100000, 'n') + "/>";
  crossCheck("long name", longName);
  std::string manyAttrs = "<a";
  for (int i = 0; i < 20000; ++i) manyAttrs += " a" + std::to_string(i) + "='v'";
  crossCheck("many attributes", manyAttrs + "/>");
  crossCheck("many attributes, one repeated", manyAttrs + " a19999='v'/>");
  crossCheck("long value", "<a v='" + std::string(1 << 20, 'x') + "'/>");

  // Every single byte inside text, a value, a name and a comment.
  for (int b = 0; b < 256; ++b) {
    std::string c(1, static_cast<char>(b));
    crossCheck("text byte " + std::to_string(b), "<a>" + c + "</a>");
    crossCheck("value byte " + std::to_string(b), "<a v='" + c + "'/>");
    crossCheck("name byte " + std::to_string(b), "<a" + c + "/>");
    crossCheck("comment byte " + std::to_string(b), "<a><!--" + c + "--></a>");
  }
  // Every two-byte lead with a few continuations, and the edges of UTF-8.
  for (const char* s : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF", "\xED\xA0\x80",
                        "\xEF\xBF\xBD", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
                        "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC1\xBF", "\xE0\x80\x80"})
    crossCheck(std::string("utf-8 ") + s, std::string("<a>") + s + "</a>");
  // Character references at and around the edges of what XML allows.
  for (const char* r : {"&#9;", "&#8;", "&#x20;", "&#xD7FF;", "&#xD800;", "&#xE000;", "&#xFFFD;", "&#xFFFE;",
                        "&#x10000;", "&#x10FFFF;", "&#x110000;", "&#;", "&#x;", "&#12a;", "&#X41;"})
    crossCheck(std::string("ref ") + r, std::string("<a>") + r + "</a>");
}

}  // namespace
}  // namespace orvik::xml
