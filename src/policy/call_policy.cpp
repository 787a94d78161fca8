// The rules by call name, and the process and window tests they rest on.
#include <algorithm>

#include "base/format.h"
#include "calls/desktop.h"
#include "desktop/document_file.h"
#include "platform/process_facts.h"
#include "platform/window_facts.h"
#include "policy/guard.h"
#include "programs/products.h"
#include "text/unicode.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

// --- arguments, whatever integer width the table gives them -----------------

template <class T>
bool intOf(const std::any& v, std::int64_t& out) {
  if (auto p = std::any_cast<T>(&v)) {
    if constexpr (std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(*p) > static_cast<std::uint64_t>(INT64_MAX)) return false;
    }
    out = static_cast<std::int64_t>(*p);
    return true;
  }
  return false;
}

std::optional<std::int64_t> integer(const std::any& v) {
  std::int64_t out = 0;
  if (intOf<std::int32_t>(v, out) || intOf<std::uint32_t>(v, out) || intOf<std::int64_t>(v, out) ||
      intOf<std::uint64_t>(v, out) || intOf<long>(v, out) || intOf<unsigned long>(v, out) ||
      intOf<long long>(v, out) || intOf<unsigned long long>(v, out) || intOf<std::int16_t>(v, out) ||
      intOf<std::uint16_t>(v, out))
    return out;
  if (auto p = std::any_cast<Win>(&v)) return static_cast<std::int64_t>(p->h);
  return std::nullopt;
}

template <class C>
bool intsOf(const std::any& v, std::vector<std::int64_t>& out) {
  auto p = std::any_cast<C>(&v);
  if (!p) return false;
  for (auto x : *p) {
    if constexpr (std::is_unsigned_v<typename C::value_type>) {
      if (static_cast<std::uint64_t>(x) > static_cast<std::uint64_t>(INT64_MAX)) {
        out.push_back(-1);
        continue;
      }
    }
    out.push_back(static_cast<std::int64_t>(x));
  }
  return true;
}

// The first argument that is a list or set of integers.
std::optional<std::vector<std::int64_t>> integers(const GuardQuery& q) {
  for (size_t i = 0; i < q.argCount(); ++i) {
    const std::any& v = (*q.args)[i];
    std::vector<std::int64_t> out;
    if (intsOf<std::vector<std::uint32_t>>(v, out) || intsOf<std::set<std::uint32_t>>(v, out) ||
        intsOf<std::vector<std::int32_t>>(v, out) || intsOf<std::set<std::int32_t>>(v, out) ||
        intsOf<std::vector<std::uint64_t>>(v, out) || intsOf<std::set<std::uint64_t>>(v, out) ||
        intsOf<std::vector<std::int64_t>>(v, out) || intsOf<std::set<std::int64_t>>(v, out) ||
        intsOf<std::vector<unsigned long>>(v, out) || intsOf<std::set<unsigned long>>(v, out) ||
        intsOf<std::vector<unsigned long long>>(v, out) || intsOf<std::set<unsigned long long>>(v, out))
      return out;
  }
  return std::nullopt;
}

// The first argument that is a list or set of texts.
std::optional<std::vector<std::string>> texts(const GuardQuery& q) {
  for (size_t i = 0; i < q.argCount(); ++i) {
    const std::any& v = (*q.args)[i];
    if (auto p = std::any_cast<std::vector<std::string>>(&v)) return *p;
    if (auto p = std::any_cast<std::set<std::string>>(&v)) return std::vector<std::string>(p->begin(), p->end());
  }
  return std::nullopt;
}

std::string textArg(const GuardQuery& q, size_t i) {
  const std::string* p = q.arg<std::string>(i);
  return p ? *p : std::string();
}

std::optional<std::int64_t> intArg(const GuardQuery& q, size_t i) {
  if (!q.args || i >= q.args->size()) return std::nullopt;
  return integer((*q.args)[i]);
}

bool sameText(std::string_view a, std::string_view b) { return text::lower(a) == text::lower(b); }

bool oneOf(std::string_view name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameText(name, n); });
}

// A path that names the same thing after cleaning; a ".." anywhere is never
// taken at its word, since Windows does not resolve it alike on every form.
bool samePath(std::string_view path, std::string_view want) {
  if (path.find("..") != std::string_view::npos) return false;
  return winpath::same(path, want);
}

const char kOutside[] = "%s: %s is outside the program's folders";

}  // namespace

CallSeams::CallSeams()
    : windowProcess([](Word w) { return platform::windowProcessId(w); }),
      processStarted([](std::uint32_t pid) { return platform::sessionProcessStarted(pid); }),
      parentPid([](std::uint32_t pid) { return platform::parentProcessId(pid); }),
      image([](std::uint32_t pid) { return platform::processImagePath(pid); }),
      foreground([]() -> Word {
        const Desktop& d = orvik::desktop();
        return d.foregroundWindow ? d.foregroundWindow().h : platform::foregroundWindow();
      }),
      windowAtPoint([](std::int32_t x, std::int32_t y) -> Word {
        const Desktop& d = orvik::desktop();
        return d.windowAtPoint ? d.windowAtPoint(x, y).h : 0;
      }),
      inputHint([] { return orvik::inputHint(); }),
      documentFile([](const std::string& p) { return desk::documentFile(p); }) {}

std::optional<std::string> Guard::check(const GuardQuery& q) {
  std::lock_guard<std::mutex> l(mu_);
  return checkLocked(q);
}

bool Guard::pidAllowed(std::uint32_t pid) {
  std::lock_guard<std::mutex> l(mu_);
  return pidAllowedLocked(pid);
}

bool Guard::windowAllowed(Word window) {
  std::lock_guard<std::mutex> l(mu_);
  return windowAllowedLocked(window);
}

std::set<std::uint32_t> Guard::pinned() const {
  std::lock_guard<std::mutex> l(mu_);
  return pinned_;
}

size_t Guard::pidCacheSize() const {
  std::lock_guard<std::mutex> l(mu_);
  return pidOK_.size();
}

std::optional<std::string> Guard::checkLocked(const GuardQuery& q) {
  if (exes_.empty()) return "no program is chosen in the app";
  if (product_ == programs::kMRP) {
    if (auto refusal = checkMRP(q)) return refusal;
  }
  for (Word w : q.windows())
    if (!windowAllowedLocked(w)) return fmt("%s: the window is not the chosen program's", q.name);
  return checkRule(q);
}

std::optional<ProcID> Guard::process(std::uint32_t pid) {
  if (pid == 0 || !calls_.processStarted) return std::nullopt;
  auto started = calls_.processStarted(pid);
  if (!started) return std::nullopt;
  return ProcID{pid, *started};
}

std::uint32_t Guard::parentOf(std::uint32_t pid) {
  if (!calls_.parentPid) return 0;
  std::uint32_t parent = calls_.parentPid(pid);
  if (parent == 0 || parent == pid) return 0;
  auto child = process(pid);
  auto p = process(parent);
  // A parent created after its child is a later process under a reused id.
  if (!child || !p || p->started >= child->started) return 0;
  return parent;
}

bool Guard::pidAllowedLocked(std::uint32_t pid) {
  if (pid == 0) return false;
  if (!pinned_.empty() && !pinned_.count(pid)) {
    std::uint32_t parent = parentOf(pid);
    if (parent == 0 || !pinned_.count(parent)) return false;
  }
  auto id = process(pid);
  if (!id) return false;
  if (auto it = pidOK_.find(*id); it != pidOK_.end()) return it->second;
  bool allowed = false;
  // An ABRA Flexi server has no processes on this computer.
  if (!exes_.empty() && product_ != programs::kFlexi && calls_.image) {
    std::string image = calls_.image(pid);
    // A program on a mapped drive runs under its UNC name.
    std::string folder = winpath::folder(exes_[0]);
    allowed = !image.empty() && (winpath::under(image, folder) || winpath::under(image, seams_.files->uncPath(folder)));
  }
  if (pidOK_.size() > kPidCacheLimit) pidOK_.clear();
  pidOK_[*id] = allowed;
  return allowed;
}

bool Guard::windowAllowedLocked(Word window) {
  if (window == 0 || !calls_.windowProcess) return false;
  return pidAllowedLocked(calls_.windowProcess(window));
}

bool Guard::copyTargetOK(const std::string& folder) {
  if (winpath::under(folder, write_)) return false;
  if (winpath::under(folder, winpath::folder(exes_[0]))) return false;
  for (const auto& f : systemFolders(seams_))
    if (winpath::under(folder, f)) return false;
  // The folder itself may be the Start Menu, not only a folder inside it.
  std::string lower = text::lower(winpath::clean(folder)) + "\\";
  return lower.find("\\start menu\\") == std::string::npos;
}

std::optional<std::string> Guard::checkRule(const GuardQuery& q) {
  const std::string& n = q.name;
  const bool stormware = product_.empty() || product_ == programs::kPamica;
  const std::string exe = exes_[0];
  const std::string programFolder = winpath::folder(exe);

  if (n == "Glob") {
    std::string pattern = textArg(q, 0);
    std::string file = winpath::baseName(pattern);
    // The folder of a pattern is taken after cleaning, so a ".." anywhere
    // would be judged on another folder than the one listed.
    if (pattern.find("..") == std::string::npos &&
        (readableLocked(winpath::folder(pattern)) || oneOf(file, programs::programProcesses()) ||
         (product_ == programs::kMRP && sameText(file, "mrpks.exe"))))
      return std::nullopt;
    return fmt("listing %s is outside the program's folders", pattern);
  }
  if (n == "Stat" || n == "ReadFile" || n == "FileTail") {
    std::string path = textArg(q, 0);
    if (readableLocked(path) || freshPDF(path, seams_)) return std::nullopt;
    return fmt(kOutside, n, path);
  }
  if (n == "ReadDir" || n == "FileMenus" || n == "FileMenuCaptions" || n == "VersionLanguage") {
    std::string path = textArg(q, 0);
    if (readableLocked(path)) return std::nullopt;
    return fmt(kOutside, n, path);
  }
  if (n == "WriteFile" || n == "Remove" || n == "MkdirAll") {
    std::string path = textArg(q, 0);
    if (resolvedUnder(path, {write_}, *seams_.files)) return std::nullopt;
    return fmt("%s: only in the app's folder", n);
  }
  if (n == "DBOpen") {
    const bool* flag = q.arg<bool>(1);
    if (!calls_.checkDB || !flag) return "DBOpen: the database rules are not available";
    return calls_.checkDB(textArg(q, 0), *flag);
  }
  if (n == "DBTables" || n == "DBQuery") {
    auto id = intArg(q, 0);
    auto it = id ? dbs_.find(*id) : dbs_.end();
    if (it == dbs_.end()) return "database: not one opened for the chosen program";
    if (n == "DBTables") return std::nullopt;
    if (!calls_.checkSQL) return "DBQuery: the database rules are not available";
    return calls_.checkSQL(textArg(q, 1), it->second);
  }
  if (n == "Getenv") {
    std::string name = textArg(q, 0);
    if (name == "ProgramData" || name == "USERNAME") return std::nullopt;
    return fmt("environment variable %s", name);
  }
  if (n == "ONIXAPI") {
    if (product_ != programs::kOnix) return "the ONIX API is only for KROS ONIX";
    if (!calls_.onixPathOK) return "ONIXAPI: the API rules are not available";
    return calls_.onixPathOK(textArg(q, 0), textArg(q, 1));
  }
  if (n == "KROSSignIn" || n == "KROSAccountKept") {
    if (product_ == programs::kOnix) return std::nullopt;
    return "the KROS sign-in is only for KROS ONIX";
  }
  if (n == "ClickAt" || n == "ClickAtIf" || n == "WheelAt") {
    auto x = intArg(q, 0), y = intArg(q, 1);
    bool ok = x && y && *x >= INT32_MIN && *x <= INT32_MAX && *y >= INT32_MIN && *y <= INT32_MAX &&
              calls_.windowAtPoint &&
              windowAllowedLocked(calls_.windowAtPoint(static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)));
    if (ok) return std::nullopt;
    return fmt("%s: the point is not over the chosen program%s", n, calls_.inputHint ? calls_.inputHint() : "");
  }
  if (n == "SendKeys" || n == "SendKeysTo") {
    if (calls_.foreground && windowAllowedLocked(calls_.foreground())) return std::nullopt;
    return "keys: the chosen program is not in front" + (calls_.inputHint ? calls_.inputHint() : std::string());
  }
  auto document = [&](const std::string& p) {
    return winpath::cleanAbs(p) && calls_.documentFile && calls_.documentFile(p);
  };
  if (n == "SameFile") {
    if (stormware && document(textArg(q, 0)) && document(textArg(q, 1))) return std::nullopt;
    return "SameFile: two document files' full paths, with POHODA or PAMICA";
  }
  if (n == "FolderFiles") {
    if (stormware && winpath::cleanAbs(textArg(q, 0))) return std::nullopt;
    return "FolderFiles: a folder's full path, with POHODA or PAMICA";
  }
  if (n == "ReadDocument") {
    if (stormware && document(textArg(q, 0))) return std::nullopt;
    return "ReadDocument: a document file's full path, with POHODA or PAMICA";
  }
  if (n == "CopyDocument") {
    std::string folder = textArg(q, 1);
    if (!stormware || !document(textArg(q, 0)) || !winpath::cleanAbs(folder))
      return "CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA";
    const char kTarget[] = "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
    if (!copyTargetOK(folder)) return kTarget;
    auto final = seams_.files->finalPath(folder);
    if (!final) return fmt("CopyDocument: the folder %s cannot be resolved: %v", folder, final.error());
    if (!copyTargetOK(*final)) return kTarget;
    return std::nullopt;
  }
  if (n == "RegistryInt") {
    if (sameText(textArg(q, 0), "SOFTWARE\\Microsoft\\Jet\\4.0\\Engines")) return std::nullopt;
    return "registry: only Jet's settings";
  }
  if (n == "ProgramWords") {
    if (!stormware) return "ProgramWords: only with POHODA or PAMICA";
    auto paths = texts(q);
    if (!paths) return "ProgramWords: only with POHODA or PAMICA";
    for (const auto& path : *paths)
      if (!readableLocked(path)) return fmt(kOutside, n, path);
    return std::nullopt;
  }
  if (n == "StartProcess") {
    if (samePath(textArg(q, 0), exe)) return std::nullopt;
    return "start: only the chosen program";
  }
  if (n == "PinProcesses") {
    const char kPin[] = "pin: only the chosen program's processes";
    auto ids = integers(q);
    if (!ids) return kPin;
    std::set<std::uint32_t> pins;
    std::set<std::uint32_t> saved;
    saved.swap(pinned_);
    bool ok = true;
    for (std::int64_t id : *ids) {
      if (id <= 0 || id > UINT32_MAX || !pidAllowedLocked(static_cast<std::uint32_t>(id))) {
        ok = false;
        break;
      }
      pins.insert(static_cast<std::uint32_t>(id));
    }
    if (!ok) {
      pinned_.swap(saved);
      return kPin;
    }
    pinned_ = std::move(pins);
    return std::nullopt;
  }
  if (n == "TopWindowInfos" || n == "WaitCalm") {
    auto ids = integers(q);
    bool ok = ids.has_value();
    for (std::int64_t id : ids.value_or(std::vector<std::int64_t>{}))
      if (id <= 0 || id > UINT32_MAX || !pidAllowedLocked(static_cast<std::uint32_t>(id))) ok = false;
    if (ok) return std::nullopt;
    return "windows: not a process of the chosen program";
  }
  if (n == "CloseExportView") {
    auto seconds = intArg(q, 1);
    if (samePath(textArg(q, 0), winpath::join({programFolder, "Temp", "data.txt"})) && seconds && *seconds >= 0 &&
        *seconds <= 600)
      return std::nullopt;
    return "close: only the program's own list export";
  }
  if (n == "ProgramLogin" || n == "KeptLoginRefused") {
    std::string key = q.argCount() ? textArg(q, q.argCount() - 1) : std::string();
    if (!key.empty() && key == programs::programLoginProduct(exe)) return std::nullopt;
    return "the kept login is only for the chosen program";
  }
  if (n == "SessionProcesses") {
    const char kProcesses[] = "processes: only the programs of POHODA, PAMICA, Omega and Olymp";
    auto names = texts(q);
    if (!names) return kProcesses;
    for (const auto& name : *names) {
      if (oneOf(name, programs::programProcesses()) || sameText(name, "CRV2Kros.exe")) continue;
      if (product_ == programs::kMRP && sameText(name, "mrpks.exe")) continue;
      return kProcesses;
    }
    return std::nullopt;
  }
  if (n == "LoadKeyboardLayout") {
    std::string layout = textArg(q, 0);
    if (layout == "0000041B" || layout == "00000405") return std::nullopt;
    return fmt("keyboard layout %s", layout);
  }
  return std::nullopt;
}

}  // namespace orvik::policy
