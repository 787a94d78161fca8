#include "calls/png.h"

#include <zlib.h>

#include <cstring>
#include <memory>

#include "base/format.h"

// The one place the stb implementations are compiled. Only PNG is read, so a
// JPEG or GIF sent as a "PNG" fails like any other bad file.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace orvik {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Status checkImage(const Image& im) {
  if (im.width <= 0 || im.height <= 0) return fail(fmt("png: invalid image size %dx%d", im.width, im.height));
  if (static_cast<std::int64_t>(im.width) * im.height > kMaxPNGPixels)
    return fail(fmt("png: image too large: %dx%d", im.width, im.height));
  if (im.pix.size() != static_cast<size_t>(im.width) * static_cast<size_t>(im.height) * 4)
    return fail(fmt("png: %d bytes of pixels for %dx%d", im.pix.size(), im.width, im.height));
  return {};
}

void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void chunk(std::string& out, const char type[4], const unsigned char* data, size_t n) {
  put32(out, static_cast<std::uint32_t>(n));
  size_t start = out.size();
  out.append(type, 4);
  if (n) out.append(reinterpret_cast<const char*>(data), n);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(n + 4));
  put32(out, static_cast<std::uint32_t>(crc));
}

struct DeflateStream {
  z_stream zs{};
  bool live = false;
  ~DeflateStream() {
    if (live) deflateEnd(&zs);
  }
};

struct StbPixels {
  stbi_uc* p = nullptr;
  ~StbPixels() { stbi_image_free(p); }
};

}  // namespace

Result<Image> decodePNG(std::string_view file) {
  if (file.size() < sizeof(kSignature) || std::memcmp(file.data(), kSignature, sizeof(kSignature)) != 0)
    return fail("png: not a PNG file");
  if (file.size() > static_cast<size_t>(INT32_MAX)) return fail("png: file too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(file.data());
  int len = static_cast<int>(file.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) return fail(fmt("png: %s", stbi_failure_reason()));
  if (w <= 0 || h <= 0 || static_cast<std::int64_t>(w) * h > kMaxPNGPixels)
    return fail(fmt("png: image too large: %dx%d", w, h));
  StbPixels px;
  px.p = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!px.p) return fail(fmt("png: %s", stbi_failure_reason()));
  Image im;
  im.width = w;
  im.height = h;
  im.pix.assign(px.p, px.p + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  return im;
}

Result<std::string> encodePNG(const Image& im) { return encodePNGZlib(im); }

Result<std::string> encodePNGZlib(const Image& im) {
  if (auto st = checkImage(im); !st) return st.error();
  const size_t stride = static_cast<size_t>(im.width) * 4;
  std::string out;
  out.append(reinterpret_cast<const char*>(kSignature), sizeof(kSignature));
  unsigned char ihdr[13];
  auto be = [](unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  };
  be(ihdr, static_cast<std::uint32_t>(im.width));
  be(ihdr + 4, static_cast<std::uint32_t>(im.height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 6;   // RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  chunk(out, "IHDR", ihdr, sizeof(ihdr));

  DeflateStream d;
  if (deflateInit(&d.zs, Z_BEST_SPEED) != Z_OK) return fail("png: zlib could not start");
  d.live = true;
  // Rows go in one at a time, each behind its filter byte (0: none), so the
  // picture is never copied whole. The compressed data goes through a small
  // buffer straight into the IDAT chunk of the answer, whose room for the
  // worst case is reserved up front: reserved memory costs nothing until it
  // is written, while growing the answer step by step would copy it again
  // and again into new memory, and new pages cost more than the compression
  // itself in some builds (under Wine about 20 ms for a 1920x1080 screen).
  const uLong raw = static_cast<uLong>((stride + 1) * static_cast<size_t>(im.height));
  out.reserve(out.size() + 12 + deflateBound(&d.zs, raw) + 12);
  const size_t idatAt = out.size();
  put32(out, 0);  // the length, once known
  out.append("IDAT", 4);
  unsigned char buf[64 * 1024];
  auto pump = [&](const Bytef* in, size_t n, int flush) -> bool {
    d.zs.next_in = const_cast<Bytef*>(in);
    d.zs.avail_in = static_cast<uInt>(n);
    do {
      d.zs.next_out = buf;
      d.zs.avail_out = sizeof buf;
      int rc = deflate(&d.zs, flush);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      if (rc == Z_BUF_ERROR && flush == Z_FINISH) return false;
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - d.zs.avail_out);
      if (rc == Z_STREAM_END) return true;
    } while (d.zs.avail_out == 0 || (flush == Z_FINISH));
    return d.zs.avail_in == 0;
  };
  unsigned char none = 0;
  for (std::int32_t y = 0; y < im.height; ++y) {
    if (!pump(&none, 1, Z_NO_FLUSH) || !pump(im.pix.data() + stride * static_cast<size_t>(y), stride, Z_NO_FLUSH))
      return fail("png: zlib failed");
  }
  if (!pump(nullptr, 0, Z_FINISH)) return fail("png: zlib failed");
  const size_t idatLength = out.size() - idatAt - 8;
  for (int i = 0; i < 4; ++i) out[idatAt + i] = static_cast<char>(idatLength >> (24 - 8 * i));
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + idatAt + 4), static_cast<uInt>(idatLength + 4));
  put32(out, static_cast<std::uint32_t>(crc));
  chunk(out, "IEND", nullptr, 0);
  return out;
}

Result<std::string> encodePNGStb(const Image& im) {
  if (auto st = checkImage(im); !st) return st.error();
  // stb keeps its level in a global; results are only written on the
  // executor's thread and in the benchmark.
  stbi_write_png_compression_level = 1;
  int len = 0;
  unsigned char* png = stbi_write_png_to_mem(im.pix.data(), im.width * 4, im.width, im.height, 4, &len);
  if (!png) return fail("png: stb could not write the picture");
  std::string out(reinterpret_cast<const char*>(png), static_cast<size_t>(len));
  STBIW_FREE(png);
  return out;
}

}  // namespace orvik
