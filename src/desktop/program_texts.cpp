/*
 * Extracts menu items, string tables and words from a program's resources and window menus.
 * menuWalk flattens a menu tree into items that each carry their caption path. readStringBlock
 * decodes string-table blocks into numbered UTF-8 strings. From these, fileMenuCaptions keeps the
 * caption part of each string, and programWords gathers lower-case words, deduplicated texts
 * containing listed letters, and cleaned menu names across several files. ProgramMenus opens files
 * through its resource port and returns empty results when a file or menu cannot be opened.
 */
#include "desktop/program_texts.h"

#include <utility>

#include "base/utf8.h"
#include "text/fold.h"
#include "text/simple_case.h"

namespace orvik::desk {
namespace {

// Each string-table block holds up to 16 length-prefixed strings.
constexpr size_t kBlockStrings = 16;

// UTF-16 units as UTF-8; a unit of a broken surrogate pair becomes U+FFFD.
std::string unitsAsUtf8(const std::uint16_t* u, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = u[i];
    // A valid surrogate pair becomes one code point: D83D DE00 gives U+1F600, and both units are
    // consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

// A letter of the scripts the programs are written in, and of any script
// with case; marks, digits and punctuation are not letters.
bool wordLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  // Latin-1 and Latin Extended letters count, except the multiplication and division signs.
  if (c >= 0xC0 && c <= 0x2AF) return c != 0xD7 && c != 0xF7;
  // Any character with a distinct simple lower or upper case counts; the ranges below add letter
  // blocks of scripts that have no case.
  if (simpleLower(c) != c || simpleUpper(c) != c) return true;
  return (c >= 0x5D0 && c <= 0x5EA) || (c >= 0x620 && c <= 0x64A) || (c >= 0x3041 && c <= 0x30FF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

void walk(platform::Menu& menu, int level, std::vector<std::string>& path, std::vector<MenuItem>& out) {
  // Submenus deeper than kMenuDepth are not entered.
  if (level >= kMenuDepth) return;
  int n = menu.count();
  for (int i = 0; i < n; ++i) {
    std::string caption = menu.caption(i);
    if (caption.empty()) continue;  // a separator
    // A submenu contributes its caption to the path of every item beneath it, and the caption is
    // popped again after its items are walked.
    if (auto sub = menu.subMenu(i)) {
      path.push_back(std::move(caption));
      walk(*sub, level + 1, path, out);
      path.pop_back();
      continue;
    }
    std::uint32_t id = menu.itemId(i);
    // Items with id 0 or 0xFFFFFFFF are not listed.
    if (id == 0 || id == 0xFFFFFFFFu) continue;
    MenuItem item;
    item.id = static_cast<std::int32_t>(id);
    item.path = path;
    item.path.push_back(std::move(caption));
    out.push_back(std::move(item));
  }
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::vector<MenuItem> menuWalk(platform::Menu& menu) {
  std::vector<MenuItem> out;
  std::vector<std::string> path;
  walk(menu, 0, path, out);
  return out;
}

void readStringBlock(std::string_view bytes, std::uint32_t block, std::map<std::int32_t, std::string>& out) {
  // Blocks numbered 0 or above 0xFFFF, and data under two bytes, yield nothing.
  if (block == 0 || block > 0xFFFF || bytes.size() < 2) return;
  std::vector<std::uint16_t> units(bytes.size() / 2);
  // Units are little-endian; an odd trailing byte is ignored.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  size_t at = 0;
  for (size_t j = 0; j < kBlockStrings && at < units.size(); ++j) {
    // Each string is preceded by a unit holding its length in units.
    size_t len = units[at++];
    if (len > units.size() - at) break;  // claims more than the block holds
    if (len > 0) {
      // String ids follow the block number: block 3, slot 5 gives (3-1)*16+5 = 37.
      auto id = static_cast<std::int32_t>((block - 1) * kBlockStrings + j);
      out[id] = unitsAsUtf8(units.data() + at, len);
    }
    // An empty slot still advances the position and its index, but adds no entry.
    at += len;
  }
}

std::map<std::int32_t, std::string> fileStrings(platform::ProgramFile& file) {
  std::map<std::int32_t, std::string> out;
  for (std::uint32_t block : file.ids(platform::kResString)) {
    if (auto bytes = file.data(platform::kResString, block)) readStringBlock(*bytes, block, out);
  }
  return out;
}

std::vector<MenuItem> fileMenus(platform::ProgramFile& file) {
  std::vector<MenuItem> out;
  for (std::uint32_t id : file.ids(platform::kResMenu)) {
    auto menu = file.menu(id);
    if (!menu) continue;
    for (auto& item : menuWalk(*menu)) out.push_back(std::move(item));
  }
  return out;
}

bool menuCaptionOf(std::string_view s, std::string& caption) {
  size_t split = s.find("\n\n");
  if (split == std::string_view::npos) return false;
  std::string_view after = s.substr(split + 2);
  // Only the text after the first blank line is used: "Opens a file\n\nOpen" gives "Open"; the
  // result must be non-empty and shorter than kMaxCaption.
  if (after.empty() || after.size() >= kMaxCaption) return false;
  // Text that has a further line break or a question mark is not taken as a caption.
  if (after.find('\n') != std::string_view::npos || after.find('?') != std::string_view::npos) return false;
  caption.assign(after);
  return true;
}

void addProgramWords(std::string_view s, std::set<std::string>& words) {
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.insert(lowerText(word));
    word.clear();
  };
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t n = decodeUtf8(s, i, c);
    // A byte that does not start valid UTF-8 ends the current word and is skipped alone.
    if (n == 0) {  // not UTF-8: not a letter
      flush();
      ++i;
      continue;
    }
    // '&' is dropped without ending the word, so "&File" adds "file"; any other non-letter ends
    // the word.
    if (c != '&') {
      if (wordLetter(c)) appendUtf8(word, c);
      else flush();
    }
    i += n;
  }
  flush();
}

bool hasLossyLetter(std::string_view s) {
  static constexpr std::string_view kLetters[] = {"č", "Č", "ď", "Ď", "ě", "Ě", "ĺ", "Ĺ", "ľ", "Ľ",
                                                  "ň", "Ň", "ř", "Ř", "ť", "Ť", "ů", "Ů", "ŕ", "Ŕ"};
  for (std::string_view l : kLetters)
    if (s.find(l) != std::string_view::npos) return true;
  return false;
}

std::string menuName(std::string_view caption) {
  // Text from the first tab on is cut, so "Save &As...\tCtrl+S" becomes "Save As".
  caption = caption.substr(0, caption.find('\t'));
  std::string s;
  for (char c : caption)
    if (c != '&') s.push_back(c);
  std::string_view v = trimSpace(s);
  for (;;) {
    // Trailing dots, spaces and ellipses are stripped repeatedly, in any mix.
    if (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
    else if (endsWith(v, "…")) v.remove_suffix(std::string_view("…").size());
    else break;
  }
  return std::string(v);
}

std::vector<MenuItem> ProgramMenus::windowMenus(Win h) {
  auto menu = r_.windowMenu(h);
  if (!menu) return {};
  return menuWalk(*menu);
}

std::vector<MenuItem> ProgramMenus::fileMenus(const std::string& path) {
  auto file = r_.open(path);
  if (!file) return {};
  return desk::fileMenus(*file);
}

std::map<std::int32_t, std::string> ProgramMenus::fileMenuCaptions(const std::string& path) {
  std::map<std::int32_t, std::string> out;
  auto file = r_.open(path);
  if (!file) return out;
  for (auto& [id, s] : fileStrings(*file)) {
    std::string caption;
    if (menuCaptionOf(s, caption)) out.emplace(id, std::move(caption));
  }
  return out;
}

ProgramTexts ProgramMenus::programWords(const std::vector<std::string>& paths) {
  ProgramTexts out;
  std::set<std::string> words, seenTexts, seenNames;
  for (const std::string& path : paths) {
    auto file = r_.open(path);
    if (!file) continue;
    for (auto& [id, s] : fileStrings(*file)) {
      addProgramWords(s, words);
      std::string collapsed;
      // The string's fields are joined with single spaces before the letter check and the
      // duplicate check.
      for (const auto& f : splitFields(s)) {
        if (!collapsed.empty()) collapsed.push_back(' ');
        collapsed += f;
      }
      // Texts are kept only if they contain a listed letter, fit within kMaxProgramText bytes and
      // have not been seen before, in first-seen order.
      if (hasLossyLetter(collapsed) && collapsed.size() <= kMaxProgramText && seenTexts.insert(collapsed).second)
        out.texts.push_back(std::move(collapsed));
    }
    for (const MenuItem& item : desk::fileMenus(*file)) {
      // Every element of every item's path is taken, so a submenu caption is met once per item
      // under it; seenNames keeps the names unique.
      for (const std::string& caption : item.path) {
        addProgramWords(caption, words);
        std::string name = menuName(caption);
        if (!name.empty() && seenNames.insert(name).second) out.names.push_back(std::move(name));
      }
    }
  }
  // The word set collected from all files goes through text::lossyWords once, at the end.
  out.words = text::lossyWords(words);
  return out;
}

ProgramMenus& programMenus() {
  // Built on first use over the platform resource port and shared by the menu operations.
  static ProgramMenus m(platform::programResources());
  return m;
}

void addMenuOperations(CallTable& t, ProgramMenus& m) {
  t.add("WindowMenus", [&m](Win h) { return m.windowMenus(h); });
  t.add("FileMenus", [&m](const std::string& path) { return m.fileMenus(path); });
  t.add("FileMenuCaptions", [&m](const std::string& path) { return m.fileMenuCaptions(path); });
  t.add("ProgramWords", [&m](const std::vector<std::string>& paths) { return m.programWords(paths); });
}

}  // namespace orvik::desk
