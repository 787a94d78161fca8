// Pictures of the program and the screen's size and DPI. A window is drawn
// by itself (even where others cover it); h 0 is the primary screen. A hung
// window fails before any drawing is set up.
#pragma once

#include <cstdint>

#include "base/values.h"
#include "desktop/input.h"
#include "desktop/windows.h"
#include "platform/capture.h"

namespace orvik::desk {

inline constexpr std::uint32_t kCaptureAnswerMs = 3000;
inline constexpr std::int32_t kSmCxScreen = 0;
inline constexpr std::int32_t kSmCyScreen = 1;

inline constexpr const char* kNoSize = "window has no size";
inline constexpr const char* kNotResponding = "POHODA does not respond (busy or hung): try again later";
inline constexpr const char* kNoDib = "CreateDIBSection failed";

class Capture {
 public:
  Capture(platform::CapturePort& port, Input& input, Windows& windows) : p_(port), in_(input), w_(windows) {}

  Image captureOrScreen(Win h);
  std::int32_t systemMetric(std::int32_t index) { return p_.systemMetric(index); }
  std::int32_t screenDPI();
  std::int32_t monitorDPI(Win h) { return p_.monitorDpi(h); }

 private:
  platform::CapturePort& p_;
  Input& in_;
  Windows& w_;
};

}  // namespace orvik::desk
