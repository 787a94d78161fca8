/*
 * Exercises the JSON codec both ways: integer range checks per type, not-exist errors carried by a
 * marker prefix, sets as objects of true keys, records in fixed field order with case-blind key
 * matching, escaped text, base64 bytes, RFC 3339 times, PNG pictures and glyph sets. decodeOK,
 * decodeErr and enc wrap decodeValue and encodeValue, record a failure when the outcome is not the
 * one the helper expects, and fall back to a zero value or empty string so a test can go on
 * checking.
 */
#include "calls/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/base64.h"
#include "calls/png.h"

namespace orvik {
namespace {

// Returns the decoded value, or T{} after a recorded failure, so a bad decode shows as a mismatch
// later instead of a crash.
template <class T>
T decodeOK(std::string_view json) {
  auto r = decodeValue<T>(json);
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

template <class T>
std::string decodeErr(std::string_view json) {
  auto r = decodeValue<T>(json);
  EXPECT_FALSE(r.has_value()) << json;
  return r ? "" : r.error().message;
}

template <class T>
std::string enc(const T& v) {
  auto r = encodeValue(v);
  EXPECT_TRUE(r.has_value());
  return r ? *r : "";
}

// A PNG of 8-bit grey pixels, written by hand so the reader meets a colour
// type the agent's own writer never produces.
std::string greyPNG(int w, int h) {
  // Each scanline starts with filter byte 0 and then one grey byte per pixel, so a 5x3 picture
  // gives 3 * (1 + 5) = 18 raw bytes before zlib.
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    for (int x = 0; x < w; ++x) raw += static_cast<char>((x * 40 + y * 7) & 0xFF);
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(n);
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
  };
  // A PNG chunk is its data length in big-endian, then the four type letters and the data, then
  // the CRC-32 of type plus data only.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                               static_cast<uInt>(body.size()))));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, filter 0, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

TEST(CallsCodec, IntegersOutsideTheirTypeFail) {
  // One past each end of each type, and the ends themselves.
  EXPECT_EQ(decodeOK<std::int32_t>("2147483647"), 2147483647);
  EXPECT_EQ(decodeOK<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(decodeOK<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(decodeOK<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(decodeOK<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(decodeOK<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(decodeOK<std::uint8_t>("255"), 255);

  EXPECT_EQ(decodeErr<std::int32_t>("2147483648"), "2147483648 is out of range for int");
  EXPECT_EQ(decodeErr<std::int32_t>("-2147483649"), "-2147483649 is out of range for int");
  EXPECT_EQ(decodeErr<std::uint16_t>("65536"), "65536 is out of range for u16");
  EXPECT_EQ(decodeErr<std::uint16_t>("-1"), "-1 is out of range for u16");
  EXPECT_EQ(decodeErr<std::uint32_t>("4294967296"), "4294967296 is out of range for u32");
  EXPECT_NE(decodeErr<std::uint64_t>("18446744073709551616").find("out of range for u64"), std::string::npos);
  EXPECT_EQ(decodeErr<std::int64_t>("9223372036854775808"), "9223372036854775808 is out of range for i64");
  EXPECT_NE(decodeErr<std::int64_t>("-9223372036854775809").find("out of range for i64"), std::string::npos);
  EXPECT_EQ(decodeErr<std::uint8_t>("256"), "256 is out of range for u8");
  // A window handle only overflows where Word is 32 bits wide.
  if (sizeof(Word) == 4) {
    EXPECT_FALSE(decodeValue<Win>("4294967296").has_value());
  }

  EXPECT_EQ(decodeErr<std::int32_t>("1.5"), "1.5 is not an integer");
  EXPECT_EQ(decodeErr<std::uint32_t>("\"5\""), "want u32, got a string");
  EXPECT_EQ(decodeErr<bool>("1"), "want bool, got a number");
  // null decodes to the type's zero value instead of failing.
  EXPECT_EQ(decodeOK<std::int32_t>("null"), 0);
}

TEST(CallsCodec, NotExistErrorsKeepTheirKind) {
  ErrorValue missing = Error("open C:\\x.txt: The system cannot find the file specified.", true);
  std::string json = enc(missing);
  EXPECT_EQ(json.rfind("\"\\u0000not exist\\u0000open C:", 0), 0u) << json;
  auto back = decodeOK<ErrorValue>(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->not_exist);
  EXPECT_EQ(back->message, missing->message);

  auto bare = decodeOK<ErrorValue>("\"\\u0000not exist\\u0000\"");
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->not_exist);
  EXPECT_EQ(bare->message, "");

  auto plain = decodeOK<ErrorValue>("\"access denied\"");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->not_exist);
  // An empty string is no error at all, and no error encodes back to an empty string.
  EXPECT_FALSE(decodeOK<ErrorValue>("\"\"").has_value());
  EXPECT_EQ(enc(ErrorValue()), "\"\"");
  EXPECT_EQ(enc(ErrorValue(Error("x"))), "\"x\"");
}

TEST(CallsCodec, SetsHoldOnlyTrueKeys) {
  // Only keys mapped to true enter the set; a key that is not a number, does not fit u32, or maps
  // to a non-boolean fails the whole decode.
  auto s = decodeOK<std::set<std::uint32_t>>(R"({"12": true, "13": false})");
  EXPECT_EQ(s, (std::set<std::uint32_t>{12}));
  EXPECT_EQ(enc(std::set<std::uint32_t>{3, 12}), R"({"3":true,"12":true})");
  EXPECT_FALSE(decodeValue<std::set<std::uint32_t>>(R"({"x": true})").has_value());
  EXPECT_FALSE(decodeValue<std::set<std::uint32_t>>(R"({"4294967296": true})").has_value());
  EXPECT_FALSE(decodeValue<std::set<std::uint32_t>>(R"({"1": 1})").has_value());
  EXPECT_EQ(zeroValue<std::set<std::uint32_t>>(), "null");

  auto d = decodeOK<std::map<std::int32_t, std::string>>(R"({"-3": "a", "40001": "b"})");
  EXPECT_EQ(d.at(-3), "a");
  EXPECT_EQ(d.at(40001), "b");
  // Integer keys are written as strings in std::map order, so -3 comes before 40001.
  EXPECT_EQ(enc(d), R"({"-3":"a","40001":"b"})");
}

TEST(CallsCodec, RecordsKeepFieldOrderAndMatchKeysWithoutCase) {
  WinInfo w;
  w.h = Win(0x1234);
  w.className = "Afx<x>&";
  w.rect = {1, 2, 3, 4};
  w.parent = Win(7);
  w.style = 0x80000000u;
  // Fields come out in declaration order under capitalised names, with <, > and & escaped, and
  // 0x80000000 written unsigned as 2147483648.
  EXPECT_EQ(enc(w),
            R"({"H":4660,"Class":"Afx\u003cx\u003e\u0026","Title":"","Rect":{"L":1,"T":2,"R":3,"B":4},)"
            R"("Visible":false,"Enabled":false,"Parent":7,"Owner":0,"ID":0,"Style":2147483648,"PID":0,)"
            R"("Text":"","TextOK":false})");

  // Keys match regardless of case, the unknown Extra key is skipped, and null leaves Title at its
  // default.
  auto back = decodeOK<WinInfo>(R"({"h": 5, "CLASS": "Edit", "rect": {"l": -3}, "Title": null, "Extra": [1,2]})");
  EXPECT_EQ(back.h, Win(5));
  EXPECT_EQ(back.className, "Edit");
  EXPECT_EQ(back.rect.l, -3);
  EXPECT_EQ(back.title, "");

  // Errors inside nested records are prefixed with each field name on the way down.
  EXPECT_EQ(decodeErr<WinInfo>(R"({"Rect": {"L": "x"}})"), "Rect: L: want int, got a string");
  EXPECT_EQ(decodeErr<WinInfo>("[]"), "want WinInfo, got a list");

  auto keys = decodeOK<std::vector<KeybdInput>>(R"([{"Vk":16,"Flags":2},{"vk":65}])");
  ASSERT_EQ(keys.size(), 2u);
  // The absent middle field of the first entry decodes to 0.
  EXPECT_EQ(keys[0], (KeybdInput{16, 0, 2}));
  EXPECT_EQ(keys[1].vk, 65);
  EXPECT_EQ(zeroValue<Rect>(), R"({"L":0,"T":0,"R":0,"B":0})");
  EXPECT_EQ(zeroValue<Glyphs>(), R"({"Pad":0,"Images":null,"Kerning":null})");
}

TEST(CallsCodec, TextsAreEscapedAndMadeValid) {
  EXPECT_EQ(enc(std::string("a<b>&c")), R"("a\u003cb\u003e\u0026c")");
  // The invalid byte 0xFF is replaced with U+FFFD, written as EF BF BD in UTF-8.
  EXPECT_EQ(enc(std::string("x\xff y")), "\"x\xEF\xBF\xBD y\"");
  EXPECT_EQ(decodeOK<std::string>(R"("\u00e1")"), "\xC3\xA1");
}

TEST(CallsCodec, BytesAreBase64AndNullWhenAbsent) {
  // An absent Bytes encodes as null and a present empty one as "", so the two stay apart after a
  // round trip.
  EXPECT_EQ(enc(Bytes()), "null");
  EXPECT_EQ(enc(Bytes("")), "\"\"");
  EXPECT_EQ(enc(Bytes("hi!")), "\"aGkh\"");
  EXPECT_EQ(decodeOK<Bytes>("\"aGkh\"").value(), "hi!");
  EXPECT_FALSE(decodeOK<Bytes>("null").present());
  // "aGk" lacks its padding and is refused.
  EXPECT_FALSE(decodeValue<Bytes>("\"aGk\"").has_value());
}

TEST(CallsCodec, TimesInRFC3339) {
  Time t;
  t.unixSeconds = 1735689600;  // 2025-01-01T00:00:00Z
  EXPECT_EQ(enc(t), "\"2025-01-01T00:00:00Z\"");
  // Half a second prints as .5 with trailing zeros dropped, and a 3600-second offset shows the
  // local wall time 01:00 with +01:00.
  t.nanos = 500000000;
  t.offsetSeconds = 3600;
  EXPECT_EQ(enc(t), "\"2025-01-01T01:00:00.5+01:00\"");
  auto back = decodeOK<Time>("\"2025-01-01T01:00:00.5+01:00\"");
  EXPECT_EQ(back, t);
  EXPECT_EQ(enc(Time()), "\"0001-01-01T00:00:00Z\"");
  EXPECT_EQ(zeroValue<Time>(), enc(Time()));
  EXPECT_FALSE(decodeValue<Time>("\"2025-13-01T00:00:00Z\"").has_value());
  EXPECT_FALSE(decodeValue<Time>("\"2025-01-01 00:00:00\"").has_value());
}

TEST(CallsCodec, ImagesTravelAsPNG) {
  // Null and "" are no image.
  EXPECT_TRUE(decodeOK<Image>("null").empty());
  EXPECT_TRUE(decodeOK<Image>("\"\"").empty());
  EXPECT_EQ(enc(Image()), "null");

  // Grey scale arrives as RGBA of the same size.
  std::string grey = greyPNG(5, 3);
  Image im = decodeOK<Image>("\"" + base64Encode(grey) + "\"");
  ASSERT_EQ(im.width, 5);
  ASSERT_EQ(im.height, 3);
  ASSERT_EQ(im.pix.size(), 5u * 3 * 4);
  // Pixel (4, 2) in a 5-wide picture sits at (2 * 5 + 4) * 4 = 56; its grey value (160 + 14) &
  // 0xFF = 174 is copied to red and green, and alpha is 255.
  size_t p = (2 * 5 + 4) * 4;  // x 4, y 2
  EXPECT_EQ(im.pix[p], (4 * 40 + 2 * 7) & 0xFF);
  EXPECT_EQ(im.pix[p + 1], im.pix[p]);
  EXPECT_EQ(im.pix[p + 3], 255);

  // Both writers give files that read back to the same pixels.
  Image src = Image::blank(17, 9);
  for (size_t i = 0; i < src.pix.size(); ++i) src.pix[i] = static_cast<std::uint8_t>(i * 31);
  // The i * 31 fill gives neighbouring bytes different values, so a channel or row mix-up in
  // either writer shows as a mismatch.
  for (auto writer : {encodePNGZlib, encodePNGStb}) {
    auto png = writer(src);
    ASSERT_TRUE(png.has_value());
    auto read = decodePNG(*png);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->pix, src.pix);
  }
  auto json = enc(src);
  EXPECT_EQ(decodeOK<Image>(json).pix, src.pix);

  EXPECT_NE(decodeErr<Image>("\"" + base64Encode("GIF89a....") + "\"").find("png:"), std::string::npos);
  // Dropping 20 bytes removes the 12-byte IEND chunk, the IDAT CRC and the last 4 bytes of
  // compressed data.
  std::string cut = grey.substr(0, grey.size() - 20);
  EXPECT_NE(decodeErr<Image>("\"" + base64Encode(cut) + "\"").find("png:"), std::string::npos);
  // A header claiming an enormous picture is refused before any pixel is made.
  std::string huge = greyPNG(1, 1);
  // Offset 16 lies past the 8-byte signature and the IHDR length and type, so these 8 bytes are
  // width and height, each set to 65536; RGBA at that size would need 16 GiB.
  huge.replace(16, 8, std::string("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
  EXPECT_FALSE(decodePNG(huge).has_value());

  Image bad;
  bad.width = 2;
  bad.height = 2;  // no pixels
  // A 2x2 picture needs 16 pixel bytes; with none, encoding fails instead of writing a file.
  EXPECT_FALSE(encodeValue(bad).has_value());
}

TEST(CallsCodec, GlyphsForm) {
  Glyphs g;
  g.pad = 2;
  g.images[65] = Image::blank(1, 1);
  g.kerning.push_back({65, 86, -1});
  std::string json = enc(g);
  EXPECT_EQ(json.rfind(R"({"Pad":2,"Images":{"65":")", 0), 0u) << json;
  EXPECT_NE(json.find(R"("Kerning":[{"A":65,"B":86,"K":-1}])"), std::string::npos);
  auto back = decodeOK<Glyphs>(json);
  EXPECT_EQ(back.pad, 2);
  ASSERT_EQ(back.images.count(65), 1u);
  EXPECT_EQ(back.images[65].width, 1);
  EXPECT_EQ(back.kerning, g.kerning);
  auto noKerning = decodeOK<Glyphs>(R"({"Pad":1,"Images":{},"Kerning":null})");
  EXPECT_TRUE(noKerning.kerning.empty());
  // "AAAA" is base64 for three zero bytes, which is not a PNG; the error carries the path Images:
  // 66: before the png: cause.
  EXPECT_NE(decodeErr<Glyphs>(R"({"Images":{"66":"AAAA"}})").find("Images: 66: png:"), std::string::npos);
}

}  // namespace
}  // namespace orvik
