#include "exchange/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "exchange/mrp/mrp.h"

namespace orvik::xml {
namespace {

// A compact trace of every token, or the error that ended the reading.
std::string trace(std::string_view doc, Options opts = {}) {
  Reader r(doc, opts);
  std::string out;
  for (;;) {
    auto more = r.next();
    if (!more) return out + "ERR(" + more.error().message + ")";
    if (!*more) return out;
    const Token& t = r.token();
    switch (t.kind) {
      case Kind::StartElement:
        out += "<" + std::string(t.name.local);
        if (!t.name.prefix.empty()) out += "{" + std::string(t.name.prefix) + "}";
        for (auto& a : t.attrs) out += " " + std::string(a.name.full) + "=" + std::string(a.value);
        out += ">";
        break;
      case Kind::EndElement:
        out += "</" + std::string(t.name.local) + ">";
        break;
      case Kind::CharData:
        out += (t.cdata ? "C[" : "T[") + std::string(t.text) + "]";
        break;
      case Kind::Comment:
        out += "#[" + std::string(t.text) + "]";
        break;
      case Kind::ProcInst:
        out += "?" + std::string(t.target) + "[" + std::string(t.text) + "]";
        break;
      case Kind::Directive:
        out += "![" + std::string(t.text) + "]";
        break;
    }
  }
}

bool wellFormed(std::string_view doc, Options opts = {}) { return trace(doc, opts).find("ERR(") == std::string::npos; }

TEST(XmlReader, TokensOfAWellFormedDocument) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<a/>", "<a></a>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a x='1' y=\"2\">t</a>",
       "?xml[version=\"1.0\" encoding=\"UTF-8\"]T[\n]<a x=1 y=2>T[t]</a>"},
      {"\xEF\xBB\xBF<a/>", "<a></a>"},
      {"<p:a xmlns:p='u' p:b='v'/>", "<a{p} xmlns:p=u p:b=v></a>"},
      {"<a:b:c/>", "<a:b:c></a:b:c>"},
      {"<a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x10FFFF;</a>", "<a>T[<>&'\"AB\xF4\x8F\xBF\xBF]</a>"},
      {"<a>x\r\ny\rz</a>", "<a>T[x\ny\nz]</a>"},
      {"<a b='x&#9;y\tz\r\nw &amp; &#10;'/>", "<a b=x\ty z w & \n></a>"},
      {"<a><![CDATA[<not> &a tag]]]></a>", "<a>C[<not> &a tag]]</a>"},
      {"<!-- c --><a><!----></a><!--e-->", "#[ c ]<a>#[]</a>#[e]"},
      {"<?pi some data?><a><?x?></a>", "?pi[some data]<a>?x[]</a>"},
      {"<a>]]</a>", "<a>T[]]]</a>"},
      {"<a></a >", "<a></a>"},
      {"<Účet číslo='ž'>á</Účet>", "<Účet číslo=ž>T[á]</Účet>"},
      {"<!DOCTYPE a><a/>", "![DOCTYPE a]<a></a>"},
  };
  for (auto& c : cases) EXPECT_EQ(trace(c.doc), c.want) << c.doc;
}

TEST(XmlReader, RefusesWhatIsNotWellFormed) {
  const char* bad[] = {
      "",                                   // no root
      "   ",                                // no root
      "<a>",                                // unterminated element
      "<a></b>",                            // mismatched end tag
      "</a>",                               // end tag without start
      "<a/><b/>",                           // two roots
      "<a/>text",                           // text after the root
      "text<a/>",                           // text before the root
      "<a x='1' x='2'/>",                   // repeated attribute
      "<a x='1'y='2'/>",                    // no white space between attributes
      "<a x=1/>",                           // unquoted value
      "<a x='<'/>",                         // '<' in a value
      "<a>&unknown;</a>",                   // undefined entity
      "<a>&#0;</a>",                        // reference to a forbidden character
      "<a>&#x110000;</a>",                  // beyond Unicode
      "<a>&#99999999999999999999;</a>",     // overflowing reference
      "<a>& b</a>",                         // lone ampersand
      "<a>]]></a>",                         // CDATA end in text
      "<a><!-- a -- b --></a>",             // "--" in a comment
      "<a><!-- open</a>",                   // unterminated comment
      "<a><![CDATA[ open</a>",              // unterminated CDATA
      "<![CDATA[x]]><a/>",                  // CDATA outside the root
      "<a>\x01</a>",                        // control character
      "<a>\xC3</a>",                        // truncated UTF-8
      "<a>\xC0\xAF</a>",                    // overlong UTF-8
      "<a>\xED\xA0\x80</a>",                // surrogate in UTF-8
      "<a>\xEF\xBF\xBE</a>",                // U+FFFE
      "<a \xFF='1'/>",                      // invalid byte in a name
      "<1a/>",                              // name starting with a digit
      "< a/>",                              // space before the name
      "<a/ >",                              // broken empty tag
      "<a><?xml version='1.0'?></a>",       // declaration not at the start
      " <?xml version='1.0'?><a/>",         // declaration after white space
      "<?xml encoding='UTF-8'?><a/>",       // declaration without version
      "<?xml version='2.0'?><a/>",          // unknown version
      "<?xml version='1.0' standalone='maybe'?><a/>",
      "<a><?XML x?></a>",                   // reserved target
      "<a><?pi unterminated</a>",
      "<!DOCTYPE a><!DOCTYPE a><a/>",       // second DOCTYPE
      "<a><!DOCTYPE a></a>",                // DOCTYPE inside the root
      "<!ENTITY x 'y'><a/>",                // declaration outside a DOCTYPE
      "<!DOCTYPE a [<!ENTITY x 'y'>]><a>&x;</a>",  // entities are never expanded
      "<!DOCTYPE a [ <!ENTITY x 'y' ><a/>",  // unterminated subset
  };
  for (const char* d : bad) EXPECT_FALSE(wellFormed(d)) << quote(d);
}

TEST(XmlReader, DirectiveIsReportedBeforeItsError) {
  // Rules that refuse every directive see it as a token wherever it stands,
  // even where the document is not well-formed because of it.
  for (const char* d : {"<a><!DOCTYPE x></a>", "<a/><!ENTITY e 'v'>", "<!DOCTYPE a [<!ENTITY e 'v'>]><a>&e;</a>"}) {
    Reader r(d);
    bool sawDirective = false;
    for (;;) {
      auto more = r.next();
      if (!more || !*more) break;
      if (r.token().kind == Kind::Directive) sawDirective = true;
    }
    EXPECT_TRUE(sawDirective) << d;
  }
}

TEST(XmlReader, ErrorNamesTheLine) {
  std::string t = trace("<a>\n<b>\n</a>");
  EXPECT_NE(t.find("line 3"), std::string::npos) << t;
  // The error is sticky: a reader never goes on after one.
  Reader r("<a>&x;</a>");
  ASSERT_TRUE(*r.next());
  auto e1 = r.next();
  auto e2 = r.next();
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  EXPECT_EQ(e1.error().message, e2.error().message);
}

TEST(XmlReader, DepthIsBounded) {
  std::string ok, deep;
  for (int i = 0; i < kDefaultMaxDepth; ++i) ok += "<a>";
  for (int i = 0; i < kDefaultMaxDepth; ++i) ok += "</a>";
  EXPECT_TRUE(wellFormed(ok));
  for (int i = 0; i < kDefaultMaxDepth + 1; ++i) deep += "<a>";
  std::string t = trace(deep);
  EXPECT_NE(t.find("nested deeper than 256"), std::string::npos);
  Options small;
  small.maxDepth = 2;
  EXPECT_FALSE(wellFormed("<a><b><c/></b></a>", small));
  EXPECT_TRUE(wellFormed("<a><b/></a>", small));
}

TEST(XmlReader, HugeInputStaysLinear) {
  // 100000 attributes in one tag (duplicate check hashed), a 4 MiB
  // attribute value and a million-deep document all end promptly.
  std::string many = "<a";
  for (int i = 0; i < 100000; ++i) many += " a" + std::to_string(i) + "=''";
  EXPECT_TRUE(wellFormed(many + "/>"));
  EXPECT_FALSE(wellFormed(many + " a5=''/>"));
  std::string big = "<a v='" + std::string(4 << 20, 'x') + "'/>";
  EXPECT_TRUE(wellFormed(big));
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  EXPECT_FALSE(wellFormed(deep));
}

TEST(XmlReader, InnerXmlIsRaw) {
  std::string doc = "<r><x a='1'>t &amp; <b>u</b><![CDATA[c]]></x><e/><z>q</z></r>";
  Reader r(doc);
  ASSERT_TRUE(*r.next());  // <r>
  ASSERT_TRUE(*r.next());  // <x>
  auto inner = r.innerXml();
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, "t &amp; <b>u</b><![CDATA[c]]>");
  ASSERT_TRUE(*r.next());  // <e>
  auto empty = r.innerXml();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  ASSERT_TRUE(*r.next());  // <z>
  ASSERT_TRUE(r.skip());
  ASSERT_TRUE(*r.next());  // </r>
  EXPECT_EQ(r.token().kind, Kind::EndElement);
  EXPECT_FALSE(*r.next());
}

TEST(XmlReader, ReadFirstElementBuildsATree) {
  std::string doc = "<?xml version='1.0'?><!-- c --><p:R><A k='v'>one<B/>two</A><A>three</A><C>x<D>y</D></C></p:R>";
  Reader r(doc);
  auto t = readFirstElement(r);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->root().local, "R");
  EXPECT_EQ(t->root().prefix, "p");
  auto as = t->children(t->root(), "A");
  ASSERT_EQ(as.size(), 2u);
  EXPECT_EQ(as[0]->text, "onetwo");
  EXPECT_EQ(as[0]->attrs.at(0).second, "v");
  EXPECT_EQ(as[0]->inner, "one<B/>two");
  EXPECT_EQ(t->path(t->root(), "C/D").at(0)->text, "y");
  EXPECT_TRUE(t->path(t->root(), "C/E").empty());
}

// Every reader takes prefix and local name the same way, the reader's tokens
// and the tree's attribute look-up alike: a name that is not a qualified
// name stays whole, so it can never pass for a short local name.
TEST(XmlReader, NamesSplitOnlyWhenQualified) {
  struct Case {
    std::string_view name, prefix, local;
    bool qualified;
  } cases[] = {
      {"a", "", "a", true},          {"p:a", "p", "a", true},          {"xmlns:p", "xmlns", "p", true},
      {"a:b:delete", "", "a:b:delete", false}, {"a::b", "", "a::b", false}, {"dat:", "", "dat:", false},
      {":delete", "", ":delete", false},        {":", "", ":", false},
  };
  for (const auto& c : cases) {
    Name n = splitName(c.name);
    EXPECT_EQ(n.full, c.name);
    EXPECT_EQ(n.prefix, c.prefix) << c.name;
    EXPECT_EQ(n.local, c.local) << c.name;
    EXPECT_EQ(qualifiedName(c.name), c.qualified) << c.name;
    // The tokens carry the same split, for elements and attributes.
    std::string doc = "<" + std::string(c.name) + " " + std::string(c.name) + "='v'/>";
    Reader r(doc);
    ASSERT_TRUE(*r.next()) << doc;
    EXPECT_EQ(r.token().name.local, c.local) << doc;
    EXPECT_EQ(r.token().attrs.at(0).name.local, c.local) << doc;
  }
  std::string doc = "<r :k='lead' k:='trail' a:b:k='two' p:k='one'/>";
  Reader r(doc);
  auto t = readFirstElement(r);
  ASSERT_TRUE(t) << t.error().message;
  const std::string* v = t->root().attr("k");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "one");
  EXPECT_EQ(t->root().attr("b:k"), nullptr);
}

TEST(XmlReader, CharsetHookConvertsTheRest) {
  Options o;
  std::string seen;
  o.charset = [&](std::string_view cs, std::string_view in) -> Result<std::string> {
    seen = std::string(cs);
    std::string out;
    for (char c : in) out += c == '#' ? 'z' : c;
    return out;
  };
  EXPECT_EQ(trace("<?xml version='1.0' encoding='X-Test'?><a>#</a>", o), "?xml[version='1.0' encoding='X-Test']<a>T[z]</a>");
  EXPECT_EQ(seen, "X-Test");
  // Without a hook only UTF-8 is read; utf-8 in any case never reaches one.
  EXPECT_FALSE(wellFormed("<?xml version='1.0' encoding='latin2'?><a/>"));
  EXPECT_TRUE(wellFormed("<?xml version='1.0' encoding='uTf-8'?><a/>"));
  // The hook's refusal is the reading error as it is.
  Options m;
  m.charset = mrpCharset;
  std::string t = trace("<?xml version='1.0' encoding='ISO-8859-2'?><a/>", m);
  EXPECT_EQ(t, "ERR(the charset \"ISO-8859-2\" is not one MRP-K/S writes)");
  // Converted text is still checked: a control byte stays an error.
  EXPECT_FALSE(wellFormed("<?xml version='1.0' encoding='windows-1250'?><a>\x02</a>", m));
  EXPECT_EQ(trace("<?xml version='1.0' encoding='windows-1250'?><a>\x9E\xE1</a>", m),
            "?xml[version='1.0' encoding='windows-1250']<a>T[\xC5\xBE\xC3\xA1]</a>");
}

TEST(XmlReader, LineEndsAreLineFeedsInEveryToken) {
  EXPECT_EQ(trace("<?xml version='1.0'\r\n?><!-- a\r\nb\rc --><?pi x\r\ny?>\r\n<a><!--\r--></a>"),
            "?xml[version='1.0'\n]#[ a\nb\nc ]?pi[x\ny]T[\n]<a>#[\n]</a>");
  EXPECT_EQ(trace("<!DOCTYPE a [\r\n<!-- x -->\r\n]><a/>"), "![DOCTYPE a [\n<!-- x -->\n]]<a></a>");
}

TEST(XmlReader, ByteOrderMarks) {
  Options m;
  m.charset = mrpCharset;
  // A UTF-8 mark means UTF-8: a declaration of another encoding contradicts it.
  EXPECT_EQ(trace("\xEF\xBB\xBF<?xml version='1.0' encoding='windows-1250'?><a>\xC5\xBE</a>", m),
            "ERR(the document starts with a UTF-8 byte-order mark but declares the encoding \"windows-1250\")");
  EXPECT_EQ(trace("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><a>\xC5\xBE</a>", m),
            "?xml[version='1.0' encoding='UTF-8']<a>T[\xC5\xBE]</a>");
  using namespace std::string_literals;
  for (std::string doc : {"\xFE\xFF\0<\0a\0/\0>"s, "\xFF\xFE<\0a\0/\0>\0"s, "<\0a\0/\0>\0"s})
    EXPECT_EQ(trace(doc, m), "ERR(the document is UTF-16, which is not read here)") << quote(doc);
}

TEST(XmlReader, FragmentsLeaveTopLevelToTheCaller) {
  Options o;
  o.singleRoot = false;
  EXPECT_EQ(trace("<a/>x<b/>", o), "<a></a>T[x]<b></b>");
  EXPECT_EQ(trace("", o), "");
}

}  // namespace
}  // namespace orvik::xml
