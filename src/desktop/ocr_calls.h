// Reading the text of a picture (the OCR operation) and the locale report
// (SystemLocale, DecimalMark) that shares its recognition engines.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/values.h"
#include "calls/action.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ocr.h"

namespace orvik::desk {

struct OCRWord {
  std::string text;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  static constexpr const char* kRecord = "OCRWord";
  static constexpr auto fields() {
    return std::tuple{field("text", &OCRWord::text), field("x", &OCRWord::x), field("y", &OCRWord::y),
                      field("w", &OCRWord::w), field("h", &OCRWord::h)};
  }
  friend bool operator==(const OCRWord&, const OCRWord&) = default;
};

struct OCRLine {
  std::string text;  // the words joined with single spaces
  std::vector<OCRWord> words;
  // The union of the words' rectangles; words without area count for nothing.
  Rect bounds() const;
  static constexpr const char* kRecord = "OCRLine";
  static constexpr auto fields() { return std::tuple{field("text", &OCRLine::text), field("words", &OCRLine::words)}; }
};

struct Locale {
  std::uint32_t acp = 0;
  std::vector<std::string> ocr;  // of "sk", "cs", "en-US", in this order
  static constexpr const char* kRecord = "Locale";
  static constexpr auto fields() { return std::tuple{field("ACP", &Locale::acp), field("OCR", &Locale::ocr)}; }
  friend bool operator==(const Locale&, const Locale&) = default;
};

inline constexpr std::chrono::milliseconds kOcrTimeout{10000};

class Ocr {
 public:
  explicit Ocr(platform::OcrPort& port) : p_(port) {}

  // The lines of `image`, whose own pixel (0, 0) lies at (originX, originY)
  // of the picture it was cut from; the words' rectangles are given there.
  std::tuple<std::vector<OCRLine>, ErrorValue> read(const Image& image, const std::string& language,
                                                    std::int32_t originX = 0, std::int32_t originY = 0,
                                                    std::chrono::milliseconds timeout = kOcrTimeout);
  ErrorValue init() { return p_.init(); }
  ErrorValue engineFor(const std::string& tag) { return p_.engineFor(tag); }

 private:
  // The engine's tag for `language`: Czech and Slovak stand in for each other.
  Result<std::string> chooseEngine(const std::string& language);

  platform::OcrPort& p_;
};

class Locales {
 public:
  static constexpr std::int64_t kKeepNs = 60'000'000'000;

  Locales(platform::LocalePort& port, Ocr& ocr, platform::Clock& clock) : p_(port), ocr_(ocr), clock_(clock) {}

  Locale systemLocale();
  std::int32_t decimalMark();

 private:
  platform::LocalePort& p_;
  Ocr& ocr_;
  platform::Clock& clock_;
  std::mutex mu_;
  bool cached_ = false;
  std::int64_t madeNs_ = 0;
  Locale value_;
};

// Adds OCR, SystemLocale and DecimalMark.
void addOcrOperations(CallTable& t, Ocr& ocr, Locales& locales);

Ocr& ocr();
Locales& locales();

}  // namespace orvik::desk
