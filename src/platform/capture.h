// The raw screen facilities of the capture operations: metrics, DPI and the
// drawing of a window or the screen into a 32-bit top-down bitmap. The
// decisions (the area, the hung-window check, what a failed drawing means)
// live in desktop/capture.h. On the host there is no screen: every metric is
// 0 and no bitmap can be made.
#pragma once

#include <cstdint>
#include <functional>

#include "base/values.h"

namespace orvik::platform {

// How a drawing went: whether the bitmap could be made, and whether the
// drawing call reported success.
struct Grab {
  bool dib = false;
  bool drew = false;
};

class CapturePort {
 public:
  virtual ~CapturePort() = default;

  virtual std::int32_t systemMetric(std::int32_t index) = 0;  // GetSystemMetrics
  // LOGPIXELSY of the screen's device context, as Windows gives it (0 too).
  virtual std::int32_t screenDpi() = 0;
  // The effective DPI of the monitor nearest to the window; 0 when it cannot
  // be known.
  virtual std::int32_t monitorDpi(Win h) = 0;

  // Draws `area` into a bitmap of its size: the window h as it draws itself
  // (PrintWindow), or for h 0 the screen (BitBlt). `use` sees the bitmap's
  // pixels (blue, green, red, unused; rows top to bottom, width * 4 bytes
  // each) while they exist, also after a failed drawing.
  virtual Grab grab(Win h, const Rect& area, const std::function<void(const std::uint8_t* bgra)>& use) = 0;
};

// The platform's screen, made once.
CapturePort& capturePort();

// Declares the process DPI aware (SetProcessDPIAware); once at start-up.
void declareDpiAware();

}  // namespace orvik::platform
