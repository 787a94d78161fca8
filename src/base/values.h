// The value types that cross the wire as call arguments and results, and the
// way a record names its fields for the JSON encoding.
//
// A record is a plain struct with a static `fields()` that lists its members
// in wire order, each with its JSON key:
//
//   struct Rect {
//     std::int32_t l = 0, t = 0, r = 0, b = 0;
//     static constexpr auto fields() {
//       return std::tuple{field("L", &Rect::l), field("T", &Rect::t),
//                         field("R", &Rect::r), field("B", &Rect::b)};
//     }
//   };
//
// Every member type must itself be encodable (see calls/codec.h). An optional
// `static constexpr const char* kRecord = "Rect";` names the record in
// decoding errors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/pixel_buffer.h"
#include "base/result.h"

namespace orvik {

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member};
}

// "word": an unsigned integer the width of a pointer (32 bits in the shipped
// build), for message parameters and results.
using Word = std::uintptr_t;

// A window handle as the server sees it: a word. Parameters of this type are
// the ones the policy guard checks.
struct Win {
  Word h = 0;

  constexpr Win() = default;
  constexpr explicit Win(Word value) : h(value) {}
  constexpr explicit operator bool() const { return h != 0; }
  friend constexpr bool operator==(Win a, Win b) { return a.h == b.h; }
  friend constexpr bool operator!=(Win a, Win b) { return a.h != b.h; }
};

// A byte list; absent (null on the wire) differs from empty ("").
struct Bytes {
  std::optional<std::string> data;

  Bytes() = default;
  Bytes(std::string d) : data(std::move(d)) {}  // NOLINT: a present byte list
  bool present() const { return data.has_value(); }
  const std::string& value() const {
    static const std::string none;
    return data ? *data : none;
  }
};

// A picture in 8-bit RGBA with straight alpha, rows top to bottom, no
// padding. A picture without pixels is "no image" (null on the wire).
struct Image {
  std::int32_t width = 0, height = 0;
  PixelBytes pix;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
  static Image blank(std::int32_t w, std::int32_t h) {
    Image im;
    im.width = w;
    im.height = h;
    im.pix.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    return im;
  }
};

// An error result: nothing, or a text that may be of the "does not exist"
// kind (Error::not_exist).
using ErrorValue = std::optional<Error>;

// A point in time with the zone offset it was taken in. The default is the
// zero time (year 1, UTC), which is what a record's unset time reads.
struct Time {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t unixSeconds = kZeroUnix;
  std::int32_t nanos = 0;        // 0 to 999999999
  std::int32_t offsetSeconds = 0;  // east of UTC

  bool isZero() const { return unixSeconds == kZeroUnix && nanos == 0; }
  friend bool operator==(const Time&, const Time&) = default;
};

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  static constexpr const char* kRecord = "colour";
  static constexpr auto fields() {
    return std::tuple{field("R", &Colour::r), field("G", &Colour::g), field("B", &Colour::b),
                      field("A", &Colour::a)};
  }
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A rectangle in screen pixels, right and bottom exclusive.
struct Rect {
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  std::int32_t w() const { return r - l; }
  std::int32_t h() const { return b - t; }
  static constexpr const char* kRecord = "Rect";
  static constexpr auto fields() {
    return std::tuple{field("L", &Rect::l), field("T", &Rect::t), field("R", &Rect::r), field("B", &Rect::b)};
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The facts of one window. `text` is filled only by the list reads and the
// focus chain; `textOK` tells whether it was read completely.
struct WinInfo {
  Win h;
  std::string className;
  std::string title;
  Rect rect;
  bool visible = false;
  bool enabled = false;
  Win parent;
  Win owner;
  std::int32_t id = 0;
  std::uint32_t style = 0;
  std::uint32_t pid = 0;
  std::string text;
  bool textOK = false;

  static constexpr const char* kRecord = "WinInfo";
  static constexpr auto fields() {
    return std::tuple{field("H", &WinInfo::h),
                      field("Class", &WinInfo::className),
                      field("Title", &WinInfo::title),
                      field("Rect", &WinInfo::rect),
                      field("Visible", &WinInfo::visible),
                      field("Enabled", &WinInfo::enabled),
                      field("Parent", &WinInfo::parent),
                      field("Owner", &WinInfo::owner),
                      field("ID", &WinInfo::id),
                      field("Style", &WinInfo::style),
                      field("PID", &WinInfo::pid),
                      field("Text", &WinInfo::text),
                      field("TextOK", &WinInfo::textOK)};
  }
};

// One keyboard event as the server gives it (the fields of KEYBDINPUT).
struct KeybdInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;

  static constexpr const char* kRecord = "KeybdInput";
  static constexpr auto fields() {
    return std::tuple{field("Vk", &KeybdInput::vk), field("Scan", &KeybdInput::scan),
                      field("Flags", &KeybdInput::flags)};
  }
  friend bool operator==(const KeybdInput&, const KeybdInput&) = default;
};

// How far the second character moves when it follows the first.
struct KernPair {
  std::int32_t a = 0, b = 0, k = 0;
  static constexpr const char* kRecord = "KernPair";
  static constexpr auto fields() {
    return std::tuple{field("A", &KernPair::a), field("B", &KernPair::b), field("K", &KernPair::k)};
  }
  friend bool operator==(const KernPair&, const KernPair&) = default;
};

// One font's glyph pictures, keyed by code point, and its kerning.
struct Glyphs {
  std::int32_t pad = 0;
  std::map<std::int32_t, Image> images;
  std::vector<KernPair> kerning;

  static constexpr const char* kRecord = "Glyphs";
  static constexpr auto fields() {
    return std::tuple{field("Pad", &Glyphs::pad), field("Images", &Glyphs::images),
                      field("Kerning", &Glyphs::kerning)};
  }
};

}  // namespace orvik
