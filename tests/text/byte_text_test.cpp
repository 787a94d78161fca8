// Zero-ended texts read out of other processes as bytes.
#include <gtest/gtest.h>

#include <string>

#include "text/byte_text.h"

namespace orvik::text {
namespace {

TEST(ByteText, Utf16zReadsLittleEndianUnitsUpToTheFirstZero) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::string("A\0\0\0B\0", 6), "A"},
      {std::string("A\0B\0", 4), "AB"},                          // no zero unit: all of it
      {std::string("A\0B", 3), "A"},                             // an odd last byte is dropped
      {std::string("\x0D\x01\x61\x01\0\0", 6), "\u010D\u0161"},  // čš
      {std::string("\0\x01", 2), "\u0100"},                      // a zero byte is not a zero unit
      {std::string("\x3D\xD8\x00\xDE", 4), "\U0001F600"},        // a surrogate pair
      {std::string("\x3D\xD8\x41\x00", 4), "\uFFFDA"},           // a lone high surrogate
      {std::string("\x00\xDE", 2), "\uFFFD"},                    // a lone low surrogate
      {"", ""},
      {std::string("\0\0A\0", 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16z(c.bytes), c.text);
  }
}

TEST(ByteText, AnsiIsWindows1250UpToTheFirstZero) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\xE8", "\u010D"},                                  // č, not the è of Windows-1252
      {"\x8A\x9A\xC8\xD8\xF8", "\u0160\u0161\u010C\u0158\u0159"},
      {"\x80 \xA0", "\u20AC \u00A0"},
      {std::string("Suma\0\xE8", 6), "Suma"},
      {std::string("\0abc", 4), ""},
      {"\x81", "\u0081"},                                  // unused in the code page: its C1 control
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ansi(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace orvik::text
