/*
 * Checks the text each cell kind becomes: day-count dates, currency in ten-thousandths, 96-bit
 * scaled decimals, floats in their shortest decimal, and memo text folded onto one line.
 */
#include "calls/cell_text.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(CallsCellText, Dates) {
  // Whole days count from 30.12.1899, so 2.25 is two days on, 01.01.1900, and .25 of a day is
  // 06:00; a zero fraction drops the time, but any nonzero one, even 0.00001 of a day, keeps it.
  EXPECT_EQ(dateValue(45657.5), "31.12.2024 12:00");
  EXPECT_EQ(dateValue(45657.0), "31.12.2024");
  EXPECT_EQ(dateValue(45657.00001), "31.12.2024 00:00");
  EXPECT_EQ(dateValue(0), "30.12.1899");
  EXPECT_EQ(dateValue(2.25), "01.01.1900 06:00");
  // Before 1899 the fraction still counts forward from the day.
  EXPECT_EQ(dateValue(-1.25), "29.12.1899 06:00");
  // 0.9999999 of a day rounds to the next minute, which rolls over into the next day.
  EXPECT_EQ(dateValue(45657.9999999), "01.01.2025 00:00");
  // Not a date any database holds: the number itself, never a crash.
  EXPECT_EQ(dateValue(1e300), floatValue(1e300, 64));
  EXPECT_EQ(dateValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(CallsCellText, ScaledNumbers) {
  EXPECT_EQ(currencyValue(-1), "-0.0001");
  EXPECT_EQ(currencyValue(INT64_MIN), "-922337203685477.5808");
  EXPECT_EQ(decimalValue(0, 1500, 3, false), "1.5");
  EXPECT_EQ(decimalValue(0, 0, 3, true), "0");
  // 2^64 * 1 + 0 at scale 0: the high part counts.
  EXPECT_EQ(decimalValue(1, 0, 0, false), "18446744073709551616");
  // All 32 high bits and all 64 low bits set make 2^96-1 = 79228162514264337593543950335, shifted
  // 28 places by the scale.
  EXPECT_EQ(decimalValue(0xFFFFFFFFu, UINT64_MAX, 28, true), "-7.9228162514264337593543950335");
  struct Case {
    std::int64_t v;
    int scale;
    const char* want;
  } cases[] = {{12345, 4, "1.2345"}, {10000, 4, "1"}, {5, 4, "0.0005"}, {0, 4, "0"}, {-250, 2, "-2.5"},
               {120, 0, "120"}};
  for (auto& c : cases) EXPECT_EQ(scaledValue(c.v, c.scale), c.want) << c.v << " " << c.scale;
}

TEST(CallsCellText, FloatsReadAsTheirShortDecimal) {
  EXPECT_EQ(floatValue(static_cast<float>(0.1), 32), "0.1");
  EXPECT_EQ(floatValue(1.0 / 3.0, 64), "0.333333333333333");
  EXPECT_EQ(floatValue(1e21, 64), "1000000000000000000000");
  EXPECT_EQ(floatValue(-2.5, 64), "-2.5");
  EXPECT_EQ(floatValue(0, 64), "0");
}

TEST(CallsCellText, MemoFieldsReadAsOneLine) {
  EXPECT_EQ(textValue("first line\r\n  second line"), "first line second line");
  EXPECT_EQ(textValue("  a  b \n\n c\t"), "a  b c");
  EXPECT_EQ(textValue("\xC2\xA0x\xC2\xA0"), "x");
  EXPECT_EQ(textValue(""), "");
}

}  // namespace
}  // namespace orvik
