/*
 * Gathers the folders and file facts the guard's path rules rest on. These are system and app-data
 * folders from environment variables, values from settings files, the final forms of paths through
 * links, a test for a recently saved PDF, and the company folders a program's Jet database lists.
 * Environment, files, clock and automation objects are all reached through FolderSeams. By default
 * that reads the real environment and creates real automation objects. resolvedUnder pairs a test
 * on the written path with one on its final form, checked against folderForms, so a path passes
 * only when both lie under an allowed folder.
 */
#include "policy/folders.h"

#include <cctype>

#include "platform/env.h"
#include "text/cp1250.h"
#include "text/name_case.h"
#include "text/winpath.h"
#include "base/ascii.h"

namespace orvik::policy {
namespace {

// That is 120 seconds in nanoseconds. freshPDF compares it against the file's age in both
// directions.
constexpr std::int64_t kFreshNs = 120LL * 1000 * 1000 * 1000;  // 2 minutes
constexpr size_t kMaxRows = 10000;

// An unset variable and an empty one both give "", as does a missing env seam.
std::string getenv(const FolderSeams& seams, const char* name) {
  return seams.env ? seams.env(name).value_or("") : "";
}

}  // namespace

FolderSeams::FolderSeams()
    : env([](std::string_view name) { return platform::getEnv(name); }), createObject(platform::createAutoObject) {}

// Unset or empty variables are skipped, so the list may be shorter than five or empty.
std::vector<std::string> systemFolders(const FolderSeams& seams) {
  std::vector<std::string> out;
  for (const char* name : {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    auto v = seams.env ? seams.env(name) : std::nullopt;
    if (v && !v->empty()) out.push_back(*v);
  }
  return out;
}

std::vector<std::string> appDataFolders(const FolderSeams& seams) {
  std::vector<std::string> out;
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "ProgramData", "ALLUSERSPROFILE"}) {
    std::string v = getenv(seams, name);
    if (!v.empty()) out.push_back(v);
  }
  // LocalLow has no variable of its own: it sits beside Local and Roaming.
  if (std::string profile = getenv(seams, "USERPROFILE"); !profile.empty())
    out.push_back(winpath::join(profile, "AppData"));
  if (std::string local = getenv(seams, "LOCALAPPDATA"); !local.empty())
    out.push_back(winpath::join(winpath::folder(local), "LocalLow"));
  return out;
}

// Section headers are ignored: the first line in any section whose key matches, ignoring case,
// wins. For example, Server = "SRV1" gives SRV1, and a value made only of quotes gives "".
std::string iniValue(const std::string& file, std::string_view key, const FolderSeams& seams) {
  auto data = seams.files->read(file);
  if (!data) return "";
  std::string content = std::move(*data);
  // This drops a leading three-byte UTF-8 byte-order mark, so it is not part of the first key.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  // The programs write their settings in the system's code page.
  if (!text::validUtf8(content)) content = text::decodeCp1250(content);
  size_t start = 0;
  // Lines are split on '\n' only. Trimming then removes a trailing '\r', so CRLF files work too.
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    std::string line = trimAsciiSpace(std::string_view(content).substr(start, end == std::string::npos ? end : end - start));
    size_t eq = line.find('=');
    if (eq != std::string::npos && text::equalFold(trimAsciiSpace(line.substr(0, eq)), key)) {
      std::string value = trimAsciiSpace(line.substr(eq + 1));
      size_t b = value.find_first_not_of('"');
      if (b == std::string::npos) return "";
      return value.substr(b, value.find_last_not_of('"') - b + 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// The walk climbs until some ancestor resolves, then adds the missing tail back. For example,
// "C:\a\new\f.txt" with only "C:\a" present, resolving to "D:\x", gives "D:\x\new\f.txt". Any
// error other than not-existing is returned at once, and so is reaching the root.
Result<std::string> finalForm(std::string_view path, platform::FileSearch& files) {
  std::string here = winpath::clean(path);
  std::vector<std::string> rest;  // the missing elements, last first
  for (;;) {
    auto final = files.finalPath(here);
    if (final) {
      std::vector<std::string> parts{*final};
      parts.insert(parts.end(), rest.rbegin(), rest.rend());
      return winpath::join(parts);
    }
    if (!final.error().not_exist) return final.error();
    std::string up = winpath::folder(here);
    if (up == here || up.empty() || up == ".") return final.error();
    rest.push_back(winpath::baseName(here));
    here = std::move(up);
  }
}

// Each folder is kept as written, plus its resolved form and its UNC form when those differ. A
// folder that cannot be resolved stays in its written form only.
std::vector<std::string> folderForms(const std::vector<std::string>& folders, platform::FileSearch& files) {
  std::vector<std::string> forms = folders;
  for (const auto& f : folders) {
    if (auto ff = files.finalPath(f)) forms.push_back(*ff);
    std::string unc = files.uncPath(f);
    if (unc != f) forms.push_back(unc);
  }
  return forms;
}

// An unresolvable path fails. Both the written path and its final form must pass.
bool resolvedUnder(std::string_view path, const std::vector<std::string>& folders, platform::FileSearch& files) {
  if (!winpath::under(path, folders)) return false;
  auto final = finalForm(path, files);
  if (!final) return false;
  return winpath::under(*final, folderForms(folders, files));
}

// No resolving is done here, because the path is already final. Only the folder side is widened.
bool finalUnder(std::string_view finalPath, const std::vector<std::string>& folders, platform::FileSearch& files) {
  return winpath::under(finalPath, folderForms(folders, files));
}

bool freshPDF(std::string_view path, const FolderSeams& seams) {
  std::string profile = getenv(seams, "USERPROFILE");
  if (profile.empty()) return false;
  if (!text::equalFold(winpath::extension(path), ".pdf")) return false;
  std::vector<std::string> places;
  for (const char* f : {"Desktop", "Documents", "OneDrive"}) places.push_back(winpath::join(profile, f));
  std::string folder = winpath::folder(path);
  // The PDF's folder must lie under the profile's Desktop, Documents or OneDrive, as
  // winpath::under judges it.
  if (!winpath::under(folder, places)) return false;
  auto facts = seams.files->stat(std::string(path));
  if (!facts || !facts->regular) return false;
  std::int64_t age = seams.clock->nowNs() - facts->modifiedNs;
  // A change time ahead of the clock does not keep a file fresh for ever.
  if (age >= kFreshNs || age <= -kFreshNs) return false;
  // Through a link in those folders the file could be one from anywhere.
  return resolvedUnder(path, places, *seams.files);
}

// Any failure before the first row gives an empty result, and a failure midway keeps the rows read
// so far. Once Open succeeds, the Closer calls Close on every return.
std::vector<std::vector<std::string>> jetRows(const std::string& file, const std::string& query,
                                              const FolderSeams& seams) {
  using platform::AutoRef;
  using platform::AutoValue;
  std::vector<std::vector<std::string>> rows;
  if (!seams.createObject) return rows;
  auto conn = seams.createObject("ADODB.Connection");
  if (!conn || !*conn) return rows;
  if (!(*conn)->call("Open", {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";Mode=Read;"})) return rows;
  // Closed on every way out once open; the references go with their owners.
  struct Closer {
    AutoRef c;
    ~Closer() { (void)c->call("Close"); }
  } closer{*conn};
  auto rs = (*conn)->call("Execute", {query});
  if (!rs || rs->kind != AutoValue::Kind::object) return rows;
  auto fields = rs->object->get("Fields");
  if (!fields || fields->kind != AutoValue::Kind::object) return rows;
  auto count = fields->object->get("Count");
  if (!count || count->kind != AutoValue::Kind::integer || count->integer < 0) return rows;
  // At most kMaxRows rows are read, so a large table cannot grow the result without bound.
  while (rows.size() < kMaxRows) {
    auto eof = rs->object->get("EOF");
    if (!eof || eof->kind != AutoValue::Kind::boolean || eof->boolean) break;
    std::vector<std::string> row;
    bool ok = true;
    for (std::int64_t i = 0; i < count->integer && ok; ++i) {
      auto field = fields->object->get("Item", {i});
      if (!field || field->kind != AutoValue::Kind::object) {
        ok = false;
        break;
      }
      auto value = field->object->get("Value");
      if (!value) {
        ok = false;
        break;
      }
      // A field whose value is an object is stored as an empty string.
      row.push_back(value->kind == AutoValue::Kind::object ? "" : value->text);
    }
    if (!ok) break;
    rows.push_back(std::move(row));
    if (!rs->object->call("MoveNext")) break;
  }
  return rows;
}

// Each row gives a folder and a file name, and rows missing either are skipped. A relative folder
// is joined to the exe's folder. For example, with exe "C:\P\x.exe", the row ("Firmy\A", "a.dat")
// gives "C:\P\Firmy\A", while ("D:\", "a.dat") gives the file "D:\a.dat" itself.
std::vector<std::string> omegaFolders(const std::string& exe, const FolderSeams& seams) {
  std::string programFolder = winpath::folder(exe);
  std::vector<std::string> out;
  for (const auto& row : jetRows(winpath::join(programFolder, "Omega.mdb"),
                                 "SELECT C100_AdresarSuboru, C101_MenoSuboru FROM T002_PripojeneFirmy", seams)) {
    if (row.size() < 2) continue;
    std::string folder = trimAsciiSpace(row[0]), file = trimAsciiSpace(row[1]);
    if (folder.empty() || file.empty()) continue;
    if (!winpath::isAbs(folder)) folder = winpath::join(programFolder, folder);
    folder = winpath::clean(folder);
    // A company kept in a drive's root must not open the whole drive.
    out.push_back(winpath::isDriveRoot(folder) ? winpath::join(folder, file) : folder);
  }
  return out;
}

}  // namespace orvik::policy
