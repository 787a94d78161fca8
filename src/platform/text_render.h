// GDI text output into memory bitmaps: the layout of a text in a font, the
// drawing of it into a 32-bit top-down bitmap, and the kerning the font
// states. The decisions (sizes, bounds, which pairs, the pictures) live in
// desktop/text_calls.h. Fonts are made once per distinct GDIFont value and
// kept in a bounded cache (font_cache.h). On the host there is no GDI:
// every font fails to be made.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/values.h"

namespace orvik {

// A font as the server names it. Height is the character height in pixels
// (made with its negative: the height without internal leading); Quality is
// CreateFontW's output quality (3 plain, 4 antialiased, 5 ClearType); Kern
// lays text out with the font's kerning pairs.
struct GDIFont {
  std::string face;
  std::int32_t height = 0;
  std::int32_t weight = 0;
  std::int32_t quality = 0;
  bool kern = false;

  static constexpr const char* kRecord = "GDIFont";
  static constexpr auto fields() {
    return std::tuple{field("Face", &GDIFont::face), field("Height", &GDIFont::height),
                      field("Weight", &GDIFont::weight), field("Quality", &GDIFont::quality),
                      field("Kern", &GDIFont::kern)};
  }
  friend auto operator<=>(const GDIFont&, const GDIFont&) = default;
  friend bool operator==(const GDIFont&, const GDIFont&) = default;
};

namespace platform {

// How a text lies in a font: its size, and the advance of each UTF-16 unit
// with kerning applied when the font kerns and placement succeeded (empty
// otherwise: the text is drawn plainly).
struct TextLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::int32_t> dx;
};

// A kerning pair as the font states it (UTF-16 units).
struct StatedPair {
  std::uint32_t first = 0, second = 0;
};

// The first character's advance when followed by the second (placed), and
// alone; placed is false when placement failed.
struct PairWidths {
  bool placed = false;
  std::int32_t first = 0;
  std::int32_t alone = 0;
};

class TextRenderPort {
 public:
  virtual ~TextRenderPort() = default;

  // The layout of `text`; an error when the font cannot be made. An empty
  // text has the height of a space and width 0.
  virtual Result<TextLayout> layout(const GDIFont& font, std::u16string_view text) = 0;
  // Draws `text` at (pad, 0) in a width x height picture filled with the
  // background; `use` sees its pixels (blue, green, red, unused; rows
  // `stride` bytes apart, at least width * 4). False when no bitmap could be
  // made.
  virtual bool draw(const GDIFont& font, std::u16string_view text, const TextLayout& lay, Colour fg, Colour bg,
                    std::int32_t pad, std::int32_t width, std::int32_t height,
                    const std::function<void(const std::uint8_t* bgra, std::size_t stride)>& use) = 0;
  // The pairs GetKerningPairsW states for the font.
  virtual Result<std::vector<StatedPair>> kerningPairs(const GDIFont& font) = 0;
  // The widths of each pair's first unit, in one device context.
  virtual Result<std::vector<PairWidths>> pairWidths(const GDIFont& font,
                                                     const std::vector<StatedPair>& pairs) = 0;

  // The cache: fonts alive in it, and fonts made since start.
  virtual std::size_t cachedFonts() const = 0;
  virtual std::size_t fontsMade() const = 0;
};

// The platform's text output, made once; used on the executor's thread only.
TextRenderPort& textRenderPort();

}  // namespace platform
}  // namespace orvik
