// Linux builds have no Windows Runtime: OCR fails as it does where the
// runtime cannot start.
#include "platform/ocr.h"

namespace orvik::platform {
namespace {

class HostOcr final : public OcrPort {
 public:
  ErrorValue init() override { return Error("RoInitialize: the Windows Runtime exists on Windows only"); }
  std::uint32_t maxImageDimension() override { return 0; }
  ErrorValue engineFor(const std::string&) override { return init(); }
  ErrorValue recognize(const std::string&, std::string_view, std::int32_t, std::int32_t,
                       std::chrono::milliseconds, std::vector<OcrRawLine>&) override {
    return init();
  }
};

}  // namespace

std::unique_ptr<OcrPort> newOcrPort() { return std::make_unique<HostOcr>(); }

OcrPort& ocrPort() {
  static HostOcr o;
  return o;
}

}  // namespace orvik::platform
