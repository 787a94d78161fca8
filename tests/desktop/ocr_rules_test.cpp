// The rules of OCR and the locale report around the recognition runtime:
// which engine answers a language, the size limit, the words' rectangles,
// partial answers, and the locale cache, over a scripted runtime.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "calls/codec.h"
#include "desktop/ocr_calls.h"

namespace orvik::desk {
namespace {

// Records every call it gets, answers engineFor from the installed set, and hands back scripted
// lines and errors. This lets tests see which tag and which pixels reached recognition, and in
// what order engines were asked.
class ScriptedOcrPort final : public platform::OcrPort {
 public:
  ErrorValue initError;
  // maxImageDimension's answer, so the size cases test the range 1..100.
  std::uint32_t max = 100;
  std::set<std::string> installed;  // the languages with an engine
  std::vector<platform::OcrRawLine> lines;
  ErrorValue recognizeError;
  std::vector<std::string> asked;  // engineFor's tags, in order
  std::string usedTag;             // the engine recognize ran with
  std::string pixels;
  int inits = 0;

  ErrorValue init() override {
    ++inits;
    return initError;
  }
  std::uint32_t maxImageDimension() override { return max; }
  ErrorValue engineFor(const std::string& tag) override {
    asked.push_back(tag);
    if (installed.count(tag)) return std::nullopt;
    return Error("no Windows OCR engine for language " + quote(tag) + " (install its OCR language pack)");
  }
  // Returns the scripted lines even when recognizeError is set, so a partial read can be produced.
  ErrorValue recognize(const std::string& tag, std::string_view bgra, std::int32_t, std::int32_t,
                       std::chrono::milliseconds, std::vector<platform::OcrRawLine>& out) override {
    usedTag = tag;
    pixels = std::string(bgra);
    out = lines;
    return recognizeError;
  }
};

// "<nil>" stands for no error, so expected values compare as plain strings.
std::string errorOf(const ErrorValue& e) { return e ? e->message : "<nil>"; }

TEST(OcrRules, CzechAndSlovakStandInForEachOther) {
  struct Case {
    std::string language;
    std::set<std::string> installed;
    std::string used;   // the engine's tag, "" when none
    std::string error;  // "" when recognised
  };
  // Czech and Slovak each fall back to the other only when their own engine is missing, and no
  // other language falls back. The last case shows an empty tag is looked up like any other.
  const Case cases[] = {
      {"cs", {"sk"}, "sk", ""},
      {"sk", {"cs"}, "cs", ""},
      {"cs", {"cs", "sk"}, "cs", ""},
      {"cs", {"en-US"}, "", "no Windows OCR engine for language \"cs\" (install its OCR language pack)"},
      {"sk", {}, "", "no Windows OCR engine for language \"sk\" (install its OCR language pack)"},
      {"en-US", {"cs", "sk"}, "", "no Windows OCR engine for language \"en-US\" (install its OCR language pack)"},
      {"", {""}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ScriptedOcrPort port;
    port.installed = c.installed;
    Ocr ocr(port);
    auto [lines, err] = ocr.read(Image::blank(4, 4), c.language);
    EXPECT_EQ(errorOf(err), c.error.empty() ? "<nil>" : c.error);
    // No engine is used on an error; otherwise the used tag is the case's `used`, or the asked
    // language when `used` is empty.
    EXPECT_EQ(port.usedTag, !c.error.empty() ? "" : c.used.empty() ? c.language : c.used);
  }
}

TEST(OcrRules, ImageSidesOutsideOneToTheMaximumFailBeforeRecognition) {
  struct Case {
    std::int32_t w, h;
    const char* error;
  };
  // Both sides must be within 1..max inclusive: 100 passes, 101 fails, and a zero on either side
  // fails.
  const Case cases[] = {
      {1, 1, "<nil>"},
      {100, 100, "<nil>"},
      {101, 100, "image 101x100: OCR takes 1..100 px per side"},
      {100, 101, "image 100x101: OCR takes 1..100 px per side"},
      {0, 0, "image 0x0: OCR takes 1..100 px per side"},
      {5, 0, "image 5x0: OCR takes 1..100 px per side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    ScriptedOcrPort port;
    port.installed = {"cs"};
    Ocr ocr(port);
    Image im = Image::blank(c.w, c.h);
    auto [lines, err] = ocr.read(im, "cs");
    EXPECT_EQ(errorOf(err), c.error);
    // An empty usedTag means recognize was never called.
    EXPECT_EQ(port.usedTag.empty(), std::string(c.error) != "<nil>");
  }
}

TEST(OcrRules, InitialisationAndEngineErrorsComeFirst) {
  ScriptedOcrPort port;
  port.initError = Error("Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154");
  Ocr ocr(port);
  // The runtime's error wins over the size check and asks for no engine.
  auto [lines, err] = ocr.read(Image{}, "cs");
  EXPECT_EQ(errorOf(err), "Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154");
  EXPECT_TRUE(port.asked.empty());

  // With no engines installed, the engine error also comes before the size check on the empty
  // image.
  ScriptedOcrPort none;
  Ocr noEngine(none);
  auto [l2, e2] = noEngine.read(Image{}, "de");
  EXPECT_EQ(errorOf(e2), "no Windows OCR engine for language \"de\" (install its OCR language pack)");
}

// Origin (100, 50) with rounding half away from zero: "Faktura" x 10.5 → 11 → 111, y 10.49 → 10 →
// 60, w 40.5 → 41, h 12.2 → 12. For "č.", w 9.999 → 10 and h 0.5 → 1.
TEST(OcrRules, WordsAreRoundedMovedByTheOriginAndJoinedIntoLines) {
  ScriptedOcrPort port;
  port.installed = {"cs"};
  port.lines = {{{{"Faktura", 10.5f, 10.49f, 40.5f, 12.2f}, {"č.", 55.0f, 10.0f, 9.999f, 0.5f}}},
                {{{"Celkem", 0.0f, 30.0f, 0.0f, 0.0f}, {"1", 0.49f, 30.5f, 3.0f, 11.0f}, {"234,50", 80, 30, 30, 11}}},
                {}};
  Ocr ocr(port);
  auto [lines, err] = ocr.read(Image::blank(10, 10), "cs", 100, 50);
  ASSERT_FALSE(err);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Faktura č.");
  EXPECT_EQ(lines[0].words[0], (OCRWord{"Faktura", 111, 60, 41, 12}));
  EXPECT_EQ(lines[0].words[1], (OCRWord{"č.", 155, 60, 10, 1}));
  EXPECT_EQ(lines[1].text, "Celkem 1 234,50");
  // x 0.49 rounds to 0, giving 100, and y 30.5 rounds to 31, giving 81.
  EXPECT_EQ(lines[1].words[1], (OCRWord{"1", 100, 81, 3, 11}));
  // An empty raw line stays as a line with no text and no words, so line positions are kept.
  EXPECT_EQ(lines[2].text, "");
  EXPECT_TRUE(lines[2].words.empty());

  // The wire form: lowercase keys, words in order.
  std::string json;
  ASSERT_TRUE(encodeValue(json, lines[0]));
  EXPECT_EQ(json,
            R"({"text":"Faktura č.","words":[{"text":"Faktura","x":111,"y":60,"w":41,"h":12},)"
            R"({"text":"č.","x":155,"y":60,"w":10,"h":1}]})");
}

TEST(OcrRules, LineBoundsUniteWordsWithArea) {
  // Words with zero width or height, here the empty one and "c", are left out of the bounds.
  OCRLine line{"", {{"a", 10, 20, 5, 8}, {"", 0, 0, 0, 0}, {"b", 30, 18, 10, 6}, {"c", 500, 500, 0, 9}}};
  // The Rect holds left, top, right, bottom: a spans x 10..15 and y 20..28, b spans x 30..40 and y
  // 18..24, so together x 10..40 and y 18..28.
  EXPECT_EQ(line.bounds(), (Rect{10, 18, 40, 28}));
  EXPECT_EQ(OCRLine{}.bounds(), Rect{});
  // A line whose only word has no area has empty bounds, like a line with no words.
  EXPECT_EQ((OCRLine{"", {{"x", 3, 4, 0, 5}}}).bounds(), Rect{});
}

TEST(OcrRules, APartialReadKeepsItsWordsWithTheError) {
  ScriptedOcrPort port;
  port.installed = {"sk"};
  port.lines = {{{{"Suma", 1, 2, 3, 4}}}, {{{"", 5, 6, 7, 8}}}};
  // The error comes back together with every line recognised before it, an empty-text word
  // included.
  port.recognizeError = Error("HRESULT 0x8000FFFF");
  Ocr ocr(port);
  auto [lines, err] = ocr.read(Image::blank(8, 8), "sk");
  EXPECT_EQ(errorOf(err), "HRESULT 0x8000FFFF");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Suma");
  EXPECT_EQ(lines[1].words.size(), 1u);
}

TEST(OcrRules, PixelsGoAsOpaqueBlueGreenRedAlpha) {
  ScriptedOcrPort port;
  port.installed = {"cs"};
  Ocr ocr(port);
  Image im = Image::blank(2, 1);
  const std::uint8_t rgba[] = {0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC, 0x80};
  std::copy(std::begin(rgba), std::end(rgba), im.pix.begin());
  (void)ocr.read(im, "cs");
  // Each pixel's first and third bytes trade places, and the fourth becomes 0xFF whatever alpha it
  // had.
  EXPECT_EQ(port.pixels, std::string("\x33\x22\x11\xFF\xCC\xBB\xAA\xFF", 8));
}

class SteppedLocaleClock final : public platform::Clock {
 public:
  // A fixed start in nanoseconds, which tests advance by hand.
  std::int64_t now = 1'700'000'000'000'000'000;
  std::int64_t nowNs() override { return now; }
  bool sleep(std::chrono::nanoseconds, const CancelToken&) override { return false; }
};

class SettableLocalePort final : public platform::LocalePort {
 public:
  std::uint32_t acp = 1250;
  // The count decimalSetting returns. The cases show a count of 1 or less yields the comma even
  // when the text holds a character.
  int written = 2;
  std::u16string decimal = u",";
  int acpReads = 0;
  std::uint32_t ansiCodePage() override {
    ++acpReads;
    return acp;
  }
  int decimalSetting(std::u16string& text) override {
    text = decimal;
    return written;
  }
};

// Locales reads the code page and asks the OCR port for engines, then keeps the result until 60 s
// have passed.
TEST(LocaleRules, SystemLocaleIsKeptForSixtySecondsThenMadeAfresh) {
  ScriptedOcrPort ocrPort;
  ocrPort.installed = {"cs", "en-US"};
  Ocr ocr(ocrPort);
  SettableLocalePort port;
  SteppedLocaleClock clock;
  Locales locales(port, ocr, clock);

  EXPECT_EQ(locales.systemLocale(), (Locale{1250, {"cs", "en-US"}}));
  // The engines are asked for sk, cs and en-US in that order, and only installed ones are listed.
  EXPECT_EQ(ocrPort.asked, (std::vector<std::string>{"sk", "cs", "en-US"}));

  // A language pack and a code page change meanwhile stay unseen for 60 s.
  ocrPort.installed.insert("sk");
  port.acp = 1252;
  clock.now += 10'000'000'000;
  EXPECT_EQ(locales.systemLocale(), (Locale{1250, {"cs", "en-US"}}));
  // 10 s plus 49.999999999 s is still short of 60 s, so the cached locale is returned and the code
  // page is not read again.
  clock.now += 49'999'999'999;
  EXPECT_EQ(locales.systemLocale(), (Locale{1250, {"cs", "en-US"}}));
  EXPECT_EQ(port.acpReads, 1);
  // At exactly 60 s the locale is rebuilt, now seeing the new code page and the added language.
  clock.now += 1;
  EXPECT_EQ(locales.systemLocale(), (Locale{1252, {"sk", "cs", "en-US"}}));
  EXPECT_EQ(port.acpReads, 2);
}

TEST(LocaleRules, WithoutTheRuntimeTheLanguagesAreEmptyAndTheCodePageSet) {
  ScriptedOcrPort ocrPort;
  // With the runtime failing to start, no engine is asked, yet the code page is still read.
  ocrPort.initError = Error("RoInitialize: HRESULT 0x80004005");
  ocrPort.installed = {"cs"};
  Ocr ocr(ocrPort);
  SettableLocalePort port;
  SteppedLocaleClock clock;
  Locales locales(port, ocr, clock);
  EXPECT_EQ(locales.systemLocale(), (Locale{1250, {}}));
  EXPECT_TRUE(ocrPort.asked.empty());

  std::string json;
  // The wire form keys are "ACP" and "OCR", and no languages encode as an empty array.
  ASSERT_TRUE(encodeValue(json, locales.systemLocale()));
  EXPECT_EQ(json, R"({"ACP":1250,"OCR":[]})");
}

TEST(LocaleRules, DecimalMarkIsTheSettingsFirstCharacterElseComma) {
  struct Case {
    int written;
    std::u16string text;
    std::int32_t mark;
  };
  // The first code point of the setting is used, a surrogate pair decoding to 0x1D7D8. An empty
  // text, or a written count of 1 or less, falls back to ','.
  const Case cases[] = {
      {2, u".", '.'}, {2, u",", ','}, {3, u"\u066B\u066B", 0x066B}, {3, u"\U0001D7D8", 0x1D7D8},
      {0, u"", ','},  {1, u"", ','},  {1, u".", ','},               {2, u"", ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ScriptedOcrPort ocrPort;
    Ocr ocr(ocrPort);
    SettableLocalePort port;
    port.written = c.written;
    port.decimal = c.text;
    SteppedLocaleClock clock;
    Locales locales(port, ocr, clock);
    EXPECT_EQ(locales.decimalMark(), c.mark);
  }
}

}  // namespace
}  // namespace orvik::desk
