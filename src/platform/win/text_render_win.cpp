// GDI text output into memory: fonts from a bounded cache, one memory
// device context per operation, a DIB section to draw into.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/font_cache.h"
#include "platform/text_render.h"
#include "platform/win/dib_win.h"
#include "platform/win/scoped_gdi.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Enough for the fonts of one program's windows several times over; each is
// a GDI object of the process's 10 000.
constexpr std::size_t kFontCacheFonts = 64;

// Shared so that a font evicted while selected somewhere is deleted only
// when that selection has ended; empty inside when CreateFontW failed.
using FontShare = std::shared_ptr<ScopedFont>;

const wchar_t* gdiUnits(std::u16string_view s) { return reinterpret_cast<const wchar_t*>(s.data()); }

COLORREF colorRef(Colour c) { return RGB(c.r, c.g, c.b); }

// The advance of each unit with the font's kerning applied; nothing when
// GDI cannot place the text. The result structure's size is its own, not a
// fixed count of bytes: it differs between 32- and 64-bit builds.
std::optional<std::vector<std::int32_t>> placement(HDC dc, std::u16string_view units) {
  std::vector<INT> dx(units.size());
  GCP_RESULTSW r{};
  r.lStructSize = sizeof(r);
  r.lpDx = dx.data();
  r.nGlyphs = static_cast<UINT>(units.size());
  if (GetCharacterPlacementW(dc, gdiUnits(units), static_cast<int>(units.size()), 0, &r, GCP_USEKERNING) == 0)
    return std::nullopt;
  return std::vector<std::int32_t>(dx.begin(), dx.end());
}

std::int32_t advance(HDC dc, char16_t unit) {
  SIZE sz{};
  GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(&unit), 1, &sz);
  return sz.cx;
}

// A memory device context compatible with the screen, with a font selected
// for as long as it lives; the share keeps the font alive until then.
class FontDC {
 public:
  explicit FontDC(FontShare font)
      : font_(std::move(font)), dc_(CreateCompatibleDC(nullptr)), sel_(dc_.get(), font_ ? font_->get() : nullptr) {}
  bool ok() const { return dc_ && sel_.ok(); }
  HDC get() const { return dc_.get(); }

 private:
  FontShare font_;
  ScopedMemoryDC dc_;
  ScopedSelect sel_;  // ends first: the font leaves the context before either goes
};

class GdiTextRender final : public TextRenderPort {
 public:
  Result<TextLayout> layout(const GDIFont& font, std::u16string_view text) override {
    auto f = fontHandle(font);
    if (!f) return cannotCreate(font);
    FontDC dc(std::move(f));
    if (!dc.ok()) return fail("no memory device context for text");
    SIZE sz{};
    TextLayout lay;
    if (text.empty()) {
      GetTextExtentPoint32W(dc.get(), L" ", 1, &sz);
      lay.height = sz.cy;
      return lay;
    }
    GetTextExtentPoint32W(dc.get(), gdiUnits(text), static_cast<int>(text.size()), &sz);
    lay.width = sz.cx;
    lay.height = sz.cy;
    if (font.kern) {
      if (auto dx = placement(dc.get(), text)) {
        std::int64_t sum = 0;
        for (auto d : *dx) sum += d;
        lay.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
        lay.dx = std::move(*dx);
      }
    }
    return lay;
  }

  bool draw(const GDIFont& font, std::u16string_view text, const TextLayout& lay, Colour fg, Colour bg,
            std::int32_t pad, std::int32_t width, std::int32_t height,
            const std::function<void(const std::uint8_t*, std::size_t)>& use) override {
    auto f = fontHandle(font);
    if (!f) return false;
    FontDC dc(std::move(f));
    if (!dc.ok()) return false;
    std::optional<Dib> once;
    std::size_t stride = 0;
    const Dib* bmp = canvas(dc.get(), width, height, once, stride);
    if (!bmp) return false;
    {
      // Only the picture's corner of a larger kept bitmap is filled and
      // read; what the text draws past it is never seen, as it would be
      // clipped in a bitmap of the picture's size.
      ScopedSelect drawn(dc.get(), bmp->bitmap.get());
      if (!drawn.ok()) return false;
      ScopedBrush brush(CreateSolidBrush(colorRef(bg)));
      RECT all{0, 0, width, height};
      if (brush) FillRect(dc.get(), &all, brush.get());
      SetBkMode(dc.get(), TRANSPARENT);
      SetTextColor(dc.get(), colorRef(fg));
      const int n = static_cast<int>(text.size());
      if (!lay.dx.empty() && lay.dx.size() == text.size())
        ExtTextOutW(dc.get(), pad, 0, 0, nullptr, gdiUnits(text), static_cast<UINT>(n),
                    reinterpret_cast<const INT*>(lay.dx.data()));
      else if (n > 0)
        TextOutW(dc.get(), pad, 0, gdiUnits(text), n);
      GdiFlush();
    }
    use(bmp->bits, stride);
    return true;
  }

  Result<std::vector<StatedPair>> kerningPairs(const GDIFont& font) override {
    auto f = fontHandle(font);
    if (!f) return cannotCreate(font);
    FontDC dc(std::move(f));
    if (!dc.ok()) return fail("no memory device context for text");
    std::vector<StatedPair> out;
    DWORD n = GetKerningPairsW(dc.get(), 0, nullptr);
    if (n == 0) return out;
    std::vector<KERNINGPAIR> kp(n);
    n = GetKerningPairsW(dc.get(), n, kp.data());
    kp.resize(std::min<std::size_t>(n, kp.size()));
    out.reserve(kp.size());
    for (const auto& p : kp) out.push_back({p.wFirst, p.wSecond});
    return out;
  }

  Result<std::vector<PairWidths>> pairWidths(const GDIFont& font, const std::vector<StatedPair>& pairs) override {
    auto f = fontHandle(font);
    if (!f) return cannotCreate(font);
    FontDC dc(std::move(f));
    if (!dc.ok()) return fail("no memory device context for text");
    std::vector<PairWidths> out;
    out.reserve(pairs.size());
    for (const auto& p : pairs) {
      const char16_t two[2] = {static_cast<char16_t>(p.first), static_cast<char16_t>(p.second)};
      PairWidths w;
      if (auto dx = placement(dc.get(), std::u16string_view(two, 2)); dx && dx->size() == 2) {
        w.placed = true;
        w.first = (*dx)[0];
        w.alone = advance(dc.get(), two[0]);
      }
      out.push_back(w);
    }
    return out;
  }

  std::size_t cachedFonts() const override { return cache_.size(); }
  std::size_t fontsMade() const override { return made_; }

 private:
  static Unexpected cannotCreate(const GDIFont& font) {
    return fail("font \"" + font.face + "\" cannot be created (CreateFontW failed)");
  }

  // The cached font, made on first use; a failed creation is kept too, so a
  // font GDI refuses is not asked for again. Null when it failed.
  FontShare fontHandle(const GDIFont& font) {
    const FontShare& s = cache_.get(font, [this](const GDIFont& f) {
      ++made_;
      HFONT h = nullptr;
      if (f.height != INT32_MIN && f.face.find('\0') == std::string::npos) {
        std::wstring face = toWide(f.face);
        h = CreateFontW(-f.height, 0, 0, 0, f.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, static_cast<DWORD>(f.quality), DEFAULT_PITCH | FF_DONTCARE,
                        face.c_str());
      }
      return std::make_shared<ScopedFont>(h);
    });
    if (!*s) return nullptr;
    return s;
  }

  // A bitmap of at least width x height: the one kept when it is large
  // enough, else a new one, kept in its place when small. A glyph set draws
  // a hundred small pictures, and a fresh DIB section is fresh pages each
  // time, which Wine maps and unmaps. Larger pictures get one of their own
  // (`once`), dropped after use.
  const Dib* canvas(HDC dc, std::int32_t width, std::int32_t height, std::optional<Dib>& once,
                    std::size_t& stride) {
    if (kept_ && keptW_ >= width && keptH_ >= height) {
      stride = static_cast<std::size_t>(keptW_) * 4;
      return &*kept_;
    }
    const std::int32_t w = std::max(width, keptW_), h = std::max(height, keptH_);
    if (std::int64_t(w) * h <= kKeepPixels) {
      kept_.reset();
      keptW_ = keptH_ = 0;
      if ((kept_ = dib(dc, w, h))) {
        keptW_ = w;
        keptH_ = h;
        stride = static_cast<std::size_t>(w) * 4;
        return &*kept_;
      }
    }
    once = dib(dc, width, height);
    stride = static_cast<std::size_t>(width) * 4;
    return once ? &*once : nullptr;
  }

  static constexpr std::int64_t kKeepPixels = 512 * 512;
  std::optional<Dib> kept_;
  std::int32_t keptW_ = 0, keptH_ = 0;
  LruCache<GDIFont, FontShare> cache_{kFontCacheFonts};
  std::size_t made_ = 0;
};

}  // namespace

TextRenderPort& textRenderPort() {
  static GdiTextRender port;
  return port;
}

}  // namespace orvik::platform
