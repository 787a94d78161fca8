#include "text/fold.h"

#include <algorithm>
#include <utility>

#include "platform/normalize.h"
#include "text/name_case.h"

namespace orvik::text {
namespace {

// White space as Unicode counts it, so that captions with no-break or wide
// spaces split the same way.
bool space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters of a Central European title as a Western European code page shows
// them, with the letter each stands for.
const std::pair<char32_t, char32_t> kRepairs[] = {
    {U'È', U'Č'}, {U'è', U'č'}, {U'¾', U'ľ'}, {U'¼', U'Ľ'}, {U'ì', U'ě'}, {U'Ì', U'Ě'}, {U'ø', U'ř'},
    {U'Ø', U'Ř'}, {U'ï', U'ď'}, {U'Ï', U'Ď'}, {U'ò', U'ň'}, {U'Ò', U'Ň'}, {U'ù', U'ů'}, {U'Ù', U'Ů'},
    {U'å', U'ĺ'}, {U'Å', U'Ĺ'}, {U'à', U'ŕ'}, {U'À', U'Ŕ'}, {0x9D, U'ť'}, {0x8D, U'Ť'},
};

// The Czech and Slovak letters a Western European code page lacks, with
// their fall-backs.
const std::pair<char32_t, char32_t> kLossy[] = {
    {U'č', U'c'}, {U'Č', U'C'}, {U'ď', U'd'}, {U'Ď', U'D'}, {U'ě', U'e'}, {U'Ě', U'E'}, {U'ĺ', U'l'},
    {U'Ĺ', U'L'}, {U'ľ', U'l'}, {U'Ľ', U'L'}, {U'ň', U'n'}, {U'Ň', U'N'}, {U'ř', U'r'}, {U'Ř', U'R'},
    {U'ť', U't'}, {U'Ť', U'T'}, {U'ů', U'u'}, {U'Ů', U'U'}, {U'ŕ', U'r'}, {U'Ŕ', U'R'},
};

template <size_t N>
std::u32string replaceEach(std::u32string s, const std::pair<char32_t, char32_t> (&table)[N]) {
  for (auto& c : s)
    for (const auto& [from, to] : table)
      if (c == from) {
        c = to;
        break;
      }
  return s;
}

std::string fold32(const std::u32string& s) {
  std::u32string d = platform::normalizeNFD(toUtf32(plain(toUtf8(s))));
  d.erase(std::remove_if(d.begin(), d.end(), platform::nonspacingMark), d.end());
  return toUtf8(platform::lowerText(platform::normalizeNFC(d)));
}

}  // namespace

std::string plain(std::string_view s) {
  // Character by character over the bytes, so that bytes which are not
  // UTF-8 pass unchanged.
  struct Ch {
    size_t at, len;
    bool space;
  };
  std::vector<Ch> chars;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decodeUtf8(s, i, c);
    if (n == 0) {
      chars.push_back({i, 1, false});
      ++i;
    } else {
      chars.push_back({i, n, space(c)});
      i += n;
    }
  }
  std::string out;
  bool pending = false;
  for (size_t k = 0; k < chars.size(); ++k) {
    const Ch& ch = chars[k];
    if (ch.space) {
      pending = !out.empty();
      continue;
    }
    if (ch.len == 1 && s[ch.at] == '&' && k + 1 < chars.size() && !chars[k + 1].space) continue;
    if (pending) out += ' ';
    pending = false;
    out.append(s.substr(ch.at, ch.len));
  }
  return out;
}

std::string fold(std::string_view s) { return fold32(toUtf32(s)); }

std::string foldShown(std::string_view s) { return fold32(replaceEach(toUtf32(s), kRepairs)); }

bool stormwareLogin(std::string_view title) {
  std::string f = foldShown(title);
  for (const char* words : {"prihlaseni uzivatele", "prihlasenie pouzivatela", "prihlasenie uzivatela"})
    if (f.find(words) != std::string::npos) return true;
  return false;
}

std::vector<std::string> lossyWords(const std::set<std::string>& words) {
  auto lossy = [](const std::string& w) {
    std::string out;
    for (size_t i = 0; i < w.size();) {
      char32_t c;
      size_t n = decodeUtf8(w, i, c);
      if (n == 0) {
        out += w[i++];
        continue;
      }
      for (const auto& [from, to] : kLossy)
        if (c == from) {
          c = to;
          break;
        }
      appendUtf8(out, c);
      i += n;
    }
    return out;
  };
  std::set<std::string> fallen;  // lossy(v) of every word v that changes
  for (const auto& w : words)
    if (std::string l = lossy(w); l != w) fallen.insert(l);
  std::vector<std::string> out;
  for (const auto& w : words)
    if (lossy(w) != w || fallen.count(w)) out.push_back(w);
  return out;  // a std::set iterates in byte order already
}

}  // namespace orvik::text
