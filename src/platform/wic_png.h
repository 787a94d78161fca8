// PNG through the Windows Imaging Component: only a candidate writer, timed
// against ours by tools/png_timing. The caller's thread must have COM.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace orvik::platform {

// 8-bit RGBA rows without padding to a PNG file. Host: an error.
Result<std::string> encodePNGWIC(std::int32_t width, std::int32_t height, const std::uint8_t* rgba);

}  // namespace orvik::platform
