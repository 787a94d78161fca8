// The Windows open-file dialog and the information box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::platform {

struct OpenFileRequest {
  std::string title;
  std::string filterName;     // the one filter entry's description
  std::string filterPattern;  // its patterns, separated by ";"
  std::uint32_t flags = 0;    // OFN_* flags
  std::size_t room = 1024;    // the path buffer, in UTF-16 units
};

// Shows the dialog with no owner window, the one filter selected; nullopt
// when the user cancels (or the dialog cannot be shown). Blocks the calling
// task until the user answers. Host: always nullopt.
std::optional<std::string> openFileDialog(const OpenFileRequest& request);

// A message box with the text, the caption "Orvik", the information icon and
// no owner; returns when the user closes it. Host: writes to the log.
void infoBox(const std::string& text);

}  // namespace orvik::platform
