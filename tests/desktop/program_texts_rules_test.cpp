// The menu walk, the string-block reader and the word, text and name rules,
// over menus and program files made of plain records.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/program_texts.h"

namespace orvik::test {
namespace {

using desk::MenuItem;

// One menu entry: a command with its `id`, or a popup whose entries are in `sub`.
struct MenuNode {
  std::string caption;
  std::uint32_t id = 0;
  std::vector<MenuNode> sub;
  bool popup = false;
};

// Serves a menu from plain records. A popup answers with a nested `RecordMenu` and the id
// 0xFFFFFFFF; any other entry answers with no submenu and its own `id`.
class RecordMenu final : public platform::Menu {
 public:
  explicit RecordMenu(const std::vector<MenuNode>& items) : items_(items) {}
  int count() override { return static_cast<int>(items_.size()); }
  std::string caption(int i) override { return items_.at(static_cast<size_t>(i)).caption; }
  std::unique_ptr<platform::Menu> subMenu(int i) override {
    const MenuNode& n = items_.at(static_cast<size_t>(i));
    // The nested menu refers to `n.sub` inside the parent's vector, so the whole tree of records
    // must outlive every menu built from it.
    return n.popup ? std::make_unique<RecordMenu>(n.sub) : nullptr;
  }
  std::uint32_t itemId(int i) override {
    const MenuNode& n = items_.at(static_cast<size_t>(i));
    return n.popup ? 0xFFFFFFFFu : n.id;
  }

 private:
  // Held by reference, not copied: the caller's vector must outlive this menu.
  const std::vector<MenuNode>& items_;
};

// Popups keep id 0 in the record; `itemId` answers 0xFFFFFFFF for them regardless.
MenuNode popup(std::string caption, std::vector<MenuNode> sub) { return {std::move(caption), 0, std::move(sub), true}; }

// A string block as a program file holds it: 16 counted UTF-16 strings.
std::string block(const std::vector<std::u16string>& strings) {
  // Each string is a length unit followed by that many UTF-16 units. Both are written low byte
  // first: {u"ab"} gives 02 00 61 00 62 00.
  std::string b;
  auto unit = [&](char16_t u) {
    b.push_back(static_cast<char>(u & 0xFF));
    b.push_back(static_cast<char>(u >> 8));
  };
  for (const auto& s : strings) {
    unit(static_cast<char16_t>(s.size()));
    for (char16_t u : s) unit(u);
  }
  return b;
}

// Resources of one program file: string blocks as raw bytes, and menus as records, each keyed by
// resource id.
struct RecordFile {
  std::map<std::uint32_t, std::string> strings;  // block id -> bytes
  std::map<std::uint32_t, std::vector<MenuNode>> menus;
};

class RecordProgramFile final : public platform::ProgramFile {
 public:
  // Every open file raises the shared counter and its destructor lowers it again, so `opened`
  // returning to 0 shows that every file was freed.
  RecordProgramFile(const RecordFile& f, int& open) : f_(f), open_(open) { ++open_; }
  ~RecordProgramFile() override { --open_; }
  // Only the string and menu types have ids. Any other type answers an empty list.
  std::vector<std::uint32_t> ids(std::uint32_t type) override {
    std::vector<std::uint32_t> out;
    if (type == platform::kResString)
      for (auto& [id, b] : f_.strings) out.push_back(id);
    if (type == platform::kResMenu)
      for (auto& [id, m] : f_.menus) out.push_back(id);
    return out;
  }
  std::optional<std::string> data(std::uint32_t type, std::uint32_t id) override {
    // Only string blocks have raw data here; menus are reached through `menu`.
    if (type != platform::kResString || !f_.strings.count(id)) return std::nullopt;
    return f_.strings.at(id);
  }
  std::unique_ptr<platform::Menu> menu(std::uint32_t id) override {
    if (!f_.menus.count(id)) return nullptr;
    return std::make_unique<RecordMenu>(f_.menus.at(id));
  }

 private:
  const RecordFile& f_;
  int& open_;
};

class RecordResources final : public platform::ProgramResources {
 public:
  std::map<std::string, RecordFile> files;
  std::vector<MenuNode> bar;
  int opened = 0;  // files loaded and not yet freed
  // A path that is not in `files` cannot be loaded, and the answer is null.
  std::unique_ptr<platform::ProgramFile> open(const std::string& path) override {
    if (!files.count(path)) return nullptr;
    return std::make_unique<RecordProgramFile>(files.at(path), opened);
  }
  std::unique_ptr<platform::Menu> windowMenu(Win h) override {
    // Only the window with handle 1 has a menu bar; every other window answers null.
    if (h.h != 1) return nullptr;
    return std::make_unique<RecordMenu>(bar);
  }
};

TEST(ProgramTextsRules, MenuWalkKeepsCaptionsAsHeldAndLeavesOutWhatSendsNoCommand) {
  std::vector<MenuNode> bar{
      popup("&Soubor", {{"&Nový\tCtrl+N", 100}, {"", 0}, {"Bez příkazu", 0}, {"Také bez", 0xFFFFFFFFu},
                        popup("&Export", {{"Do &XML…\tF9", 101}})}),
      {"&Nápověda", 102},
  };
  RecordMenu m(bar);
  // Captions come back exactly as held, with `&` and the tab and shortcut. Separators and entries
  // with id 0 or 0xFFFFFFFF are left out, as are popups themselves; each command carries the
  // captions of the popups above it.
  EXPECT_EQ(desk::menuWalk(m), (std::vector<MenuItem>{
                                   {100, {"&Soubor", "&Nový\tCtrl+N"}},
                                   {101, {"&Soubor", "&Export", "Do &XML…\tF9"}},
                                   {102, {"&Nápověda"}},
                               }));
  RecordResources r;
  r.bar = bar;
  desk::ProgramMenus menus(r);
  // Handle 1 has the bar with its three commands; handle 2 has no menu and gives nothing.
  EXPECT_EQ(menus.windowMenus(Win(1)).size(), 3u);
  EXPECT_TRUE(menus.windowMenus(Win(2)).empty());
}

TEST(ProgramTextsRules, MenuWalkStopsBelowSixLevels) {
  // Level 0 is the bar; a command on level 5 is found, one on level 6 is not.
  MenuNode deepest{"sedm", 7};
  MenuNode shallow{"šest", 6};
  std::vector<MenuNode> inner{deepest};
  // The loop wraps the levels from 5 up to 1. The bar holds L0, and L4's submenu is level 5,
  // holding L5 and `šest`; `sedm` sits in L5's submenu, at level 6.
  for (int level = 5; level >= 1; --level) {
    std::vector<MenuNode> items{popup("L" + std::to_string(level), inner)};
    if (level == 5) items = {popup("L5", inner), shallow};
    inner = items;
  }
  std::vector<MenuNode> bar{popup("L0", inner)};
  RecordMenu m(bar);
  auto got = desk::menuWalk(m);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 6);
  // The path of `šest` runs L0, L1, L2, L3, L4, `šest`: six captions.
  EXPECT_EQ(got[0].path.size(), 6u);
}

TEST(ProgramTextsRules, StringBlocksAreReadWithinTheirData) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t block;
    std::map<std::int32_t, std::string> want;
  };
  std::string overrun = block({u"Účet", u"Faktura"});
  // "Účet" fills bytes 0 to 9 (a length unit and 4 units), so byte 10 is the low byte of the
  // second length. Claiming 40 units runs past the data, and reading stops there.
  overrun[10] = 40;  // the second string claims 40 units
  // The extra byte cannot make a whole UTF-16 unit and is dropped.
  std::string odd = block({u"ab"}) + "\x01";
  // 18 strings are written into block 3, whose ids run from 32 to 47. Only the first 16 are read.
  std::vector<std::u16string> eighteen(18, u"x");
  std::map<std::int32_t, std::string> sixteen;
  for (int j = 0; j < 16; ++j) sixteen[32 + j] = "x";
  const Case cases[] = {
      {"ids of block 2", block({u"", u"Přijaté", u"", u"Vydané"}), 2, {{17, "Přijaté"}, {19, "Vydané"}}},
      {"overrun ends the block", overrun, 1, {{0, "Účet"}}},
      {"odd last byte dropped", odd, 1, {{0, "ab"}}},
      {"16 strings at most", block(eighteen), 3, sixteen},
      {"one byte", "\x05", 1, {}},
      {"a length alone", std::string("\x01\x00", 2), 1, {}},
      {"block id 0 names no strings", block({u"a"}), 0, {}},
      {"broken surrogate", block({std::u16string{u'a', char16_t(0xD800)}}), 1, {{0, "a\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    std::map<std::int32_t, std::string> got;
    // Block b holds ids (b-1)*16 to (b-1)*16+15. In block 2, index 1 is id 17 and index 3 is id
    // 19, and the empty strings give no entry.
    desk::readStringBlock(c.bytes, c.block, got);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(ProgramTextsRules, CaptionsAndNames) {
  struct CaptionCase {
    std::string s;
    const char* want;  // null: no caption
  };
  // Going by these cases, a caption is the part after a single blank line. It is accepted only if
  // it is non-empty, holds no further line break, has at most 79 characters and does not end in a
  // question mark.
  const CaptionCase captions[] = {
      {"Vystaví novou fakturu\n\nNová faktura", "Nová faktura"},
      {"Bez rozdělení", nullptr},
      {"Otázka\n\nSmazat?", nullptr},
      {"Dva\n\nřádky\nnavíc", nullptr},
      {"Prázdný\n\n", nullptr},
      {"Dlouhý\n\n" + std::string(80, 'x'), nullptr},
      {"Skoro dlouhý\n\n" + std::string(79, 'x'), "x"},
      {"a\n\nb\n\nc", nullptr},
  };
  for (const auto& c : captions) {
    std::string got;
    bool has = desk::menuCaptionOf(c.s, got);
    if (!c.want) EXPECT_FALSE(has) << c.s;
    else if (std::string(c.want) == "x") EXPECT_EQ(got, std::string(79, 'x'));
    else EXPECT_EQ(got, c.want) << c.s;
  }
  // A name drops `&` marks, the tab and shortcut, surrounding spaces and trailing dots or
  // ellipses. `&&` and a lone ellipsis leave nothing.
  const std::pair<const char*, const char*> names[] = {
      {"&Uložit jako…\tCtrl+Shift+S", "Uložit jako"},
      {"  &Tisk...  ", "Tisk"},
      {"Konec\tAlt+F4", "Konec"},
      {"Nastavení . … .", "Nastavení"},
      {"&&", ""},
      {"…", ""},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(desk::menuName(in), want) << in;
}

TEST(ProgramTextsRules, WordsSplitAtNonLettersWithoutMarksInLowerCase) {
  std::set<std::string> words;
  // Words split at spaces, punctuation and digits and are lower-cased. An `&` inside a word is
  // removed, so "ľ&ubovoľný" stays one word, and "2026" and "1" are not words.
  desk::addProgramWords("&Přijaté faktury: ŘADA-2026/Č.1 ľ&ubovoľný", words);
  EXPECT_EQ(words, (std::set<std::string>{"přijaté", "faktury", "řada", "č", "ľubovoľný"}));
  // "Ů" counts as lossy, while the marked letters in the next line do not.
  EXPECT_TRUE(desk::hasLossyLetter("Ůčet"));
  EXPECT_FALSE(desk::hasLossyLetter("Úver, záloha, ô, ä, Ö"));
}

TEST(ProgramTextsRules, ProgramWordsOfSeveralFiles) {
  RecordResources r;
  RecordFile& a = r.files["a.exe"];
  // The first string's blank line splits "Řada  dokladů" from its caption "Řada", which is also
  // what `fileMenuCaptions` reports below for id 0.
  a.strings[1] = block({u"Řada  dokladů\n\nŘada", u"rada", u"Plain text", u"Řada dokladů"});
  a.menus[1] = {popup("&Soubor", {{"&Uložit jako…\tCtrl+S", 10}, {"Ko&nec", 11}})};
  RecordFile& b = r.files["b.exe"];
  b.strings[7] = block({std::u16string(u"Řádek ") + std::u16string(600, u'x'), u"řada dokladů"});
  b.menus[1] = {popup("&Soubor", {{"Uložit jako...", 12}, {"Tisk", 13}})};
  desk::ProgramMenus menus(r);
  // `missing.exe` is not in `files`, so it cannot be opened and adds nothing.
  auto t = menus.programWords({"a.exe", "missing.exe", "b.exe"});
  EXPECT_EQ(t.words, (std::vector<std::string>{"dokladů", "rada", "řada", "řádek"}));
  // Runs of spaces and line breaks become one space and each text is kept once. The ASCII-only
  // strings and the 600-character line from b.exe are not among them.
  EXPECT_EQ(t.texts, (std::vector<std::string>{"Řada dokladů Řada", "Řada dokladů", "řada dokladů"}));
  // Names are in order of first appearance across files. "Uložit jako" from b.exe matches the one
  // from a.exe and is not repeated.
  EXPECT_EQ(t.names, (std::vector<std::string>{"Soubor", "Uložit jako", "Konec", "Tisk"}));
  // Every file opened along the way has been freed again.
  EXPECT_EQ(r.opened, 0);

  RecordFile& plain = r.files["plain.exe"];
  plain.strings[1] = block({u"Only ASCII here", u"Save\n\nSave"});
  plain.menus[2] = {popup("&File", {{"&Save\tCtrl+S", 1}})};
  // A file with only ASCII text gives no words or texts, but its menu names are still collected.
  auto p = menus.programWords({"plain.exe"});
  EXPECT_TRUE(p.words.empty());
  EXPECT_TRUE(p.texts.empty());
  EXPECT_EQ(p.names, (std::vector<std::string>{"File", "Save"}));

  EXPECT_EQ(menus.fileMenuCaptions("a.exe"), (std::map<std::int32_t, std::string>{{0, "Řada"}}));
  EXPECT_TRUE(menus.fileMenuCaptions("missing.exe").empty());
  EXPECT_TRUE(menus.fileMenus("missing.exe").empty());
  // b.exe's menu has two commands, 12 and 13.
  EXPECT_EQ(menus.fileMenus("b.exe").size(), 2u);
}

}  // namespace
}  // namespace orvik::test
