// UTF-8 <-> UTF-16 at the Windows API boundary.
#pragma once

#include <string>
#include <string_view>

namespace orvik::platform {

std::string toUtf8(std::wstring_view w);
// A text that holds a NUL throws std::invalid_argument with kNulInText: no
// Windows call may act on the part before the NUL (an operation of the call
// table answers the throw as an error).
std::wstring toWide(std::string_view s);
inline constexpr const char* kNulInText = "a text for Windows holds a NUL character";
// The text of a Win32 error code, without its trailing line end.
std::string errorText(unsigned long code);

}  // namespace orvik::platform
