// A strict XML reader of outside documents: a pull tokenizer over a byte
// buffer. It checks well-formedness as it goes (UTF-8, characters, names,
// tags, attributes, references, comments, CDATA, processing instructions),
// resolves character references and the five predefined entities, and never
// processes a DTD: a DOCTYPE or any other "<!" declaration is handed to the
// caller as a Directive token, so that rules can refuse it, and entities
// declared there are never expanded. Nesting is bounded and nothing recurses.
//
// The document is UTF-8 unless its XML declaration names another encoding;
// then the charset hook converts the rest of the document to UTF-8 and the
// reader goes on over the converted text. A UTF-8 byte-order mark means
// UTF-8 whatever the declaration says, and UTF-16 is not read. Line ends are
// "\n" in every token's text, as XML reads them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvik::xml {

// An element or attribute name. `local` is the part after a namespace prefix;
// a name with no colon is all local, and so is one that is not
// namespace-well-formed (see `qualifiedName`).
struct Name {
  std::string_view prefix;
  std::string_view local;
  std::string_view full;
};

// True when a name reads as a namespace-qualified name: no colon, or one
// colon with a non-empty part on either side. "a:b:c", ":a" and "a:" are
// well-formed XML but no namespace-aware reader agrees on their parts, so
// rules that judge names by their local part refuse them.
bool qualifiedName(std::string_view full);

// The one reading of prefix and local name that every reader here shares:
// "p:l" splits at its colon; a name that is not a qualified name keeps no
// prefix and stays whole as its local part, so "a:b:delete" is never taken
// for the local name "b:delete" or "delete".
Name splitName(std::string_view full);

struct Attr {
  Name name;
  std::string_view value;  // references resolved, white space normalised
};

enum class Kind { StartElement, EndElement, CharData, Comment, ProcInst, Directive };

// The current token. Every view stays valid until the next call to `next`
// (or to a method that reads on); `Reader::source` views live as long as the
// reader.
struct Token {
  Kind kind = Kind::CharData;
  Name name;                // StartElement, EndElement
  std::vector<Attr> attrs;  // StartElement
  // CharData: the text with references resolved and line ends as "\n";
  // Comment: the comment's text; ProcInst: the instruction after the target;
  // Directive: everything between "<!" and the closing ">".
  std::string_view text;
  std::string_view target;  // ProcInst
  bool cdata = false;       // CharData from a CDATA section
};

// Converts the part of a document after its XML declaration from the
// declared encoding to UTF-8, or refuses the encoding.
using CharsetHook = std::function<Result<std::string>(std::string_view charset, std::string_view input)>;

inline constexpr int kDefaultMaxDepth = 256;

struct Options {
  CharsetHook charset;  // without one, only UTF-8 documents are read
  int maxDepth = kDefaultMaxDepth;
  // A whole document: exactly one root element, with only white space,
  // comments, processing instructions and the DOCTYPE around it. With false
  // the reader takes a sequence of elements and text, and leaves the rules
  // about what stands outside them to the caller.
  bool singleRoot = true;
};

class Reader {
 public:
  // The data must outlive the reader.
  explicit Reader(std::string_view data, Options opts = {});
  // Views may point into the reader itself (converted text, resolved values).
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next token: true with `token()` set, false at the clean end of
  // the document, or the error that ends the reading (the same error again
  // on every later call).
  Result<bool> next();
  const Token& token() const { return tok_; }

  // Elements open after the current token (the root element is depth 1).
  int depth() const { return static_cast<int>(open_.size()); }

  // Right after a StartElement: reads through the element's end tag and
  // gives the raw text between its start and end tags, as it stands in
  // `source()`.
  Result<std::string_view> innerXml();
  // Right after a StartElement: reads through the element's end tag.
  Status skip();

  // The text being read: the data itself, or the converted text when the
  // charset hook ran. Offsets and raw views refer to it.
  std::string_view source() const { return buf_; }
  // Where the current token begins and ends in `source()`.
  size_t tokenBegin() const { return tokBegin_; }
  size_t tokenEnd() const { return pos_; }

 private:
  Result<bool> fail(std::string what);
  Result<bool> failAt(size_t at, std::string what);
  void setError(size_t at, std::string what);
  Result<bool> declaration();
  Result<bool> charData();
  Result<bool> markup();
  Result<bool> comment();
  Result<bool> cdata();
  Result<bool> procInst();
  Result<bool> directive();
  Result<bool> startTag();
  Result<bool> endTag();
  bool name(Name& out);
  // Scans a reference at pos_ ("&...;") and appends its text.
  bool reference(std::string& out);
  // Checks one character at pos_ and steps over it; false when it is not
  // an XML character.
  bool stepChar();
  bool doctypeSubset();
  void skipSpace();
  // The source between `begin` and `end` with CR LF and lone CR as LF: a
  // view into the source, or into `text_` when there was a CR to replace.
  std::string_view lineEnds(size_t begin, size_t end);

  std::string_view buf_;
  std::string converted_;
  Options opts_;
  size_t pos_ = 0;
  size_t tokBegin_ = 0;
  bool started_ = false;
  bool utf8Mark_ = false;
  bool rootSeen_ = false;
  bool rootClosed_ = false;
  bool doctypeSeen_ = false;
  bool pendingEnd_ = false;
  std::string deferred_;  // an error that follows a reported directive
  bool failed_ = false;
  Error err_;
  Token tok_;
  std::vector<std::string_view> open_;
  std::string text_;
  std::vector<std::string> attrText_;
  struct RawAttr {
    Name name;
    size_t begin = 0, end = 0;
    bool copied = false;
  };
  std::vector<RawAttr> raws_;
};

// One element read whole, with its descendants kept in a flat list so that
// nothing recurses over the nesting.
struct Element {
  std::string prefix, local;
  std::vector<std::pair<std::string, std::string>> attrs;  // full name, value
  std::string text;        // character data directly inside (CDATA included)
  std::string_view inner;  // the raw XML inside, a view into the reader's source
  size_t parent = 0;       // index in the tree; the root is its own parent
  std::vector<size_t> children;

  // The value of the first attribute with this local name, or null.
  const std::string* attr(std::string_view local) const;
};

class Tree {
 public:
  std::vector<Element> nodes;  // nodes[0] is the element read

  const Element& root() const { return nodes[0]; }
  // The child elements of `e` with the given local name, in document order.
  std::vector<const Element*> children(const Element& e, std::string_view local) const;
  // The first of them, or null.
  const Element* child(const Element& e, std::string_view local) const;
  // The elements reached from `e` by a path of local names ("Results/Data").
  std::vector<const Element*> path(const Element& e, std::string_view path) const;
};

// Right after a StartElement: reads the element whole.
Result<Tree> readElement(Reader& r);
// Skips whatever stands before the first element (text, comments,
// processing instructions, directives) and reads that element whole.
Result<Tree> readFirstElement(Reader& r);

}  // namespace orvik::xml
