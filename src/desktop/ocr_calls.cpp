/*
 * Reads the text of a picture through the platform OCR port and reports the system locale.
 * Ocr::read checks the port's init, picks an engine tag, checks the picture's size, converts its
 * pixels and hands them to the recogniser. It then turns the raw lines into OCRLine records whose
 * word rectangles are whole pixels shifted by the given origin. Locales shares the same Ocr to
 * list which of three engine tags are available, and caches that answer for a minute under its
 * mutex. The free functions build one shared Ocr and one shared Locales, and register the three
 * operations in a call table.
 */
#include "desktop/ocr_calls.h"

#include <algorithm>
#include <utility>

#include "base/format.h"

namespace orvik::desk {
namespace {

// Half a pixel added and the fraction dropped, in the recogniser's own
// single precision.
std::int32_t roundHalfUp(float v) { return static_cast<std::int32_t>(v + 0.5f); }

// The picture in the recogniser's layout: blue, green, red, and an opaque
// alpha whatever the picture's own, so transparency never hides text.
std::string bgraOpaque(const Image& im) {
  std::string out(im.pix.size(), '\0');
  const std::uint8_t* in = im.pix.data();
  // Steps over whole four-byte pixels; read has already checked that pix holds exactly
  // width*height*4 bytes, so no partial pixel is left. Bytes 0 and 2 of each pixel swap places and
  // byte 3 is forced to 0xFF.
  for (size_t i = 0; i + 3 < im.pix.size(); i += 4) {
    out[i] = static_cast<char>(in[i + 2]);
    out[i + 1] = static_cast<char>(in[i + 1]);
    out[i + 2] = static_cast<char>(in[i]);
    out[i + 3] = static_cast<char>(0xFF);
  }
  return out;
}

}  // namespace

Rect OCRLine::bounds() const {
  Rect r;
  bool any = false;
  for (const auto& w : words) {
    // A word with zero or negative width or height is skipped; when every word is skipped, or the
    // line has none, the default Rect is returned.
    if (w.w <= 0 || w.h <= 0) continue;
    // Right and bottom are exclusive edges: a word at x=10 with w=5 spans l=10 to r=15.
    Rect wr{w.x, w.y, w.x + w.w, w.y + w.h};
    if (!any) {
      r = wr;
      any = true;
      continue;
    }
    r.l = std::min(r.l, wr.l);
    r.t = std::min(r.t, wr.t);
    r.r = std::max(r.r, wr.r);
    r.b = std::max(r.b, wr.b);
  }
  return r;
}

Result<std::string> Ocr::chooseEngine(const std::string& language) {
  // An empty ErrorValue means the port has an engine for this tag, and the tag is used as given.
  auto first = p_.engineFor(language);
  if (!first) return language;
  // Czech and Slovak fall back to each other: with no "cs" engine but an "sk" one, "sk" is chosen;
  // any other tag, or a pair lacking both, returns the first lookup's error.
  std::string other = language == "cs" ? "sk" : language == "sk" ? "cs" : "";
  if (!other.empty() && !p_.engineFor(other)) return other;
  return *first;
}

std::tuple<std::vector<OCRLine>, ErrorValue> Ocr::read(const Image& image, const std::string& language,
                                                        std::int32_t originX, std::int32_t originY,
                                                        std::chrono::milliseconds timeout) {
  auto failed = [](Error e) { return std::tuple<std::vector<OCRLine>, ErrorValue>{std::vector<OCRLine>{}, e}; };
  // The port must initialise before any engine lookup or recognition.
  if (auto e = p_.init()) return failed(*e);
  auto tag = chooseEngine(language);
  if (!tag) return failed(tag.error());
  auto max = static_cast<std::int64_t>(p_.maxImageDimension());
  // The sides are compared as 64-bit values, so the size limit reported by the port is not
  // narrowed.
  if (image.width < 1 || image.height < 1 || image.width > max || image.height > max)
    return failed(Error(fmt("image %dx%d: OCR takes 1..%d px per side", image.width, image.height, max)));
  if (image.pix.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return failed(Error(fmt("image %dx%d: %d bytes of pixels", image.width, image.height, image.pix.size())));

  std::vector<platform::OcrRawLine> raw;
  // The recogniser's error is returned together with whatever lines it filled, so a caller can
  // receive partial text and an error at once.
  ErrorValue err = p_.recognize(*tag, bgraOpaque(image), image.width, image.height, timeout, raw);
  std::vector<OCRLine> lines;
  lines.reserve(raw.size());
  for (auto& rl : raw) {
    OCRLine& line = lines.emplace_back();
    for (auto& rw : rl.words) {
      // A space goes before every word except the first, so the words "Total" and "12" give "Total
      // 12".
      if (!line.text.empty() || !line.words.empty()) line.text += ' ';
      line.text += rw.text;
      // Each coordinate is rounded first and then shifted, so x=12.5 with originX=100 becomes 113;
      // width and height are rounded only.
      line.words.push_back(OCRWord{std::move(rw.text), roundHalfUp(rw.x) + originX, roundHalfUp(rw.y) + originY,
                                   roundHalfUp(rw.w), roundHalfUp(rw.h)});
    }
  }
  return {std::move(lines), std::move(err)};
}

Locale Locales::systemLocale() {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t now = clock_.nowNs();
  // A cached answer younger than kKeepNs (60 s) is returned without asking the ports again.
  if (cached_ && now - madeNs_ < kKeepNs) return value_;
  Locale l;
  l.acp = p_.ansiCodePage();
  // When init fails the OCR list stays empty; otherwise it gets each tag that has an engine, in
  // the fixed order sk, cs, en-US.
  if (!ocr_.init()) {
    for (const char* tag : {"sk", "cs", "en-US"})
      if (!ocr_.engineFor(tag)) l.ocr.emplace_back(tag);
  }
  value_ = std::move(l);
  madeNs_ = now;
  cached_ = true;
  return value_;
}

std::int32_t Locales::decimalMark() {
  std::u16string text;
  int n = p_.decimalSetting(text);
  // A setting of at most one unit, or an empty text, gives ',' as the mark.
  if (n <= 1 || text.empty()) return ',';
  char32_t c = text[0];
  // A high surrogate followed by a low one is joined into one code point, e.g. D835 DFCE gives
  // 0x1D7CE.
  if (c >= 0xD800 && c < 0xDC00 && text.size() > 1 && text[1] >= 0xDC00 && text[1] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
  return static_cast<std::int32_t>(c);
}

void addOcrOperations(CallTable& t, Ocr& o, Locales& l) {
  // read's origin and timeout take their defaults: (0, 0) and kOcrTimeout.
  t.add("OCR", [&o](const Image& image, const std::string& language) { return o.read(image, language); });
  t.add("SystemLocale", [&l] { return l.systemLocale(); });
  t.add("DecimalMark", [&l] { return l.decimalMark(); });
}

Ocr& ocr() {
  static Ocr o(platform::ocrPort());
  return o;
}

Locales& locales() {
  // Function-local statics are built on first use; calling ocr() here means the Locales shares the
  // single Ocr that the OCR operation uses.
  static Locales l(platform::localePort(), ocr(), platform::systemClock());
  return l;
}

}  // namespace orvik::desk
