// Linux builds have no Windows settings: the defaults of a Western Windows.
#include "platform/locale.h"

namespace orvik::platform {
namespace {

class HostLocale final : public LocalePort {
 public:
  std::uint32_t ansiCodePage() override { return 1252; }
  int decimalSetting(std::u16string& text) override {
    text = u".";
    return 2;
  }
};

}  // namespace

LocalePort& localePort() {
  static HostLocale l;
  return l;
}

}  // namespace orvik::platform
