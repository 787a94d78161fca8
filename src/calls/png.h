// PNG files for pictures that cross the wire.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/values.h"

namespace orvik {

// The largest picture read from the server: well above any screen, small
// enough that a forged header cannot make us reserve gigabytes.
inline constexpr std::int64_t kMaxPNGPixels = 64LL * 1024 * 1024;

// Any PNG (grey, palette, 16-bit, with or without alpha) as 8-bit RGBA.
Result<Image> decodePNG(std::string_view file);

// The writer used for results: the faster of the candidates below at their
// fastest setting (see bench/calls_bench.cpp).
Result<std::string> encodePNG(const Image& im);

// Candidate writers, kept for the benchmark.
Result<std::string> encodePNGZlib(const Image& im);  // zlib level 1, no row filter
Result<std::string> encodePNGStb(const Image& im);   // stb_image_write, level 1

}  // namespace orvik
