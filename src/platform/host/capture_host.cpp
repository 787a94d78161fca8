// Host stand-in for the screen: no metrics, no bitmap.
#include "platform/capture.h"

namespace orvik::platform {
namespace {

class HostCapture final : public CapturePort {
 public:
  std::int32_t systemMetric(std::int32_t) override { return 0; }
  std::int32_t screenDpi() override { return 0; }
  std::int32_t monitorDpi(Win) override { return 0; }
  Grab grab(Win, const Rect&, const std::function<void(const std::uint8_t*)>&) override { return {}; }
};

}  // namespace

CapturePort& capturePort() {
  static HostCapture port;
  return port;
}

void declareDpiAware() {}

}  // namespace orvik::platform
