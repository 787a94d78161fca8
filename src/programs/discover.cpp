#include "programs/discover.h"

#include <algorithm>
#include <set>

#include "platform/env.h"
#include "platform/session_images.h"
#include "programs/products.h"
#include "text/name_case.h"
#include "text/wildcard.h"
#include "text/winpath.h"

namespace orvik::programs {
namespace {

bool upperContains(const std::string& text, const std::string& word) {
  std::string up = text;
  for (auto& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return up.find(word) != std::string::npos;
}

std::string trimLocation(std::string s) {
  const char* cut = "\" \t";
  size_t b = s.find_first_not_of(cut);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

bool isFile(platform::FileSearch& files, const std::string& path) {
  auto facts = files.stat(path);
  return facts && !facts->dir;
}

// Each program once, by its cleaned path without regard to case.
class FoundList {
 public:
  explicit FoundList(platform::FileSearch& files) : files_(files) {}

  void add(const std::string& candidate) {
    std::string path = files_.uncPath(candidate);
    // Only full paths: a relative one would name a file in whatever folder
    // the agent runs from.
    if (!winpath::isAbs(path) || !isFile(files_, path)) return;
    std::string cleaned = winpath::clean(path);
    if (!seen_.insert(text::lower(cleaned)).second) return;
    paths_.push_back(cleaned);
  }
  std::vector<std::string>& paths() { return paths_; }

 private:
  platform::FileSearch& files_;
  std::set<std::string> seen_;
  std::vector<std::string> paths_;
};

}  // namespace

Computer::Computer()
    : uninstallEntries(platform::uninstallEntries),
      sessionImages(platform::sessionImages),
      env([](std::string_view name) { return platform::getEnv(name); }) {}

const std::vector<std::string>& searchPatterns() {
  static const std::vector<std::string> patterns{
      "C:\\pohoda*\\Pohoda.exe",
      "C:\\Program Files*\\STORMWARE\\POHODA*\\Pohoda.exe",
      "C:\\pamica*\\Pamica.exe",
      "C:\\Program Files*\\STORMWARE\\PAMICA*\\Pamica.exe",
      "C:\\Program Files*\\STORMWARE\\PAMICA*\\StwPam.exe",
      "C:\\Omega*\\Omega.exe",
      "C:\\Program Files*\\KROS\\Omega*\\Omega.exe",
      "C:\\Olymp*\\Olymp.exe",
      "C:\\Program Files*\\KROS\\Olymp*\\Olymp.exe",
      "C:\\Program Files*\\ONIX*\\ONIX.exe",
      "C:\\ONIX*\\ONIX.exe",
  };
  return patterns;
}

const std::vector<std::string>& makerWords() {
  static const std::vector<std::string> words{"STORMWARE", "POHODA", "PAMICA",  "KROS",   "OMEGA",
                                              "OLYMP",     "ONIX",   "MRP-KS", "MRP-K/S"};
  return words;
}

std::vector<std::string> globFold(std::string_view pattern, platform::FileSearch& files) {
  std::string cleaned = winpath::clean(pattern);
  std::vector<std::string> elements;
  for (size_t start = 0;;) {
    size_t sep = cleaned.find('\\', start);
    elements.push_back(cleaned.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  std::vector<std::string> candidates{elements[0] + "\\"};
  for (size_t i = 1; i < elements.size(); ++i) {
    const std::string& element = elements[i];
    std::vector<std::string> next;
    if (!text::hasWildcard(element)) {
      for (const auto& c : candidates) next.push_back(winpath::join(c, element));
    } else {
      std::string want = text::lower(element);
      for (const auto& c : candidates) {
        auto names = files.list(c);
        if (!names) continue;
        for (const auto& name : *names)
          if (text::wildcardMatch(want, text::lower(name))) next.push_back(winpath::join(c, name));
      }
    }
    candidates = std::move(next);
    if (candidates.empty()) break;
  }
  return candidates;
}

std::vector<std::string> mrpTargets(const Computer& computer) {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    std::string base = computer.env ? computer.env(var).value_or("") : "";
    if (!winpath::isAbs(base)) continue;
    for (const char* tail : {"Mrp\\*\\MrpKS\\mrpks.exe", "Mrp\\MrpKS\\mrpks.exe"})
      for (auto& p : globFold(winpath::join(base, tail), *computer.files)) out.push_back(p);
  }
  return out;
}

std::vector<std::string> discover(const Computer& computer) {
  platform::FileSearch& files = *computer.files;
  FoundList found(files);
  for (const auto& pattern : searchPatterns())
    for (const auto& p : globFold(pattern, files)) found.add(p);
  for (const auto& p : mrpTargets(computer)) found.add(p);
  if (computer.uninstallEntries) {
    for (const auto& e : computer.uninstallEntries()) {
      std::string location = trimLocation(e.installLocation);
      if (location.empty()) continue;
      bool known = std::any_of(makerWords().begin(), makerWords().end(),
                               [&](const std::string& w) { return upperContains(e.displayName, w); });
      if (!known) continue;
      for (const auto& exe : programExes()) found.add(winpath::join(location, exe));
    }
  }
  std::vector<std::string> out;
  for (const auto& p : found.paths()) {
    // PAMICA's folder holds its launcher too: list the folder once.
    if (text::equalFold(winpath::baseName(p), "StwPam.exe") &&
        isFile(files, winpath::join(winpath::folder(p), "Pamica.exe")))
      continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool runs(std::string_view path, const Computer& computer) {
  if (!computer.sessionImages) return false;
  auto images = computer.sessionImages();
  if (!images) return false;
  std::string folder = winpath::folder(path);
  for (const auto& image : *images) {
    if (image.empty() || !winpath::same(winpath::folder(image), folder)) continue;
    for (const auto& name : programProcesses())
      if (text::equalFold(winpath::baseName(image), name)) return true;
  }
  return false;
}

// A program outside the data folder, by its text and, once it exists, by
// where it leads.
static bool outsideDataFolder(const std::string& path, const Computer& computer) {
  if (!programPlaceAllowed(path, computer.dataFolder)) return false;
  auto final = computer.files->finalPath(path);
  if (!final) return final.error().not_exist;
  return programPlaceAllowed(*final, computer.dataFolder);
}

std::string chooseProgram(const std::vector<std::string>& found, std::string_view saved, const Computer& computer) {
  if (isFlexiTarget(saved) && std::find(found.begin(), found.end(), saved) != found.end()) return std::string(saved);
  if (!saved.empty() && isProgram(saved)) {
    std::string path = computer.files->uncPath(std::string(saved));
    if (winpath::isAbs(path) && isFile(*computer.files, path) && outsideDataFolder(path, computer)) return path;
  }
  if (found.size() == 1) return found[0];
  std::string running;
  int count = 0;
  for (const auto& f : found) {
    if (isFlexiTarget(f) || !runs(f, computer)) continue;
    running = f;
    ++count;
  }
  return count == 1 ? running : "";
}

std::string settleProgram(std::vector<std::string>& found, std::string_view exeOption, std::string_view saved,
                          const Computer& computer) {
  std::string target;
  if (!exeOption.empty()) target = computer.files->uncPath(std::string(exeOption));
  if (!target.empty() && !outsideDataFolder(target, computer)) target.clear();
  if (target.empty()) target = chooseProgram(found, saved, computer);
  if (target.empty()) return target;
  bool known = std::any_of(found.begin(), found.end(), [&](const std::string& f) { return text::equalFold(f, target); });
  if (!known) found.push_back(target);
  return target;
}

}  // namespace orvik::programs
