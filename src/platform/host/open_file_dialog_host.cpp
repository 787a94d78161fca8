/*
 * The file dialog never returns a choice, and info boxes go to the log.
 */
#include "base/log.h"
#include "platform/open_file_dialog.h"

namespace orvik::platform {

std::optional<std::string> openFileDialog(const OpenFileRequest&) { return std::nullopt; }

void infoBox(const std::string& text) { log::logf("message: %s", text); }

}  // namespace orvik::platform
