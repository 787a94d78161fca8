#include "exchange/xml.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/ascii.h"
#include "base/format.h"
#include "text/simple_case.h"

namespace orvik::xml {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A UTF-16 document: a byte-order mark of either order, or "<" as a 16-bit
// unit without one.
bool looksUtf16(std::string_view b) {
  std::string_view head = b.substr(0, 2);
  return head == "\xFE\xFF" || head == "\xFF\xFE" || head == std::string_view("\0<", 2) ||
         head == std::string_view("<\0", 2);
}

bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool isNameStart(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  if (c < 0x80) return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  return isNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Byte classes for the scanning loops, so that the common bytes of text and
// names cost one table look-up each and no chain of comparisons.
enum : unsigned char { kPlainText = 1, kAsciiNameStart = 2, kAsciiNameChar = 4 };

constexpr std::array<unsigned char, 256> makeByteClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    if (c != '<' && c != '&' && c != ']') t[c] |= kPlainText;
  t['\t'] |= kPlainText;
  t['\n'] |= kPlainText;
  for (int c = 0; c < 0x80; ++c) {
    bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (start) t[c] |= kAsciiNameStart | kAsciiNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] |= kAsciiNameChar;
  }
  return t;
}
constexpr auto kByteClass = makeByteClasses();

}  // namespace

bool qualifiedName(std::string_view full) {
  size_t colon = full.find(':');
  if (colon == std::string_view::npos) return true;
  return colon > 0 && colon + 1 < full.size() && full.find(':', colon + 1) == std::string_view::npos;
}

Name splitName(std::string_view full) {
  Name n;
  n.full = full;
  n.local = full;
  size_t colon = full.find(':');
  if (colon != std::string_view::npos && qualifiedName(full)) {
    n.prefix = full.substr(0, colon);
    n.local = full.substr(colon + 1);
  }
  return n;
}

Reader::Reader(std::string_view data, Options opts) : buf_(data), opts_(std::move(opts)) {}

Result<bool> Reader::fail(std::string what) { return failAt(pos_, std::move(what)); }

Result<bool> Reader::failAt(size_t at, std::string what) {
  setError(at, std::move(what));
  return err_;
}

void Reader::setError(size_t at, std::string what) {
  failed_ = true;
  at = std::min(at, buf_.size());
  long line = 1 + std::count(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  err_ = Error(fmt("XML syntax error on line %d: %s", line, what));
  pos_ = at;
}

Result<bool> Reader::next() {
  if (failed_) return err_;
  tok_.attrs.clear();
  tok_.cdata = false;
  tok_.text = {};
  tok_.target = {};
  if (!started_) {
    started_ = true;
    if (looksUtf16(buf_)) {
      failed_ = true;
      err_ = Error("the document is UTF-16, which is not read here");
      return err_;
    }
    if (buf_.substr(0, 3) == "\xEF\xBB\xBF") {
      pos_ = 3;
      utf8Mark_ = true;
    }
    if (buf_.substr(pos_, 5) == "<?xml" && pos_ + 5 < buf_.size() &&
        (isSpace(buf_[pos_ + 5]) || buf_[pos_ + 5] == '?'))
      return declaration();
  }
  if (pendingEnd_) {
    pendingEnd_ = false;
    tok_.kind = Kind::EndElement;
    tokBegin_ = pos_;
    open_.pop_back();
    if (open_.empty()) rootClosed_ = true;
    return true;
  }
  if (!deferred_.empty()) return fail(deferred_);
  tokBegin_ = pos_;
  if (pos_ >= buf_.size()) {
    if (!open_.empty()) return fail(fmt("the document ends inside the element %s", std::string(open_.back())));
    if (opts_.singleRoot && !rootSeen_) return fail("the document has no root element");
    return false;
  }
  if (buf_[pos_] == '<') return markup();
  return charData();
}

Result<bool> Reader::declaration() {
  const size_t n = buf_.size();
  size_t i = pos_ + 5;
  auto ws = [&] {
    size_t s = i;
    while (i < n && isSpace(buf_[i])) ++i;
    return i > s;
  };
  auto pseudo = [&](std::string_view key, std::string_view& val) {
    if (buf_.substr(i, key.size()) != key) return false;
    i += key.size();
    ws();
    if (i >= n || buf_[i] != '=') return false;
    ++i;
    ws();
    if (i >= n || (buf_[i] != '"' && buf_[i] != '\'')) return false;
    char q = buf_[i++];
    size_t s = i;
    while (i < n && buf_[i] != q && buf_[i] != '<' && buf_[i] != '>') ++i;
    if (i >= n || buf_[i] != q) return false;
    val = buf_.substr(s, i - s);
    ++i;
    return true;
  };
  std::string_view version, encoding, standalone;
  if (!ws() || !pseudo("version", version)) return failAt(i, "the XML declaration has no version");
  bool versionOk = version.size() > 2 && version.substr(0, 2) == "1.";
  for (size_t k = 2; versionOk && k < version.size(); ++k) versionOk = version[k] >= '0' && version[k] <= '9';
  if (!versionOk) return failAt(i, fmt("XML version %q is not one this reader knows", std::string(version)));
  bool sp = ws();
  if (sp && buf_.substr(i, 8) == "encoding") {
    if (!pseudo("encoding", encoding)) return failAt(i, "malformed encoding in the XML declaration");
    bool ok = !encoding.empty() && ((encoding[0] >= 'a' && encoding[0] <= 'z') || (encoding[0] >= 'A' && encoding[0] <= 'Z'));
    for (char c : encoding)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-');
    if (!ok) return failAt(i, fmt("%q is not an encoding name", std::string(encoding)));
    sp = ws();
  }
  if (sp && buf_.substr(i, 10) == "standalone") {
    if (!pseudo("standalone", standalone) || (standalone != "yes" && standalone != "no"))
      return failAt(i, "malformed standalone in the XML declaration");
    ws();
  }
  if (buf_.substr(i, 2) != "?>") return failAt(i, "malformed XML declaration");
  tokBegin_ = pos_;
  tok_.kind = Kind::ProcInst;
  tok_.target = buf_.substr(pos_ + 2, 3);
  size_t instBegin = pos_ + 5;
  while (instBegin < i && isSpace(buf_[instBegin])) ++instBegin;
  tok_.text = lineEnds(instBegin, i);
  pos_ = i + 2;
  if (!encoding.empty() && !equalFoldAscii(encoding, "utf-8")) {
    // The mark says UTF-8 whatever the declaration says: reading the text in
    // the declared encoding would garble it silently.
    if (utf8Mark_) {
      failed_ = true;
      err_ = Error(fmt("the document starts with a UTF-8 byte-order mark but declares the encoding %q",
                       std::string(encoding)));
      return err_;
    }
    if (!opts_.charset) {
      failed_ = true;
      err_ = Error(fmt("the encoding %q is not read here", std::string(encoding)));
      return err_;
    }
    auto conv = opts_.charset(encoding, buf_.substr(pos_));
    if (!conv) {
      failed_ = true;
      err_ = conv.error();
      return err_;
    }
    // The declaration itself is ASCII and stays; the rest is the converted text.
    std::string joined(buf_.substr(0, pos_));
    joined += *conv;
    converted_ = std::move(joined);
    // The token's views point into the caller's data, which stays alive.
    buf_ = converted_;
  }
  return true;
}

bool Reader::stepChar() {
  unsigned char c = static_cast<unsigned char>(buf_[pos_]);
  if (c < 0x80) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      setError(pos_, fmt("the control character U+%04X is not allowed", static_cast<unsigned>(c)));
      return false;
    }
    ++pos_;
    return true;
  }
  char32_t cp;
  size_t len = decodeUtf8(buf_, pos_, cp);
  if (len == 0) {
    setError(pos_, "the text is not UTF-8");
    return false;
  }
  if (!isXmlChar(cp)) {
    setError(pos_, fmt("the character U+%04X is not allowed", static_cast<unsigned>(cp)));
    return false;
  }
  pos_ += len;
  return true;
}

bool Reader::reference(std::string& out) {
  const size_t n = buf_.size();
  const size_t at = pos_;
  size_t i = pos_ + 1;
  if (i < n && buf_[i] == '#') {
    ++i;
    unsigned base = 10;
    if (i < n && buf_[i] == 'x') {
      base = 16;
      ++i;
    }
    std::uint32_t v = 0;
    size_t digits = 0;
    for (; i < n; ++i, ++digits) {
      char c = buf_[i];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else break;
      v = std::min<std::uint32_t>(v * base + d, 0x110000);
    }
    if (digits == 0 || i >= n || buf_[i] != ';') {
      setError(at, "malformed character reference");
      return false;
    }
    if (!isXmlChar(v)) {
      setError(at, "a character reference to a character XML does not allow");
      return false;
    }
    appendUtf8(out, v);
    pos_ = i + 1;
    return true;
  }
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
  for (auto& [ref, ch] : kPredefined) {
    if (buf_.substr(i, ref.size()) == ref) {
      out += ch;
      pos_ = i + ref.size();
      return true;
    }
  }
  size_t s = i;
  pos_ = i;
  Name nm;
  if (name(nm) && pos_ < n && buf_[pos_] == ';') {
    setError(at, fmt("the entity %s is not defined", "&" + std::string(buf_.substr(s, pos_ - s)) + ";"));
  } else if (!failed_) {
    setError(at, "malformed reference (a lone \"&\")");
  }
  return false;
}

bool Reader::name(Name& out) {
  const size_t n = buf_.size();
  size_t s = pos_;
  bool first = true;
  if (pos_ < n && (kByteClass[static_cast<unsigned char>(buf_[pos_])] & kAsciiNameStart)) {
    ++pos_;
    first = false;
    while (pos_ < n && (kByteClass[static_cast<unsigned char>(buf_[pos_])] & kAsciiNameChar)) ++pos_;
  }
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(buf_[pos_]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0x80) {
      len = decodeUtf8(buf_, pos_, cp);
      if (len == 0) {
        setError(pos_, "the text is not UTF-8");
        return false;
      }
    }
    if (first ? !isNameStart(cp) : !isNameChar(cp)) break;
    first = false;
    pos_ += len;
  }
  if (pos_ == s) return false;
  out = splitName(buf_.substr(s, pos_ - s));
  return true;
}

std::string_view Reader::lineEnds(size_t begin, size_t end) {
  std::string_view s = buf_.substr(begin, end - begin);
  size_t cr = s.find('\r');
  if (cr == std::string_view::npos) return s;
  text_.clear();
  size_t seg = 0;
  for (; cr != std::string_view::npos; cr = s.find('\r', seg)) {
    text_.append(s.substr(seg, cr - seg));
    text_ += '\n';
    seg = cr + 1;
    if (seg < s.size() && s[seg] == '\n') ++seg;
  }
  text_.append(s.substr(seg));
  return text_;
}

void Reader::skipSpace() {
  while (pos_ < buf_.size() && isSpace(buf_[pos_])) ++pos_;
}

Result<bool> Reader::charData() {
  const char* p = buf_.data();
  const size_t n = buf_.size();
  const size_t start = pos_;
  tok_.kind = Kind::CharData;
  if (open_.empty() && opts_.singleRoot) {
    while (pos_ < n && isSpace(p[pos_])) ++pos_;
    if (pos_ < n && p[pos_] != '<') return fail("text outside the root element");
    tok_.text = lineEnds(start, pos_);
    return true;
  }
  size_t i = pos_, seg = pos_;
  bool copied = false;
  text_.clear();
  while (i < n) {
    while (i < n && (kByteClass[static_cast<unsigned char>(p[i])] & kPlainText)) ++i;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c < 0x80) {
      if (c == '<') break;
      if (c == '&') {
        text_.append(p + seg, i - seg);
        pos_ = i;
        if (!reference(text_)) return err_;
        i = seg = pos_;
        copied = true;
        continue;
      }
      if (c == ']' && i + 2 < n && p[i + 1] == ']' && p[i + 2] == '>') return failAt(i, "\"]]>\" in text");
      ++i;
      continue;
    }
    if (c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '\r') {
      text_.append(p + seg, i - seg);
      text_ += '\n';
      ++i;
      if (i < n && p[i] == '\n') ++i;
      seg = i;
      copied = true;
      continue;
    }
    pos_ = i;
    if (!stepChar()) return err_;
    i = pos_;
  }
  pos_ = i;
  if (copied) {
    text_.append(p + seg, i - seg);
    tok_.text = text_;
  } else {
    tok_.text = buf_.substr(start, i - start);
  }
  return true;
}

Result<bool> Reader::markup() {
  if (pos_ + 1 >= buf_.size()) return fail("the document ends inside a tag");
  char c = buf_[pos_ + 1];
  if (c == '/') return endTag();
  if (c == '?') return procInst();
  if (c == '!') {
    if (buf_.substr(pos_, 4) == "<!--") return comment();
    if (buf_.substr(pos_, 9) == "<![CDATA[") return cdata();
    return directive();
  }
  return startTag();
}

Result<bool> Reader::comment() {
  const size_t start = pos_;
  const size_t n = buf_.size();
  pos_ += 4;
  for (;;) {
    if (pos_ >= n) return failAt(start, "unterminated comment");
    if (buf_[pos_] == '-' && pos_ + 1 < n && buf_[pos_ + 1] == '-') {
      if (pos_ + 2 < n && buf_[pos_ + 2] == '>') break;
      return fail("\"--\" inside a comment");
    }
    if (!stepChar()) return err_;
  }
  tok_.kind = Kind::Comment;
  tok_.text = lineEnds(start + 4, pos_);
  pos_ += 3;
  return true;
}

Result<bool> Reader::cdata() {
  if (open_.empty() && opts_.singleRoot) return fail("CDATA outside the root element");
  const size_t start = pos_;
  const size_t n = buf_.size();
  pos_ += 9;
  size_t seg = pos_;
  bool copied = false;
  text_.clear();
  for (;;) {
    if (pos_ >= n) return failAt(start, "unterminated CDATA section");
    char c = buf_[pos_];
    if (c == ']' && buf_.substr(pos_, 3) == "]]>") break;
    if (c == '\r') {
      text_.append(buf_.substr(seg, pos_ - seg));
      text_ += '\n';
      ++pos_;
      if (pos_ < n && buf_[pos_] == '\n') ++pos_;
      seg = pos_;
      copied = true;
      continue;
    }
    if (!stepChar()) return err_;
  }
  tok_.kind = Kind::CharData;
  tok_.cdata = true;
  if (copied) {
    text_.append(buf_.substr(seg, pos_ - seg));
    tok_.text = text_;
  } else {
    tok_.text = buf_.substr(seg, pos_ - seg);
  }
  pos_ += 3;
  return true;
}

Result<bool> Reader::procInst() {
  const size_t start = pos_;
  const size_t n = buf_.size();
  pos_ += 2;
  Name target;
  if (!name(target)) return failed_ ? Result<bool>(err_) : fail("a processing instruction without a target");
  if (target.full == "xml") return failAt(start, "the XML declaration stands only at the start of the document");
  if (equalFoldAscii(target.full, "xml"))
    return failAt(start, fmt("the processing instruction target %q is reserved", std::string(target.full)));
  size_t instBegin = pos_;
  if (buf_.substr(pos_, 2) != "?>") {
    if (pos_ >= n || !isSpace(buf_[pos_])) return fail("malformed processing instruction");
    skipSpace();
    instBegin = pos_;
    for (;;) {
      if (pos_ >= n) return failAt(start, "unterminated processing instruction");
      if (buf_[pos_] == '?' && pos_ + 1 < n && buf_[pos_ + 1] == '>') break;
      if (!stepChar()) return err_;
    }
  }
  tok_.kind = Kind::ProcInst;
  tok_.target = target.full;
  tok_.text = lineEnds(instBegin, pos_);
  pos_ += 2;
  return true;
}

// A literal of a DOCTYPE or declaration, at pos_ ('"' or '\'').
static bool quotedAt(std::string_view b, size_t i) { return i < b.size() && (b[i] == '"' || b[i] == '\''); }

bool Reader::doctypeSubset() {
  // pos_ is just after '['. Markup declarations are checked for their
  // outline only: a DOCTYPE is reported and refused, never processed.
  const size_t n = buf_.size();
  for (;;) {
    skipSpace();
    if (pos_ >= n) {
      setError(pos_, "unterminated DOCTYPE");
      return false;
    }
    char c = buf_[pos_];
    if (c == ']') {
      ++pos_;
      return true;
    }
    if (c == '%') {
      ++pos_;
      Name nm;
      if (!name(nm) || pos_ >= n || buf_[pos_] != ';') {
        if (!failed_) setError(pos_, "malformed parameter-entity reference in the DOCTYPE");
        return false;
      }
      ++pos_;
      continue;
    }
    if (buf_.substr(pos_, 4) == "<!--") {
      auto r = comment();
      if (!r) return false;
      continue;
    }
    if (buf_.substr(pos_, 2) == "<?") {
      auto r = procInst();
      if (!r) return false;
      continue;
    }
    if (buf_.substr(pos_, 2) == "<!" && pos_ + 2 < n && buf_[pos_ + 2] >= 'A' && buf_[pos_ + 2] <= 'Z') {
      pos_ += 2;
      for (;;) {
        if (pos_ >= n) {
          setError(pos_, "unterminated declaration in the DOCTYPE");
          return false;
        }
        char d = buf_[pos_];
        if (d == '>') {
          ++pos_;
          break;
        }
        if (d == '<') {
          setError(pos_, "\"<\" inside a declaration");
          return false;
        }
        if (d == '"' || d == '\'') {
          ++pos_;
          while (pos_ < n && buf_[pos_] != d)
            if (!stepChar()) return false;
          if (pos_ >= n) {
            setError(pos_, "unterminated literal in the DOCTYPE");
            return false;
          }
          ++pos_;
          continue;
        }
        if (!stepChar()) return false;
      }
      continue;
    }
    setError(pos_, "malformed DOCTYPE");
    return false;
  }
}

Result<bool> Reader::directive() {
  const size_t start = pos_;
  const size_t n = buf_.size();
  pos_ += 2;
  auto literal = [&]() -> bool {
    if (!quotedAt(buf_, pos_)) return false;
    char q = buf_[pos_++];
    while (pos_ < n && buf_[pos_] != q)
      if (!stepChar()) return false;
    if (pos_ >= n) return false;
    ++pos_;
    return true;
  };
  if (buf_.substr(pos_, 7) == "DOCTYPE") {
    bool placeOk = !rootSeen_ && open_.empty() && !doctypeSeen_;
    doctypeSeen_ = true;
    pos_ += 7;
    size_t s = pos_;
    skipSpace();
    Name nm;
    if (pos_ == s || !name(nm)) return failed_ ? Result<bool>(err_) : failAt(start, "malformed DOCTYPE");
    s = pos_;
    skipSpace();
    bool sp = pos_ > s;
    if (sp && (buf_.substr(pos_, 6) == "SYSTEM" || buf_.substr(pos_, 6) == "PUBLIC")) {
      bool pub = buf_[pos_] == 'P';
      pos_ += 6;
      size_t t = pos_;
      skipSpace();
      if (pos_ == t || !literal()) return failed_ ? Result<bool>(err_) : failAt(start, "malformed DOCTYPE");
      if (pub) {
        t = pos_;
        skipSpace();
        if (pos_ == t || !literal()) return failed_ ? Result<bool>(err_) : failAt(start, "malformed DOCTYPE");
      }
      skipSpace();
    }
    if (pos_ < n && buf_[pos_] == '[') {
      ++pos_;
      if (!doctypeSubset()) return err_;
      skipSpace();
    }
    if (pos_ >= n || buf_[pos_] != '>') return failed_ ? Result<bool>(err_) : failAt(start, "malformed DOCTYPE");
    ++pos_;
    tokBegin_ = start;
    tok_.kind = Kind::Directive;
    tok_.text = lineEnds(start + 2, pos_ - 1);
    if (!placeOk) deferred_ = "a DOCTYPE stands only once, before the root element";
    return true;
  }
  Name nm;
  if (!name(nm)) return failed_ ? Result<bool>(err_) : failAt(start, "malformed markup \"<!\"");
  for (;;) {
    if (pos_ >= n) return failAt(start, "unterminated declaration");
    char d = buf_[pos_];
    if (d == '>') break;
    if (d == '<') return fail("\"<\" inside a declaration");
    if (d == '"' || d == '\'') {
      if (!literal()) return failed_ ? Result<bool>(err_) : failAt(start, "unterminated declaration");
      continue;
    }
    if (!stepChar()) return err_;
  }
  ++pos_;
  tokBegin_ = start;
  tok_.kind = Kind::Directive;
  tok_.text = lineEnds(start + 2, pos_ - 1);
  deferred_ = fmt("the declaration <!%s stands only inside a DOCTYPE", std::string(nm.full));
  return true;
}

Result<bool> Reader::startTag() {
  const size_t start = pos_;
  const size_t n = buf_.size();
  if (rootClosed_ && opts_.singleRoot) return fail("a second root element");
  if (static_cast<int>(open_.size()) >= opts_.maxDepth)
    return fail(fmt("elements nested deeper than %d levels", opts_.maxDepth));
  ++pos_;
  Name nm;
  if (!name(nm)) return failed_ ? Result<bool>(err_) : failAt(start, "malformed tag");
  std::vector<RawAttr>& raws = raws_;
  raws.clear();
  bool selfClose = false;
  for (;;) {
    size_t s = pos_;
    skipSpace();
    bool sp = pos_ > s;
    if (pos_ >= n) return failAt(start, "the document ends inside a tag");
    char c = buf_[pos_];
    if (c == '>') {
      ++pos_;
      break;
    }
    if (c == '/') {
      if (pos_ + 1 < n && buf_[pos_ + 1] == '>') {
        pos_ += 2;
        selfClose = true;
        break;
      }
      return fail("malformed tag");
    }
    if (!sp) return fail("attributes are separated by white space");
    RawAttr a;
    if (!name(a.name)) return failed_ ? Result<bool>(err_) : fail("malformed attribute");
    skipSpace();
    if (pos_ >= n || buf_[pos_] != '=') return fail("an attribute without a value");
    ++pos_;
    skipSpace();
    if (!quotedAt(buf_, pos_)) return fail("an attribute value without quotes");
    const char q = buf_[pos_++];
    size_t k = raws.size();
    if (attrText_.size() <= k) attrText_.resize(k + 1);
    std::string& out = attrText_[k];
    out.clear();
    a.begin = pos_;
    a.copied = false;
    size_t seg = pos_;
    for (;;) {
      if (pos_ >= n) return failAt(start, "the document ends inside an attribute value");
      unsigned char d = static_cast<unsigned char>(buf_[pos_]);
      if (d == static_cast<unsigned char>(q)) break;
      if (d == '<') return fail("\"<\" inside an attribute value");
      if (d == '&') {
        out.append(buf_.substr(seg, pos_ - seg));
        if (!reference(out)) return err_;
        seg = pos_;
        a.copied = true;
        continue;
      }
      if (d == '\t' || d == '\n' || d == '\r') {
        out.append(buf_.substr(seg, pos_ - seg));
        out += ' ';
        ++pos_;
        if (d == '\r' && pos_ < n && buf_[pos_] == '\n') ++pos_;
        seg = pos_;
        a.copied = true;
        continue;
      }
      if (d >= 0x20 && d < 0x80) {
        ++pos_;
        continue;
      }
      if (!stepChar()) return err_;
    }
    a.end = pos_;
    if (a.copied) out.append(buf_.substr(seg, pos_ - seg));
    ++pos_;
    raws.push_back(a);
  }
  // Duplicate attributes: pairwise for the usual few, hashed for many so a
  // tag of a million attributes stays linear.
  if (raws.size() <= 8) {
    for (size_t a = 0; a < raws.size(); ++a)
      for (size_t b = a + 1; b < raws.size(); ++b)
        if (raws[a].name.full == raws[b].name.full)
          return failAt(start, fmt("the attribute %s is repeated", std::string(raws[a].name.full)));
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(raws.size() * 2);
    for (auto& r : raws)
      if (!seen.insert(r.name.full).second)
        return failAt(start, fmt("the attribute %s is repeated", std::string(r.name.full)));
  }
  tok_.attrs.resize(raws.size());
  for (size_t k = 0; k < raws.size(); ++k) {
    tok_.attrs[k].name = raws[k].name;
    tok_.attrs[k].value =
        raws[k].copied ? std::string_view(attrText_[k]) : buf_.substr(raws[k].begin, raws[k].end - raws[k].begin);
  }
  tokBegin_ = start;
  tok_.kind = Kind::StartElement;
  tok_.name = nm;
  open_.push_back(nm.full);
  rootSeen_ = true;
  pendingEnd_ = selfClose;
  return true;
}

Result<bool> Reader::endTag() {
  const size_t start = pos_;
  pos_ += 2;
  Name nm;
  if (!name(nm)) return failed_ ? Result<bool>(err_) : failAt(start, "malformed end tag");
  skipSpace();
  if (pos_ >= buf_.size() || buf_[pos_] != '>') return failAt(start, "malformed end tag");
  ++pos_;
  if (open_.empty())
    return failAt(start, fmt("the end tag %s has no start tag", std::string(nm.full)));
  if (nm.full != open_.back())
    return failAt(start, fmt("the end tag %s closes the element %s", std::string(nm.full), std::string(open_.back())));
  open_.pop_back();
  if (open_.empty()) rootClosed_ = true;
  tokBegin_ = start;
  tok_.kind = Kind::EndElement;
  tok_.name = nm;
  return true;
}

Result<std::string_view> Reader::innerXml() {
  if (failed_) return err_;
  if (tok_.kind != Kind::StartElement) return Error("the reader is not at a start tag");
  const size_t begin = pos_;
  const int outer = depth() - 1;
  for (;;) {
    auto r = next();
    if (!r) return r.error();
    if (!*r) return Error("the document ends inside an element");
    if (tok_.kind == Kind::EndElement && depth() == outer) return buf_.substr(begin, tokBegin_ - begin);
  }
}

Status Reader::skip() {
  auto r = innerXml();
  if (!r) return r.error();
  return {};
}

std::vector<const Element*> Tree::children(const Element& e, std::string_view local) const {
  std::vector<const Element*> out;
  for (size_t c : e.children)
    if (nodes[c].local == local) out.push_back(&nodes[c]);
  return out;
}

const Element* Tree::child(const Element& e, std::string_view local) const {
  for (size_t c : e.children)
    if (nodes[c].local == local) return &nodes[c];
  return nullptr;
}

const std::string* Element::attr(std::string_view local) const {
  for (const auto& [name, value] : attrs)
    if (splitName(name).local == local) return &value;
  return nullptr;
}

std::vector<const Element*> Tree::path(const Element& e, std::string_view p) const {
  std::vector<const Element*> cur{&e};
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view step = p.substr(i, j - i);
    std::vector<const Element*> nextLevel;
    for (const Element* c : cur)
      for (const Element* k : children(*c, step)) nextLevel.push_back(k);
    cur = std::move(nextLevel);
    i = j + 1;
  }
  return cur;
}

Result<Tree> readElement(Reader& r) {
  if (r.token().kind != Kind::StartElement) return Error("the reader is not at a start tag");
  Tree t;
  auto add = [&](size_t parent) {
    const Token& tk = r.token();
    Element e;
    e.prefix = std::string(tk.name.prefix);
    e.local = std::string(tk.name.local);
    e.attrs.reserve(tk.attrs.size());
    for (auto& a : tk.attrs) e.attrs.emplace_back(std::string(a.name.full), std::string(a.value));
    e.parent = parent;
    t.nodes.push_back(std::move(e));
    return t.nodes.size() - 1;
  };
  struct Open {
    size_t node, innerBegin;
  };
  std::vector<Open> open;
  open.push_back({add(0), r.tokenEnd()});
  while (!open.empty()) {
    auto ok = r.next();
    if (!ok) return ok.error();
    if (!*ok) return Error("the document ends inside an element");
    const Token& tk = r.token();
    switch (tk.kind) {
      case Kind::StartElement: {
        size_t idx = add(open.back().node);
        t.nodes[open.back().node].children.push_back(idx);
        open.push_back({idx, r.tokenEnd()});
        break;
      }
      case Kind::EndElement:
        t.nodes[open.back().node].inner = r.source().substr(open.back().innerBegin, r.tokenBegin() - open.back().innerBegin);
        open.pop_back();
        break;
      case Kind::CharData:
        t.nodes[open.back().node].text += tk.text;
        break;
      default:
        break;
    }
  }
  return t;
}

Result<Tree> readFirstElement(Reader& r) {
  for (;;) {
    auto ok = r.next();
    if (!ok) return ok.error();
    if (!*ok) return Error("the document holds no element");
    if (r.token().kind == Kind::StartElement) return readElement(r);
  }
}

}  // namespace orvik::xml
