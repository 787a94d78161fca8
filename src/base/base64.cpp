/*
 * Encodes bytes as padded base64 and decodes it back strictly. Encoding writes straight into the
 * caller's string, turning each three input bytes into four characters and padding a short last
 * group with '='. Decoding first drops CR and LF, then maps each character through a 256-entry
 * reverse table built at compile time. In that table -1 marks bytes outside the alphabet, and
 * padding is accepted only in the final group.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace orvik {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at -1, so only the 64 alphabet characters get a 6-bit value.
constexpr std::array<int8_t, 256> makeReverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = makeReverse();

}  // namespace

void appendBase64(std::string& out, std::string_view in) {
  size_t start = out.size();
  // Room for one four-character group per started three bytes: 5 bytes take (5+2)/3*4 = 8
  // characters.
  out.resize(start + (in.size() + 2) / 3 * 4);
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  char* dst = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(src[i]) << 16) | (uint32_t(src[i + 1]) << 8) | src[i + 2];
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  // One or two bytes remain. For "Ma", v is 0x4D6100 and gives "TWE="; a single byte gives two
  // characters and "==".
  size_t rest = in.size() - i;
  if (rest) {
    uint32_t v = uint32_t(src[i]) << 16;
    if (rest == 2) v |= uint32_t(src[i + 1]) << 8;
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::string base64Encode(std::string_view in) {
  std::string out;
  appendBase64(out, in);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string stripped;
  // Two memchr passes: a set search would cost more than the decoding.
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    stripped.reserve(text.size());
    for (char c : text)
      if (c != '\r' && c != '\n') stripped += c;
    text = stripped;
  }
  if (text.size() % 4) return std::nullopt;
  if (text.empty()) return std::string();
  // Sized for full groups; the resize at the end trims what padding removes, so "TWE=" ends as two
  // bytes.
  std::string out(text.size() / 4 * 3, '\0');
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  char* dst = out.data();
  // Every group but the last has no padding; a character outside the
  // alphabet (its table entry is -1) makes the OR of the four negative.
  for (size_t g = 1; g < text.size() / 4; ++g, src += 4) {
    std::int32_t a = kReverse[src[0]], b = kReverse[src[1]], c = kReverse[src[2]], d = kReverse[src[3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    *dst++ = char(v >> 16);
    *dst++ = char(v >> 8);
    *dst++ = char(v);
  }
  // The last group: padding only there, only in its last two places.
  int pad = 0;
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    unsigned char c = src[k];
    if (c == '=') {
      // A '=' in either of the first two places leaves too few bits for a byte.
      if (k < 2) return std::nullopt;
      ++pad;
      v <<= 6;
      continue;
    }
    // Any character after a '=' refuses the whole text, so "TW=E" fails.
    if (pad) return std::nullopt;
    int8_t d = kReverse[c];
    if (d < 0) return std::nullopt;
    v = (v << 6) | uint32_t(d);
  }
  *dst++ = char(v >> 16);
  // One '=' keeps two bytes of the last group, two keep one.
  if (pad < 2) *dst++ = char((v >> 8) & 0xFF);
  if (pad < 1) *dst++ = char(v & 0xFF);
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace orvik
