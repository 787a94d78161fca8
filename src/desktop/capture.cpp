/*
 * Captures a window, or the primary screen when h is 0, as an RGBA Image. It checks the size
 * first, then sends a message with a timeout so that a hung window fails before any drawing. The
 * grab's callback converts the drawn BGRA pixels. Each failure breaks off the call.
 */
#include "desktop/capture.h"

#include "calls/failure.h"
#include "desktop/bgra_image.h"

namespace orvik::desk {
namespace {


}  // namespace

Image Capture::captureOrScreen(Win h) {
  Rect area = h ? w_.port().rect(h)
                : Rect{0, 0, p_.systemMetric(kSmCxScreen), p_.systemMetric(kSmCyScreen)};
  // A rectangle whose sides overflow a 32-bit width counts as empty too.
  std::int64_t width = static_cast<std::int64_t>(area.r) - area.l;
  std::int64_t height = static_cast<std::int64_t>(area.b) - area.t;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) breakOff(kStatusError, kNoSize);
  if (h && !w_.port().send(h, kWmNull, 0, 0, kCaptureAnswerMs).ok) breakOff(kStatusBlocked, kNotResponding);
  Image im;
  platform::Grab g = p_.grab(h, area, [&](const std::uint8_t* bgra) {
    im = bgraImage(bgra, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                   static_cast<size_t>(width) * 4);
  });
  if (!g.dib) breakOff(kStatusError, kNoDib);
  // A grab that drew nothing fails only in a remote session; otherwise the picture is returned as
  // drawn.
  if (!g.drew && in_.remoteSession())
    breakOff(kStatusBlocked, "screen capture failed: Windows drew nothing" + in_.hint());
  return im;
}

std::int32_t Capture::screenDPI() {
  std::int32_t dpi = p_.screenDpi();
  // A reported DPI of 0 falls back to 96.
  return dpi == 0 ? 96 : dpi;
}

}  // namespace orvik::desk
