// No GDI on the host: no font can be made and nothing is drawn.
#include "platform/text_render.h"

namespace orvik::platform {
namespace {

constexpr const char* kNoGdi = "GDI text output is not available on this system";

// Every call fails with kNoGdi or draws nothing and returns false. The font counters stay at zero,
// since no font is ever made.
class HostTextRender final : public TextRenderPort {
 public:
  Result<TextLayout> layout(const GDIFont&, std::u16string_view) override { return fail(kNoGdi); }
  bool draw(const GDIFont&, std::u16string_view, const TextLayout&, Colour, Colour, std::int32_t, std::int32_t,
            std::int32_t, const std::function<void(const std::uint8_t*, std::size_t)>&) override {
    return false;
  }
  Result<std::vector<StatedPair>> kerningPairs(const GDIFont&) override { return fail(kNoGdi); }
  Result<std::vector<PairWidths>> pairWidths(const GDIFont&, const std::vector<StatedPair>&) override {
    return fail(kNoGdi);
  }
  std::size_t cachedFonts() const override { return 0; }
  std::size_t fontsMade() const override { return 0; }
};

}  // namespace

// One instance for the whole process, built on first use.
TextRenderPort& textRenderPort() {
  static HostTextRender port;
  return port;
}

}  // namespace orvik::platform
