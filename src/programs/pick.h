// The user picks the program in the Windows open-file dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/open_file_dialog.h"

namespace orvik::programs {

struct PickTexts {
  std::string title, notProgram;
};
// The dialog's texts in "cs", "en", or (any other code) Slovak.
PickTexts pickTexts(const std::string& lang);
// The dialog as it is shown: title by language, one selected filter of the
// program executables, 1024 units of path, OFN_EXPLORER | OFN_FILEMUSTEXIST |
// OFN_PATHMUSTEXIST.
platform::OpenFileRequest pickRequest(const std::string& lang);

struct PickSeams {
  std::string lang;  // empty: the user's language, as start-up chooses it
  std::function<std::optional<std::string>(const platform::OpenFileRequest&)> dialog;
  std::function<void(const std::string&)> message;
  std::function<std::string(const std::string&)> uncPath;
  PickSeams();
};

// The path the user picked, or "" when cancelled or not a program (then the
// user is told which files to choose).
std::string pickProgram(const PickSeams& seams = PickSeams());

}  // namespace orvik::programs
