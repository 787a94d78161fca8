// How this computer writes text and numbers: the ANSI code page of
// non-Unicode windows and the user's decimal separator.
#pragma once

#include <cstdint>
#include <string>

namespace orvik::platform {

class LocalePort {
 public:
  virtual ~LocalePort() = default;
  // GetACP.
  virtual std::uint32_t ansiCodePage() = 0;
  // The user's decimal separator setting as GetLocaleInfoW gives it into a
  // buffer of 8 units: the units written, counting the closing zero (0 when
  // the call fails), and the text before that zero.
  virtual int decimalSetting(std::u16string& text) = 0;
};

LocalePort& localePort();

}  // namespace orvik::platform
