// Windows paths as text: the agent compares and builds paths itself instead
// of asking the file system, so that the policy's answers do not depend on
// what exists. "\" and "/" both separate; results use "\".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvik::winpath {

// Length of the volume at the start: "C:" gives 2, "\\server\share" its full
// length, "\\?\C:" and "\\.\pipe" the prefix with their first element;
// otherwise 0.
size_t volumeLength(std::string_view p);
// The shortest equivalent form: separators as "\", no doubled or trailing
// separators, "." and ".." elements resolved (".." above a root stays at the
// root); "" gives ".". The volume is kept as written.
std::string clean(std::string_view p);
// Joins the non-empty parts with "\" and cleans the result. A part after a
// drive without a separator ("C:") stays relative to that drive.
std::string join(std::string_view a, std::string_view b);
std::string join(const std::vector<std::string>& parts);
// Everything but the last element, cleaned; the volume stays.
std::string folder(std::string_view p);
// The part after the last "\" or "/".
std::string baseName(std::string_view p);
// Extension of the base name including its ".", or "".
std::string extension(std::string_view p);
// A full path: a drive with a root ("C:\x") or a UNC or device path.
bool isAbs(std::string_view p);
// Absolute and already clean: no ".", "..", doubled or trailing separators,
// no forward slashes.
bool cleanAbs(std::string_view p);
// Names equal as Windows compares them without regard to case: each UTF-16
// unit in upper case on its own (no folding that the file system does not
// do: the Kelvin, Ohm and Angstrom signs are letters of their own).
bool sameName(std::string_view a, std::string_view b);
// Equal after cleaning, without regard to case as sameName.
bool same(std::string_view a, std::string_view b);
// The path lies in one of the folders: it equals a folder or begins with the
// folder followed by "\", both cleaned and without regard to case as sameName. A path
// that holds ".." anywhere never lies in a folder, even when it would clean
// to one, and neither does an empty path or one that names a device.
bool under(std::string_view path, const std::vector<std::string>& folders);
bool under(std::string_view path, std::string_view folder);
// Some element after the volume names a device ("CON", "nul.txt",
// "COM1", ...), which Windows opens instead of a file.
bool hasDeviceName(std::string_view p);
// A drive root such as "C:\".
bool isDriveRoot(std::string_view p);

}  // namespace orvik::winpath
