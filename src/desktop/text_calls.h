// Text drawn with Windows' own GDI text output, the way the accounting
// programs draw theirs: a whole line, or each character of a set alone with
// the kerning measured between pairs of them. The server keeps the pictures
// as references for the text it finds in captures.
//
// Every picture is sized before it is drawn, and one past the bounds below
// is refused before any bitmap is made: a long text or a huge height would
// otherwise ask a 2 GB process for a bitmap of gigabytes (and as much again
// for the picture and its PNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/values.h"
#include "calls/action.h"
#include "platform/text_render.h"

namespace orvik::desk {

inline constexpr std::int32_t kMaxTextSide = 32767;                      // pixels, either side
inline constexpr std::int64_t kMaxTextPixels = std::int64_t(16) << 20;  // one picture, and a call's glyphs in all
inline constexpr std::size_t kMaxTextUnits = 32767;                      // UTF-16 units of one text
inline constexpr std::size_t kMaxGlyphs = 4096;                          // characters given x fonts, per call
inline constexpr std::size_t kMaxFaceUnits = 31;                         // LF_FACESIZE less its NUL

// The font of TextImage: Tahoma, normal weight, antialiased, no kerning.
inline constexpr const char* kTextImageFace = "Tahoma";

// The characters of a UTF-8 text as code points, in order, repeats kept;
// bytes that are not UTF-8 become U+FFFD.
std::vector<char32_t> codePoints(std::string_view utf8);

class TextCalls {
 public:
  explicit TextCalls(platform::TextRenderPort& port) : p_(port) {}

  // The text on one line at (pad, 0); empty when its size is 0.
  Image renderText(const GDIFont& font, const std::string& text, Colour fg, Colour bg, std::int32_t pad);
  // Black Tahoma of the given height on white, one pixel of padding.
  Image textImage(const std::string& text, std::int32_t height);
  // Each character alone (a repeat overwrites) and, when the font kerns,
  // the measured adjustment of every pair the font states among them.
  Glyphs glyphImages(const GDIFont& font, Colour fg, Colour bg, const std::string& characters, std::int32_t pad);
  std::vector<Glyphs> glyphImageSets(const std::vector<GDIFont>& fonts, Colour fg, Colour bg,
                                     const std::string& characters, std::int32_t pad);

 private:
  // `budget`: the pixels the call may still draw; each picture takes its
  // share before its bitmap is made.
  Image render(const GDIFont& font, std::u16string_view text, Colour fg, Colour bg, std::int32_t pad,
               std::int64_t& budget);
  Glyphs glyphs(const GDIFont& font, Colour fg, Colour bg, const std::vector<char32_t>& chars, std::int32_t pad,
                std::int64_t& budget);

  platform::TextRenderPort& p_;
};

// Adds RenderText, TextImage, GlyphImages and GlyphImageSets.
void addTextOperations(CallTable& t, TextCalls& c);

// The platform's text output.
TextCalls& textCalls();

}  // namespace orvik::desk
