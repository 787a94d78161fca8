// Times a glyph set of the printable ASCII characters and the Czech letters
// at 13 px (drawing, and drawing with the encoding for the reply), and the
// font cache on a hit: the cache alone and a whole layout through it.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "calls/codec.h"
#include "calls/png.h"
#include "desktop/text_calls.h"
#include "platform/font_cache.h"
#include "platform/text_render.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double microsPerRun(int runs, F&& f) {
  f();  // warm: the font made, the pages touched
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik;
  // Wine's own Tahoma (fonts-wine), else Wine draws a look-alike, and DejaVu
  // Sans; both before any font is made, as Wine keeps the face it chose.
  AddFontResourceExW(L"Z:\\usr\\share\\wine\\fonts\\tahoma.ttf", FR_PRIVATE, nullptr);
  AddFontResourceExW(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf", FR_PRIVATE, nullptr);
  std::string chars;
  for (char c = 0x21; c < 0x7F; ++c) chars += c;  // 94 printable characters
  chars += "áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ";
  const size_t glyphs = desk::codePoints(chars).size();
  desk::TextCalls& calls = desk::textCalls();
  const Colour ink{0, 0, 0, 255}, paper{255, 255, 255, 255};

  for (const GDIFont& f : {GDIFont{"Tahoma", 13, 400, 3, false}, GDIFont{"Tahoma", 13, 400, 4, false},
                           GDIFont{"DejaVu Sans", 13, 400, 3, true}}) {
    size_t pairs = 0;
    double draw = microsPerRun(20, [&] { pairs = calls.glyphImages(f, ink, paper, chars, 1).kerning.size(); });
    double reply = microsPerRun(20, [&] { (void)encodeValue(calls.glyphImages(f, ink, paper, chars, 1)); });
    std::printf("GlyphImages %-12s q%d kern %d: %zu glyphs, %zu pairs: %7.1f us/glyph drawn, %7.1f us/glyph with "
                "the reply's encoding\n",
                f.face.c_str(), f.quality, f.kern ? 1 : 0, glyphs, pairs, draw / glyphs, reply / glyphs);
  }

  // The hit path: 64 fonts cached, the one asked for among them.
  platform::LruCache<GDIFont, std::shared_ptr<int>> cache(64);
  for (int h = 0; h < 64; ++h) cache.get(GDIFont{"Tahoma", h, 400, 4, false}, [](const GDIFont&) {
    return std::make_shared<int>(0);
  });
  GDIFont hit{"Tahoma", 13, 400, 4, false};
  int sink = 0;
  double cacheHit = microsPerRun(1000000, [&] {
    sink += *cache.get(hit, [](const GDIFont&) { return std::make_shared<int>(1); });
  });
  auto& port = platform::textRenderPort();
  double layoutHit = microsPerRun(20000, [&] { (void)port.layout(hit, u"x"); });
  std::printf("font cache hit: %.3f us alone, %.2f us for a one-character layout through it\n", cacheHit + sink * 0,
              layoutHit);

  if (argc > 1) {
    Image im = calls.textImage("Příliš žluťoučký kůň úpěl ďábelské ódy — Faktura č. 2024/0815", 13);
    auto png = encodePNG(im);
    FILE* f = png ? std::fopen(argv[1], "wb") : nullptr;
    if (!f) return 1;
    std::fwrite(png->data(), 1, png->size(), f);
    std::fclose(f);
    std::printf("TextImage %dx%d written to %s\n", im.width, im.height, argv[1]);
  }
  return 0;
}
