// The locale settings of Windows.
#include <windows.h>

#include "platform/locale.h"

namespace orvik::platform {
namespace {

class WinLocale final : public LocalePort {
 public:
  std::uint32_t ansiCodePage() override { return GetACP(); }
  int decimalSetting(std::u16string& text) override {
    wchar_t buf[8] = {};
    int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8);
    text.clear();
    for (int i = 0; i < n && i < 8 && buf[i] != 0; ++i) text.push_back(static_cast<char16_t>(buf[i]));
    return n;
  }
};

}  // namespace

LocalePort& localePort() {
  static WinLocale l;
  return l;
}

}  // namespace orvik::platform
