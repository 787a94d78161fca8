// Optical character recognition as the Windows Runtime offers it
// (Windows.Media.Ocr), reduced to what the OCR operation needs: starting the
// runtime once, an engine per language tag, and one recognition of a BGRA
// picture. The rules around it (which engine stands in for which, the size
// limit, rounding) live in desktop/ocr_calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/values.h"

namespace orvik::platform {

// A word as the recogniser gives it: its rectangle in the picture's pixels.
struct OcrRawWord {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
};

struct OcrRawLine {
  std::vector<OcrRawWord> words;
};

class OcrPort {
 public:
  virtual ~OcrPort() = default;
  // Starts the runtime and gets its factories, once; the first error is
  // kept and answered from then on.
  virtual ErrorValue init() = 0;
  // The largest picture side the recogniser takes (valid after init).
  virtual std::uint32_t maxImageDimension() = 0;
  // Makes (or finds among those made before) the engine for a language tag;
  // "" is the user's profile languages.
  virtual ErrorValue engineFor(const std::string& tag) = 0;
  // Recognises `bgra` (width * height * 4 bytes, blue, green, red, alpha)
  // with the engine made for `tag`, waiting at most `timeout`. On an error
  // `lines` holds what was read before it.
  virtual ErrorValue recognize(const std::string& tag, std::string_view bgra, std::int32_t width,
                               std::int32_t height, std::chrono::milliseconds timeout,
                               std::vector<OcrRawLine>& lines) = 0;
};

// The process's runtime: state kept for the agent's lifetime, used on the
// executor's thread only.
OcrPort& ocrPort();
// A runtime of its own, with nothing started or cached (tests).
std::unique_ptr<OcrPort> newOcrPort();

}  // namespace orvik::platform
