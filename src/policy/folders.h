// The folders the chosen program's files live in, and the file facts the
// folder rules rest on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/automation.h"
#include "platform/clock.h"
#include "platform/file_search.h"

namespace orvik::policy {

// What the folder rules ask of this computer. The defaults ask Windows;
// tests replace each part.
struct FolderSeams {
  using Factory = std::function<Result<platform::AutoRef>(const std::string& progId)>;
  platform::FileSearch* files = &platform::systemFiles();
  std::function<std::optional<std::string>(std::string_view)> env;
  platform::Clock* clock = &platform::systemClock();
  Factory createObject;
  FolderSeams();
};

// The values of SystemRoot, windir, ProgramFiles, ProgramFiles(x86) and
// ProgramW6432, in this order, each when set.
std::vector<std::string> systemFolders(const FolderSeams& seams);
// The folders where programs look for settings and start-up files that
// run code (the saved program choice, a spreadsheet program's XLSTART, the
// Start Menu's Startup): the user's application data, roaming, local and
// LocalLow, and the machine's ProgramData, each when set.
std::vector<std::string> appDataFolders(const FolderSeams& seams);
// The value of the first line "key = value" of a settings file, without
// regard to the key's case and to sections, trimmed and without surrounding
// double quotes; "" when the file or the key is missing. Files that are not
// UTF-8 are read as Windows-1250.
std::string iniValue(const std::string& file, std::string_view key, const FolderSeams& seams);
// A PDF the program has just saved for the user: a plain file (not a link,
// folder, device or pipe) in the user profile's Desktop, Documents or
// OneDrive folder, changed less than 2 minutes ago.
bool freshPDF(std::string_view path, const FolderSeams& seams);
// The rows of a query on a Jet database, each as the plain texts of its
// fields (null gives ""); at most 10000 rows; any failure before the rows
// gives none. Needs COM on the calling thread.
std::vector<std::vector<std::string>> jetRows(const std::string& file, const std::string& query,
                                              const FolderSeams& seams);
// Omega's company data folders as its own database lists them; a company
// kept in a drive's root is only the root joined with its file.
std::vector<std::string> omegaFolders(const std::string& exe, const FolderSeams& seams);
// Where a path leads: its final path (links resolved) when it exists; for a
// path that does not exist yet, the final path of its deepest existing
// ancestor joined with the missing rest, so that a new file under a linked
// folder is judged where it would be made. Any error but "not found" is the
// answer.
Result<std::string> finalForm(std::string_view path, platform::FileSearch& files);
// The folders as written, as resolved, and in the UNC form of a mapped drive.
std::vector<std::string> folderForms(const std::vector<std::string>& folders, platform::FileSearch& files);
// The path lies in one of the folders by its text and by its final form too,
// compared with every form of the folders. A path whose final form cannot
// be learnt does not lie in them.
bool resolvedUnder(std::string_view path, const std::vector<std::string>& folders, platform::FileSearch& files);
// A final path (links already resolved) lies in one of the folders as
// written or as resolved.
bool finalUnder(std::string_view finalPath, const std::vector<std::string>& folders, platform::FileSearch& files);

}  // namespace orvik::policy
