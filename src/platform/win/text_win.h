// UTF-8 <-> UTF-16 at the Windows API boundary.
#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

std::string toUtf8(std::wstring_view w);
std::wstring toWide(std::string_view s);
// The text of a Win32 error code, without its trailing line end.
std::string errorText(unsigned long code);

}  // namespace orvik::platform
