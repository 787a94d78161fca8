// The decisions of the text operations over a stand-in for GDI: the bounds
// that refuse a picture before its bitmap is made, the font names GDI would
// not make as given, which kerning pairs a glyph set keeps, and the entries
// of the call table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "calls/executor.h"
#include "desktop/failure_text.h"
#include "desktop/text_calls.h"
#include "startup/call_table.h"

namespace orvik::desk {
namespace {

using test::failureText;

// Every unit is `unitWidth` wide and the line `font.height` high; a pair
// listed in `kern` moves its second unit by the amount given.
class FakeTextRender final : public platform::TextRenderPort {
 public:
  std::int32_t unitWidth = 7;
  std::vector<platform::StatedPair> stated;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t> kern;
  std::vector<std::u16string> drawn;
  std::vector<std::vector<platform::StatedPair>> measured;
  int kerningAsked = 0;

  Result<platform::TextLayout> layout(const GDIFont& font, std::u16string_view text) override {
    platform::TextLayout lay;
    lay.width = static_cast<std::int32_t>(text.size()) * unitWidth;
    lay.height = font.height;
    return lay;
  }
  bool draw(const GDIFont&, std::u16string_view text, const platform::TextLayout&, Colour, Colour bg,
            std::int32_t, std::int32_t width, std::int32_t height,
            const std::function<void(const std::uint8_t*, std::size_t)>& use) override {
    drawn.emplace_back(text);
    std::vector<std::uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = bg.b, px[i + 1] = bg.g, px[i + 2] = bg.r;
    use(px.data(), static_cast<size_t>(width) * 4);
    return true;
  }
  Result<std::vector<platform::StatedPair>> kerningPairs(const GDIFont&) override {
    ++kerningAsked;
    return stated;
  }
  Result<std::vector<platform::PairWidths>> pairWidths(const GDIFont&,
                                                       const std::vector<platform::StatedPair>& pairs) override {
    measured.push_back(pairs);
    std::vector<platform::PairWidths> out;
    for (const auto& p : pairs) {
      auto it = kern.find({p.first, p.second});
      out.push_back({true, unitWidth + (it == kern.end() ? 0 : it->second), unitWidth});
    }
    return out;
  }
  std::size_t cachedFonts() const override { return 0; }
  std::size_t fontsMade() const override { return 0; }
};

GDIFont font(std::int32_t height, bool kern = false) { return GDIFont{"Tahoma", height, 400, 3, kern}; }
const Colour kInk{0, 0, 0, 255}, kPaper{255, 255, 255, 255};

TEST(TextCalls, PicturesOverTheBoundsAreRefusedBeforeAnyBitmap) {
  struct Case {
    std::int32_t height;
    size_t units;
    std::int32_t pad;
    bool refused;
  } cases[] = {
      {10, 4681, 0, false},          // 32767 wide
      {10, 4681, 1, true},           // 32769 wide
      {32767, 0, 0, false},          // as high as allowed, 0 wide: no picture at all
      {512, 4681, 0, false},         // 32767 x 512: 16 776 704 pixels
      {513, 4681, 0, true},          // 16 809 471 pixels
      {13, 1, INT32_MAX, true},      // the width would wrap in 32 bits
      {13, 2, -7, false},            // 0 wide: empty, not drawn
      {13, kMaxTextUnits + 1, -200000, true},  // too long even if it drew nothing
  };
  for (const Case& c : cases) {
    FakeTextRender port;
    TextCalls calls(port);
    std::string text(c.units, 'x');
    std::string got = failureText([&] { calls.renderText(font(c.height), text, kInk, kPaper, c.pad); });
    if (c.refused) {
      EXPECT_NE(got.find("error: "), std::string::npos) << c.height << " " << c.units << " " << c.pad;
      EXPECT_TRUE(port.drawn.empty()) << c.height << " " << c.units << " " << c.pad;
    } else {
      EXPECT_EQ(got, "no failure") << c.height << " " << c.units << " " << c.pad;
    }
  }
  FakeTextRender port;
  TextCalls calls(port);
  Image im = calls.renderText(font(13), "xy", kInk, kPaper, -7);
  EXPECT_EQ(im.width, 0);
  EXPECT_EQ(im.height, 13);
  EXPECT_TRUE(port.drawn.empty());
}

TEST(TextCalls, FontsGdiWouldNotMakeAsNamedAreRefused) {
  const std::string czech31 = "Příliš žluťoučký kůň úpěl ódy!!";  // 31 characters, 44 bytes
  struct Case {
    GDIFont f;
    bool refused;
  } cases[] = {
      {{czech31, 13, 400, 3, false}, false},
      {{czech31 + "x", 13, 400, 3, false}, true},
      {{std::string("Ta\0homa", 7), 13, 400, 3, false}, true},
      {{"Tahoma", INT32_MIN, 400, 3, false}, true},
      {{"Tahoma", -32767, 400, 3, false}, false},
      {{"Tahoma", 13, 1001, 3, false}, true},
      {{"", 13, 0, 0, false}, false},
  };
  for (const Case& c : cases) {
    FakeTextRender port;
    TextCalls calls(port);
    std::string got = failureText([&] { calls.renderText(c.f, "a", kInk, kPaper, 0); });
    if (c.refused) EXPECT_EQ(got.rfind("error: font ", 0), 0u) << got;
    else EXPECT_EQ(got, "no failure") << c.f.face;
  }
}

TEST(TextCalls, GlyphSetKeepsMeasuredPairsAmongTheGivenCharactersOnly) {
  FakeTextRender port;
  port.stated = {{'A', 'V'}, {'V', 'A'}, {'A', 'T'}, {'T', 'o'}, {'o', 0x10D}};
  port.kern = {{{'A', 'V'}, -2}, {{'V', 'A'}, -1}, {{'A', 'T'}, -3}};  // T-o placed as without kerning
  TextCalls calls(port);

  Glyphs g = calls.glyphImages(font(13, true), kInk, kPaper, "AVAToč", 2);
  EXPECT_EQ(g.pad, 2);
  std::set<std::int32_t> keys;
  for (const auto& [k, im] : g.images) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::int32_t>{'A', 'V', 'T', 'o', 0x10D}));
  EXPECT_EQ(port.drawn.size(), 6u);  // the repeat drawn again, its picture kept once
  EXPECT_EQ(g.images['A'].width, 7 + 4);
  // Only pairs that move are kept, with the measured amount.
  EXPECT_EQ(g.kerning, (std::vector<KernPair>{{'A', 'V', -2}, {'V', 'A', -1}, {'A', 'T', -3}}));

  // Characters the font pairs but the server did not give are not measured.
  port.measured.clear();
  Glyphs some = calls.glyphImages(font(13, true), kInk, kPaper, "AV", 0);
  ASSERT_EQ(port.measured.size(), 1u);
  EXPECT_EQ(port.measured[0].size(), 2u);
  EXPECT_EQ(some.kerning, (std::vector<KernPair>{{'A', 'V', -2}, {'V', 'A', -1}}));

  // Without Kern the font's pairs are not even read.
  port.kerningAsked = 0;
  EXPECT_TRUE(calls.glyphImages(font(13, false), kInk, kPaper, "AV", 0).kerning.empty());
  EXPECT_EQ(port.kerningAsked, 0);
}

TEST(TextCalls, CharactersBeyondTheBasicPlaneAndBrokenBytes) {
  FakeTextRender port;
  TextCalls calls(port);
  Glyphs g = calls.glyphImages(font(13), kInk, kPaper, "a\xF0\x9F\x98\x80\xFF", 0);
  ASSERT_EQ(port.drawn.size(), 3u);
  EXPECT_EQ(port.drawn[1], (std::u16string{0xD83D, 0xDE00}));  // one character, two units
  EXPECT_EQ(g.images.count(0x1F600), 1u);
  EXPECT_EQ(g.images.count(0xFFFD), 1u);
  EXPECT_EQ(g.images[0x1F600].width, 14);
}

TEST(TextCalls, GlyphCountAndPixelsOfACallAreBounded) {
  FakeTextRender port;
  TextCalls calls(port);
  std::string many(kMaxGlyphs + 1, 'a');
  EXPECT_NE(failureText([&] { calls.glyphImages(font(13), kInk, kPaper, many, 0); }).find("too many glyphs"),
            std::string::npos);
  std::vector<GDIFont> two{font(13), font(14)};
  std::string half(kMaxGlyphs / 2 + 1, 'a');
  EXPECT_NE(failureText([&] { calls.glyphImageSets(two, kInk, kPaper, half, 0); }).find("too many glyphs"),
            std::string::npos);
  EXPECT_TRUE(port.drawn.empty());

  // Each glyph is within the bounds, their sum is not: the call stops before
  // the bitmap that would pass it.
  port.unitWidth = 2000;
  std::string got = failureText([&] { calls.glyphImages(font(2000), kInk, kPaper, "abcde", 0); });
  EXPECT_NE(got.find("pixels in all"), std::string::npos) << got;
  EXPECT_EQ(port.drawn.size(), 4u);  // 4 x 4 000 000 fits in 16 Mi pixels, the fifth does not
}

TEST(TextCalls, GlyphImageSetsFollowTheOrderOfTheFonts) {
  FakeTextRender port;
  TextCalls calls(port);
  auto sets = calls.glyphImageSets({font(20), font(9), font(13)}, kInk, kPaper, "ab", 1);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].images['a'].height, 20);
  EXPECT_EQ(sets[1].images['a'].height, 9);
  EXPECT_EQ(sets[2].images['b'].height, 13);
}

TEST(TextTable, EntriesTakeTheirArgumentsInOrder) {
  CallTable t = buildCallTable();
  struct Entry {
    const char* name;
    std::vector<std::string> params;
    std::string result;
  } entries[] = {
      {"RenderText", {"GDIFont", "text", "colour", "colour", "int"}, "image"},
      {"TextImage", {"text", "int"}, "image"},
      {"GlyphImages", {"GDIFont", "colour", "colour", "text", "int"}, "Glyphs"},
      {"GlyphImageSets", {"list of GDIFont", "colour", "colour", "text", "int"}, "list of Glyphs"},
  };
  for (const Entry& e : entries) {
    const Action* a = t.find(e.name);
    ASSERT_NE(a, nullptr) << e.name;
    EXPECT_TRUE(a->win.empty()) << e.name;
    EXPECT_EQ(a->params, e.params) << e.name;
    EXPECT_EQ(a->results, std::vector<std::string>{e.result}) << e.name;
  }
}

}  // namespace
}  // namespace orvik::desk
