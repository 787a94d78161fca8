// GDI text output as the server gets it: real fonts (Tahoma, and DejaVu
// Sans for its kerning pairs), drawn into memory and read back as pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "desktop/failure_text.h"
#include "desktop/text_calls.h"
#include "platform/text_render.h"

namespace orvik::desk {
namespace {

using test::failureText;

// Loaded for this process where Windows lacks them: Wine's own Tahoma (from
// fonts-wine; without it Wine draws "Tahoma" in a look-alike) and DejaVu Sans
// for its kerning pairs. Under Wine, Z: is the Linux root. They are added
// before any test runs: Wine keeps the face it chose for a name and size, so
// a test of the same binary that drew "Tahoma" first would pin the
// look-alike.
constexpr const wchar_t* kFontFiles[] = {L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf",
                                         L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf"};
constexpr const char* kDejaVu = "DejaVu Sans";

const Colour kRed{200, 16, 32, 255}, kBlue{10, 40, 240, 255};
const Colour kBlack{0, 0, 0, 255}, kWhite{255, 255, 255, 255};

GDIFont tahoma(std::int32_t height, std::int32_t quality = 3, bool kern = false) {
  return GDIFont{"Tahoma", height, 400, quality, kern};
}
GDIFont dejaVu(std::int32_t height, bool kern) { return GDIFont{kDejaVu, height, 400, 3, kern}; }

Colour pixel(const Image& im, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = im.pix.data() + (static_cast<size_t>(y) * im.width + x) * 4;
  return Colour{p[0], p[1], p[2], p[3]};
}

// The face GDI really chose for a name: a missing font falls back silently.
std::string chosenFace(const std::string& face) {
  std::wstring w(face.begin(), face.end());
  HFONT f = CreateFontW(-20, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, 3, DEFAULT_PITCH, w.c_str());
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, f);
  wchar_t name[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, name);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(f);
  return std::string(name, name + wcslen(name));
}

// The text drawn by GDI directly into a bitmap of exactly the picture's size,
// as RGBA: the reference for the agent's drawing.
std::vector<std::uint8_t> referenceDrawing(const std::wstring& text, std::int32_t height, std::int32_t pad,
                                           std::int32_t width, std::int32_t lineHeight) {
  HFONT f = CreateFontW(-height, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, 3, DEFAULT_PITCH, L"Tahoma");
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -lineHeight, 1, 32, BI_RGB};
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  HGDIOBJ oldFont = SelectObject(dc, f);
  RECT all{0, 0, width, lineHeight};
  HBRUSH brush = CreateSolidBrush(RGB(10, 40, 240));
  FillRect(dc, &all, brush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(200, 16, 32));
  TextOutW(dc, pad, 0, text.c_str(), static_cast<int>(text.size()));
  GdiFlush();
  std::vector<std::uint8_t> rgba(static_cast<size_t>(width) * lineHeight * 4);
  const auto* p = static_cast<const std::uint8_t*>(bits);
  for (size_t i = 0; i < rgba.size(); i += 4)
    rgba[i] = p[i + 2], rgba[i + 1] = p[i + 1], rgba[i + 2] = p[i], rgba[i + 3] = 255;
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBmp);
  DeleteObject(brush);
  DeleteObject(bmp);
  DeleteDC(dc);
  DeleteObject(f);
  return rgba;
}

class TextFonts : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const wchar_t* f : kFontFiles) AddFontResourceExW(f, FR_PRIVATE, nullptr);
  }
};
[[maybe_unused]] ::testing::Environment* const kTextFonts = ::testing::AddGlobalTestEnvironment(new TextFonts);

class TextRenderWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chosenFace("Tahoma"), "Tahoma") << "Wine's Tahoma (fonts-wine) did not load";
    ASSERT_EQ(chosenFace(kDejaVu), kDejaVu) << "DejaVu Sans did not load";
  }

  TextCalls calls_{platform::textRenderPort()};
};

TEST_F(TextRenderWin, EmptyTextIsOneLineHighAndOnlyItsPadWide) {
  Image none = calls_.renderText(tahoma(13), "", kRed, kBlue, 0);
  EXPECT_EQ(none.width, 0);
  EXPECT_TRUE(none.pix.empty());
  Image line = calls_.renderText(tahoma(13), "Ag", kRed, kBlue, 0);

  Image padded = calls_.renderText(tahoma(13), "", kRed, kBlue, 3);
  ASSERT_EQ(padded.width, 6);
  EXPECT_EQ(padded.height, line.height);
  EXPECT_GE(padded.height, 13);
  for (std::int32_t y = 0; y < padded.height; ++y)
    for (std::int32_t x = 0; x < padded.width; ++x) ASSERT_EQ(pixel(padded, x, y), kBlue) << x << "," << y;
}

TEST_F(TextRenderWin, CzechLineIsInkAndPaperOnlyWithTheInkInsideThePadding) {
  const std::int32_t pad = 4;
  Image im = calls_.renderText(tahoma(16), "Příliš žluťoučký kůň ŤĎŇ", kRed, kBlue, pad);
  ASSERT_FALSE(im.empty());
  std::int32_t inkL = im.width, inkR = -1, inkT = im.height, inkB = -1;
  for (std::int32_t y = 0; y < im.height; ++y)
    for (std::int32_t x = 0; x < im.width; ++x) {
      Colour c = pixel(im, x, y);
      ASSERT_TRUE(c == kRed || c == kBlue) << "antialiased pixel at " << x << "," << y;
      if (c == kRed) {
        inkL = std::min(inkL, x), inkR = std::max(inkR, x);
        inkT = std::min(inkT, y), inkB = std::max(inkB, y);
      }
    }
  ASSERT_GE(inkR, 0) << "nothing drawn";
  EXPECT_GE(inkL, pad);
  EXPECT_LT(inkR, im.width - pad);
  // The carons of the capitals reach above the letters, yet stay inside.
  EXPECT_GE(inkT, 0);
  EXPECT_LE(inkB, im.height - 1);
  EXPECT_GT(inkR - inkL, im.width / 2);
}

TEST_F(TextRenderWin, APictureIsWhatGdiDrawsAtItsSizeWhateverWasDrawnBefore) {
  // Large, small, long and again small: each must read as drawn on its own.
  struct Case {
    std::wstring text;
    std::int32_t height, pad;
  } cases[] = {
      {L"Wide line of text, Šíře", 60, 5}, {L"ij", 11, 1}, {L"Příliš žluťoučký kůň úpěl", 13, 0}, {L"Ž", 9, 2}};
  for (const Case& c : cases) {
    std::string utf8;
    for (wchar_t ch : c.text) appendUtf8(utf8, ch);
    Image im = calls_.renderText(tahoma(c.height), utf8, kRed, kBlue, c.pad);
    ASSERT_FALSE(im.empty());
    auto want = referenceDrawing(c.text, c.height, c.pad, im.width, im.height);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), im.pix.begin(), im.pix.end())) << utf8;
  }
}

TEST_F(TextRenderWin, TextImageIsBlackTahomaOnWhiteWithOnePixelOfPadding) {
  Image im = calls_.textImage("Faktura č. 2024", 13);
  Image same = calls_.renderText(tahoma(13, 4), "Faktura č. 2024", kBlack, kWhite, 1);
  ASSERT_EQ(im.width, same.width);
  ASSERT_EQ(im.height, same.height);
  EXPECT_TRUE(im.pix == same.pix);
  for (std::int32_t y = 0; y < im.height; ++y) {
    EXPECT_EQ(pixel(im, 0, y), kWhite);
    EXPECT_EQ(pixel(im, im.width - 1, y), kWhite);
  }
}

TEST_F(TextRenderWin, KerningNarrowsAPairTheFontKerns) {
  for (const char* text : {"AV", "AVAVAV", "To"}) {
    Image kerned = calls_.renderText(dejaVu(40, true), text, kBlack, kWhite, 0);
    Image plain = calls_.renderText(dejaVu(40, false), text, kBlack, kWhite, 0);
    EXPECT_LT(kerned.width, plain.width) << text;
    EXPECT_EQ(kerned.height, plain.height) << text;
  }
}

TEST_F(TextRenderWin, GlyphSetKernsOnlyAmongItsCharactersAndOnlyWithKern) {
  const std::string chars = "AVAT.o";
  Glyphs g = calls_.glyphImages(dejaVu(40, true), kBlack, kWhite, chars, 2);
  std::set<std::int32_t> keys;
  for (const auto& [k, im] : g.images) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::int32_t>{'A', 'V', 'T', '.', 'o'}));
  EXPECT_EQ(g.pad, 2);
  ASSERT_FALSE(g.kerning.empty());
  bool av = false;
  for (const KernPair& p : g.kerning) {
    EXPECT_NE(chars.find(static_cast<char>(p.a)), std::string::npos) << p.a;
    EXPECT_NE(chars.find(static_cast<char>(p.b)), std::string::npos) << p.b;
    EXPECT_NE(p.k, 0);
    if (p.a == 'A' && p.b == 'V') {
      av = true;
      // The measured amount is what kerning takes off the pair's line.
      Image kerned = calls_.renderText(dejaVu(40, true), "AV", kBlack, kWhite, 0);
      Image plain = calls_.renderText(dejaVu(40, false), "AV", kBlack, kWhite, 0);
      EXPECT_EQ(p.k, kerned.width - plain.width);
    }
  }
  EXPECT_TRUE(av);
  // Each glyph is its character drawn alone, padded on both sides.
  Image a = calls_.renderText(dejaVu(40, true), "A", kBlack, kWhite, 2);
  EXPECT_TRUE(g.images['A'].pix == a.pix);

  EXPECT_TRUE(calls_.glyphImages(dejaVu(40, false), kBlack, kWhite, chars, 2).kerning.empty());
  // Tahoma pairs nothing among these.
  EXPECT_TRUE(calls_.glyphImages(tahoma(13, 3, true), kBlack, kWhite, "0123", 0).kerning.empty());
}

TEST_F(TextRenderWin, GlyphImageSetsKeepTheOrderOfTheFonts) {
  auto sets = calls_.glyphImageSets({dejaVu(30, false), tahoma(10), dejaVu(20, true)}, kBlack, kWhite, "ač", 1);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_GT(sets[0].images['a'].height, sets[2].images['a'].height);
  EXPECT_GT(sets[2].images['a'].height, sets[1].images['a'].height);
  EXPECT_EQ(sets[1].images.count(0x10D), 1u);
}

TEST_F(TextRenderWin, OversizedPicturesAndUnmakeableFontsAreRefused) {
  struct Case {
    GDIFont font;
    std::string text;
    const char* says;
  } cases[] = {
      {tahoma(13), std::string(6000, 'W'), "too large to draw"},
      {tahoma(32767), "W", "too large to draw"},
      {tahoma(13), std::string(kMaxTextUnits + 1, 'i'), "too long to draw"},
      {GDIFont{"A face name far longer than GDI keeps", 13, 400, 3, false}, "a", "cannot be created"},
  };
  for (const Case& c : cases) {
    std::string got = failureText([&] { calls_.renderText(c.font, c.text, kBlack, kWhite, 0); });
    EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
    EXPECT_NE(got.find(c.says), std::string::npos) << got;
  }
  // The agent draws on afterwards.
  EXPECT_FALSE(calls_.renderText(tahoma(13), "ok", kBlack, kWhite, 0).empty());
}

TEST_F(TextRenderWin, FontCacheReusesAFontAndStaysBounded) {
  auto& port = platform::textRenderPort();
  GDIFont f{"Tahoma", 17, 700, 4, false};
  size_t before = port.fontsMade();
  calls_.renderText(f, "x", kBlack, kWhite, 0);
  calls_.renderText(f, "y", kBlack, kWhite, 0);
  EXPECT_EQ(port.fontsMade(), before + 1);
  f.kern = true;
  calls_.renderText(f, "x", kBlack, kWhite, 0);
  EXPECT_EQ(port.fontsMade(), before + 2);

  // A server naming new fonts in a loop holds no more than the cache's fonts.
  for (std::int32_t h = 100; h < 300; ++h) calls_.renderText(tahoma(h), "", kBlack, kWhite, 0);
  EXPECT_EQ(port.cachedFonts(), 64u);
  Image again = calls_.renderText(tahoma(13), "still drawn", kBlack, kWhite, 0);
  EXPECT_FALSE(again.empty());
}

}  // namespace
}  // namespace orvik::desk
