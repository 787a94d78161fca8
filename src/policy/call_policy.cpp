// The rules by call name, and the process and window tests they rest on.
#include <algorithm>

#include "base/format.h"
#include "calls/desktop.h"
#include "desktop/document_file.h"
#include "exchange/onix/onix_rules.h"
#include "platform/machine_facts.h"
#include "platform/popup_menu.h"
#include "platform/process_facts.h"
#include "platform/window_facts.h"
#include "platform/windows_read.h"
#include "policy/call_rules.h"
#include "policy/db_policy.h"
#include "policy/guard.h"
#include "programs/products.h"
#include "text/name_case.h"
#include "text/wildcard.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

// --- arguments, whatever integer width the table gives them -----------------

template <class T>
bool intOf(const std::any& v, std::int64_t& out) {
  // Checks each call the agent is asked to make against the rule the call table names for it.
  // Guard::check locks, refuses when no program is chosen or the call has no rule, and refuses
  // control characters. It then runs MRP's own checks, requires every window argument to belong to
  // the program, and lets checkRule judge the arguments by rule. A process belongs to the program
  // when its image lies under the program's folder or that folder's UNC form; answers are cached
  // by pid and start time, and pins narrow them further. checkOpened judges a path again once it
  // is opened.
  if (auto p = std::any_cast<T>(&v)) {
    // An unsigned value above INT64_MAX fails here instead of wrapping negative, and since no
    // other width then matches, integer() gives nullopt for it.
    if constexpr (std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(*p) > static_cast<std::uint64_t>(INT64_MAX)) return false;
    }
    out = static_cast<std::int64_t>(*p);
    return true;
  }
  return false;
}

// std::any_cast only matches the exact stored type, so every width the table may use is tried in
// turn; a Win gives its handle as the number.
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

// Unlike intOf, an unsigned element above INT64_MAX is kept as -1 rather than dropped, so the
// callers, which refuse ids of 0 or below, refuse the whole list.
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
  // An empty list still counts: it yields an empty vector, which kPids lets through with nothing
  // to check and pin turns into an empty pin set.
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
    // A set's texts come back in its sorted order.
    if (auto p = std::any_cast<std::vector<std::string>>(&v)) return *p;
    if (auto p = std::any_cast<std::set<std::string>>(&v)) return std::vector<std::string>(p->begin(), p->end());
  }
  return std::nullopt;
}

std::string textArg(const GuardQuery& q, size_t i) {
  // A missing argument, or one of another type, gives an empty text, which each rule then judges
  // as it would any other.
  const std::string* p = q.arg<std::string>(i);
  return p ? *p : std::string();
}

std::optional<std::int64_t> intArg(const GuardQuery& q, size_t i) {
  // Checked first because args may be null or shorter than i.
  if (!q.args || i >= q.args->size()) return std::nullopt;
  return integer((*q.args)[i]);
}

bool sameText(std::string_view a, std::string_view b) { return winpath::sameName(a, b); }

bool isSep(char c) { return c == '\\' || c == '/'; }

// The server of a UNC path: its first element.
std::string serverOf(std::string_view unc) {
  // The path is taken to start with two separators; e.g. \\srv\share\x gives srv, and \\srv alone
  // also gives srv.
  size_t end = unc.find_first_of("\\/", 2);
  return std::string(unc.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
}

bool oneOf(std::string_view name, const std::vector<std::string>& names) {
  // Names are compared by winpath::sameName, not byte for byte.
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameText(name, n); });
}

// A path that names the same thing after cleaning; a ".." anywhere is never
// taken at its word, since Windows does not resolve it alike on every form.
bool samePath(std::string_view path, std::string_view want) {
  if (path.find("..") != std::string_view::npos) return false;
  return winpath::same(path, want);
}

const char kOutside[] = "%s: %s is outside the program's folders";

// A NUL anywhere, or another control character (C0 or DEL) outside free text.
bool badText(std::string_view s, bool freeText) {
  for (unsigned char c : s) {
    // A NUL is refused even in free text; other control characters, e.g. a tab, are refused only
    // outside it.
    if (c == 0) return true;
    if (!freeText && (c < 0x20 || c == 0x7F)) return true;
  }
  return false;
}

// The position (from 1) of the first text argument, or list or set of texts,
// that holds a character it may not.
std::optional<int> controlCharacter(const GuardQuery& q, const std::vector<int>& freeText) {
  for (size_t i = 0; i < q.argCount(); ++i) {
    const std::any& v = (*q.args)[i];
    // freeText holds positions counted from 0, while the position returned counts from 1.
    bool free = std::find(freeText.begin(), freeText.end(), static_cast<int>(i)) != freeText.end();
    bool bad = false;
    if (auto p = std::any_cast<std::string>(&v)) bad = badText(*p, free);
    else if (auto p = std::any_cast<std::vector<std::string>>(&v))
      bad = std::any_of(p->begin(), p->end(), [&](const std::string& s) { return badText(s, free); });
    else if (auto p = std::any_cast<std::set<std::string>>(&v))
      bad = std::any_of(p->begin(), p->end(), [&](const std::string& s) { return badText(s, free); });
    if (bad) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

}  // namespace

// The seams set here default to a platform or desktop call and may be replaced; where the desktop
// function is missing, the lambdas answer 0 or an empty text, and a window of 0 is never allowed.
CallSeams::CallSeams()
    : windowProcess([](Word w) { return platform::windowProcessId(w); }),
      processStarted([](std::uint32_t pid) { return platform::sessionProcessStarted(pid); }),
      parentPid([](std::uint32_t pid) { return platform::parentProcessId(pid); }),
      image([](std::uint32_t pid) { return platform::processImagePath(pid); }),
      foreground([]() -> Word {
        const Desktop& d = orvik::desktop();
        // The foreground falls back to the platform's answer when the desktop has none, while a
        // point with no desktop function gives window 0.
        return d.foregroundWindow ? d.foregroundWindow().h : platform::foregroundWindow();
      }),
      windowAtPoint([](std::int32_t x, std::int32_t y) -> Word {
        const Desktop& d = orvik::desktop();
        return d.windowAtPoint ? d.windowAtPoint(x, y).h : 0;
      }),
      inputHint([] { return orvik::inputHint(); }),
      className([](Word w) {
        const Desktop& d = orvik::desktop();
        return d.className ? d.className(Win(w)) : std::string();
      }),
      windowTitle([](Word w) {
        const Desktop& d = orvik::desktop();
        return d.info ? d.info(Win(w)).title : std::string();
      }),
      passwordField([](Word w) { return orvik::passwordField(Win(w)); }),
      focused([]() -> Word {
        const Desktop& d = orvik::desktop();
        if (!d.focusedWindow) return 0;
        // A focused window that was not found reads as 0.
        auto [w, found] = d.focusedWindow();
        return found ? w.h : 0;
      }),
      children([](Word w) {
        std::vector<Word> out;
        for (Win c : platform::windowPort().enumChildWindows(Win(w))) out.push_back(c.h);
        return out;
      }),
      style([](Word w) { return platform::windowStyle(w); }),
      menuShown([] { return platform::popupMenuShown(); }),
      menuItem([](Word w, std::int32_t x, std::int32_t y) { return platform::popupMenuItemAt(w, x, y); }),
      keyHeld([](std::uint16_t vk) { return platform::keyHeld(vk); }),
      hostName([] { return platform::hostName(); }),
      documentFile([](const std::string& p) { return desk::documentFile(p); }),
      onixPathOK([](const std::string& method, const std::string& path) -> std::optional<std::string> {
        // Turns the ONIX rules' result into no refusal on success, or into the error's message as
        // the refusal.
        auto ok = onix::onixAPIPathOK(method, path);
        if (ok) return std::nullopt;
        return ok.error().message;
      }) {}

std::optional<std::string> Guard::check(const GuardQuery& q) {
  // The public methods take mu_ once and call the Locked forms, which call each other without
  // locking again, since one thread cannot lock a std::mutex twice.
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
  // Checked first, so the rule code below may read exes_[0] without a bounds test.
  if (exes_.empty()) return "no program is chosen in the app";
  const CallRule* rule = callRule(q.name);
  if (!rule) return fmt("%s: no rule allows this call", q.name);
  // Windows reads a text only up to a NUL, and a control character in a
  // name is never a file's: either way the guard would judge another text
  // than the one the operation uses.
  if (auto bad = controlCharacter(q, rule->freeText)) return fmt("%s: argument %d holds a control character", q.name, *bad);
  // For MRP, its own checks run first and may refuse before any window or rule is looked at.
  if (product_ == programs::kMRP) {
    if (auto refusal = checkMRP(q)) return refusal;
  }
  for (Word w : q.windows())
    if (!windowAllowedLocked(w)) return fmt("%s: the window is not the chosen program's", q.name);
  return checkRule(q, rule->rule);
}

std::optional<ProcID> Guard::process(std::uint32_t pid) {
  // A pid alone can be reused by a later process; pairing it with its start time names one
  // process, and a pid of 0 or one with no known start gives none.
  if (pid == 0 || !calls_.processStarted) return std::nullopt;
  auto started = calls_.processStarted(pid);
  if (!started) return std::nullopt;
  return ProcID{pid, *started};
}

std::uint32_t Guard::parentOf(std::uint32_t pid) {
  if (!calls_.parentPid) return 0;
  std::uint32_t parent = calls_.parentPid(pid);
  // 0 means no parent, also for a process reported as its own parent.
  if (parent == 0 || parent == pid) return 0;
  auto child = process(pid);
  auto p = process(parent);
  // A parent created after its child is a later process under a reused id.
  if (!child || !p || p->started >= child->started) return 0;
  return parent;
}

bool Guard::pidAllowedLocked(std::uint32_t pid) {
  if (pid == 0) return false;
  // Once pins exist, only a pinned process or a direct child of one goes on: with 100 pinned, 200
  // started by 100 passes this test, but 300 started by 200 does not.
  if (!pinned_.empty() && !pinned_.count(pid)) {
    std::uint32_t parent = parentOf(pid);
    if (parent == 0 || !pinned_.count(parent)) return false;
  }
  auto id = process(pid);
  if (!id) return false;
  // The cache is keyed by pid and start time, so a reused pid is judged afresh, and a refusal is
  // cached as well as a grant.
  if (auto it = pidOK_.find(*id); it != pidOK_.end()) return it->second;
  bool allowed = false;
  // An ABRA Flexi server has no processes on this computer.
  if (!exes_.empty() && product_ != programs::kFlexi && calls_.image) {
    std::string image = calls_.image(pid);
    // A program on a mapped drive runs under its UNC name.
    std::string folder = winpath::folder(exes_[0]);
    // The folder is taken from exes_[0]; an empty image path is never allowed.
    allowed = !image.empty() && (winpath::under(image, folder) || winpath::under(image, seams_.files->uncPath(folder)));
  }
  // At the limit the whole cache is dropped rather than thinned, so the next checks ask the
  // platform again.
  if (pidOK_.size() > kPidCacheLimit) pidOK_.clear();
  pidOK_[*id] = allowed;
  return allowed;
}

bool Guard::windowAllowedLocked(Word window) {
  // Judges the window by the process that owns it.
  if (window == 0 || !calls_.windowProcess) return false;
  return pidAllowedLocked(calls_.windowProcess(window));
}

bool Guard::copyTargetOK(const std::string& folder) {
  // The protected folders in every form they may be reached by: a link's
  // final path, the share behind a mapped drive.
  // The agent's data folder holds the saved program choice, and the application data folders start code of their
  // own: a document copied there must never become a program or run.
  std::vector<std::string> kept{write_, winpath::folder(exes_[0])};
  if (std::string data = dataFolder(); !data.empty()) kept.push_back(std::move(data));
  for (auto& f : systemFolders(seams_)) kept.push_back(std::move(f));
  for (auto& f : appDataFolders(seams_)) kept.push_back(std::move(f));
  if (winpath::under(folder, folderForms(kept, *seams_.files))) return false;
  // The folder itself may be the Start Menu, not only a folder inside it.
  std::string lower = text::lower(winpath::clean(folder)) + "\\";
  return lower.find("\\start menu\\") == std::string::npos;
}

std::optional<std::string> Guard::checkRule(const GuardQuery& q, Rule rule) {
  const std::string& n = q.name;
  // Holds for PAMICA and for an empty product; the document and folder rules refuse every other
  // product.
  const bool stormware = product_.empty() || product_ == programs::kPamica;
  const std::string exe = exes_[0];
  const std::string programFolder = winpath::folder(exe);
  auto document = [&](const std::string& p) {
    // A path must be clean and absolute and pass the document-file seam; a missing seam refuses.
    return winpath::cleanAbs(p) && calls_.documentFile && calls_.documentFile(p);
  };

  switch (rule) {
    case Rule::kNone:
      return std::nullopt;
    case Rule::kGlob: {
      std::string pattern = textArg(q, 0);
      std::string file = winpath::baseName(pattern);
      std::string folder = winpath::folder(pattern);
      // The folder of a pattern is taken after cleaning, so a ".." anywhere
      // would be judged on another folder than the one listed; and a
      // wildcard in it names folders that cannot be resolved before listing.
      bool programFile = oneOf(file, programs::programProcesses()) ||
                         (product_ == programs::kMRP && sameText(file, "mrpks.exe"));
      // E.g. C:\Data\*.xml passes when C:\Data is readable; a pattern naming a program's process
      // file passes when its folder's server is known, even if the folder holds wildcards.
      if (pattern.find("..") == std::string::npos &&
          ((!text::hasWildcard(folder) && readableLocked(folder)) || (programFile && knownServer(folder))))
        return std::nullopt;
      return fmt("listing %s is outside the program's folders", pattern);
    }
    case Rule::kReadOrFreshPDF: {
      std::string path = textArg(q, 0);
      if (readableLocked(path) || freshPDF(path, seams_)) return std::nullopt;
      return fmt(kOutside, n, path);
    }
    case Rule::kRead: {
      std::string path = textArg(q, 0);
      if (readableLocked(path)) return std::nullopt;
      return fmt(kOutside, n, path);
    }
    case Rule::kWrite: {
      std::string path = textArg(q, 0);
      // The path must resolve under the app's own folder, write_.
      if (resolvedUnder(path, {write_}, *seams_.files)) return std::nullopt;
      return fmt("%s: only in the app's folder", n);
    }
    case Rule::kDBOpen: {
      // The second argument must be a bool; a checkDB seam, when set, replaces the built-in
      // database check.
      const bool* flag = q.arg<bool>(1);
      if (!flag) return "DBOpen: the database rules are not available";
      if (calls_.checkDB) return calls_.checkDB(textArg(q, 0), *flag);
      return checkDBLocked(textArg(q, 0), *flag);
    }
    case Rule::kDBUse: {
      auto id = intArg(q, 0);
      // The first argument must be the id of a database opened for the program. DBTables then
      // needs no statement check, while the other calls have their SQL text, the second argument,
      // judged against that database.
      auto it = id ? dbs_.find(*id) : dbs_.end();
      if (it == dbs_.end()) return "database: not one opened for the chosen program";
      if (n == "DBTables") return std::nullopt;
      if (calls_.checkSQL) return calls_.checkSQL(textArg(q, 1), it->second);
      return policy::checkSQL(textArg(q, 1), it->second);
    }
    case Rule::kGetenv: {
      std::string name = textArg(q, 0);
      // Compared exactly, so case must match.
      if (name == "ProgramData" || name == "USERNAME") return std::nullopt;
      return fmt("environment variable %s", name);
    }
    case Rule::kONIXAPI:
      if (product_ != programs::kOnix) return "the ONIX API is only for KROS ONIX";
      if (!calls_.onixPathOK) return "ONIXAPI: the API rules are not available";
      return calls_.onixPathOK(textArg(q, 0), textArg(q, 1));
    case Rule::kKROS:
      if (product_ == programs::kOnix) return std::nullopt;
      return "the KROS sign-in is only for KROS ONIX";
    case Rule::kPoint: {
      // Refused when the coordinates are missing or out of range, as windowAtPointArg then gives
      // 0.
      Word w = windowAtPointArg(q);
      if (w && windowAllowedLocked(w)) return std::nullopt;
      return fmt("%s: the point is not over the chosen program%s", n, calls_.inputHint ? calls_.inputHint() : "");
    }
    case Rule::kKeys:
      // Keys that shellKeyRefusal refuses end the check even with the program in front.
      if (const auto* keys = q.arg<std::vector<KeybdInput>>(0)) {
        if (auto refusal = shellKeyRefusal(*keys, calls_.keyHeld)) return refusal;
      }
      if (calls_.foreground && windowAllowedLocked(calls_.foreground())) return std::nullopt;
      return "keys: the chosen program is not in front" + (calls_.inputHint ? calls_.inputHint() : std::string());
    case Rule::kSameFile: {
      const char kShape[] = "SameFile: two document files' full paths, with POHODA or PAMICA";
      // Both files must be documents, and each is then judged by its server and its final path.
      if (!stormware || !document(textArg(q, 0)) || !document(textArg(q, 1))) return kShape;
      if (auto refusal = documentSource(q, 0, kShape)) return refusal;
      return documentSource(q, 1, kShape);
    }
    case Rule::kFolderFiles:
      if (!stormware || !winpath::cleanAbs(textArg(q, 0))) return "FolderFiles: a folder's full path, with POHODA or PAMICA";
      // The folder must be clean and absolute and on a known server.
      return networkRefusal(n, textArg(q, 0));
    case Rule::kReadDocument:
      if (!stormware || !document(textArg(q, 0)))
        return "ReadDocument: a document file's full path, with POHODA or PAMICA";
      return documentSource(q, 0, "ReadDocument: a document file's full path, with POHODA or PAMICA");
    case Rule::kCopyDocument: {
      const char kShape[] = "CopyDocument: a document file's full path and a folder's, with POHODA or PAMICA";
      std::string folder = textArg(q, 1);
      // The folder is judged as written and then by its final path, so a link leading into a
      // protected folder is refused too; a folder that cannot be resolved is refused.
      if (!stormware || !document(textArg(q, 0)) || !winpath::cleanAbs(folder)) return kShape;
      if (auto refusal = networkRefusal(n, folder)) return refusal;
      if (auto refusal = documentSource(q, 0, kShape)) return refusal;
      const char kTarget[] =
          "CopyDocument: not into the app's or the program's own folder, Windows' or the programs' folders";
      if (!copyTargetOK(folder)) return kTarget;
      auto final = seams_.files->finalPath(folder);
      if (!final) return fmt("CopyDocument: the folder %s cannot be resolved: %v", folder, final.error());
      if (!copyTargetOK(*final)) return kTarget;
      return std::nullopt;
    }
    case Rule::kRegistryInt:
      // Only this one key passes, matched by winpath::sameName.
      if (sameText(textArg(q, 0), "SOFTWARE\\Microsoft\\Jet\\4.0\\Engines")) return std::nullopt;
      return "registry: only Jet's settings";
    case Rule::kProgramWords: {
      if (!stormware) return "ProgramWords: only with POHODA or PAMICA";
      // The paths are the first list or set of texts; every one must be readable.
      auto paths = texts(q);
      if (!paths) return "ProgramWords: only with POHODA or PAMICA";
      for (const auto& path : *paths)
        if (!readableLocked(path)) return fmt(kOutside, n, path);
      return std::nullopt;
    }
    case Rule::kStartProcess:
      // Only the chosen program's own path passes, and never one holding "..".
      if (samePath(textArg(q, 0), exe)) return std::nullopt;
      return "start: only the chosen program";
    case Rule::kPin:
      return pin(q);
    case Rule::kPids: {
      auto ids = integers(q);
      bool ok = ids.has_value();
      if (ids)
        for (std::int64_t id : *ids)
          if (id <= 0 || id > UINT32_MAX || !pidAllowedLocked(static_cast<std::uint32_t>(id))) ok = false;
      if (ok) return std::nullopt;
      return "windows: not a process of the chosen program";
    }
    case Rule::kCloseExportView: {
      auto seconds = intArg(q, 1);
      // Only <program folder>\Temp\data.txt passes, with a number of seconds from 0 to 600 as the
      // second argument.
      if (samePath(textArg(q, 0), winpath::join({programFolder, "Temp", "data.txt"})) && seconds && *seconds >= 0 &&
          *seconds <= 600)
        return std::nullopt;
      return "close: only the program's own list export";
    }
    case Rule::kKeptLogin: {
      // The key is the last argument; it must equal the login product that programLoginProduct
      // gives for the program's path.
      std::string key = q.argCount() ? textArg(q, q.argCount() - 1) : std::string();
      if (!key.empty() && key == programs::programLoginProduct(exe)) return std::nullopt;
      return "the kept login is only for the chosen program";
    }
    case Rule::kSessionProcesses: {
      const char kProcesses[] = "processes: only the programs of POHODA, PAMICA, Omega and Olymp";
      auto names = texts(q);
      if (!names) return kProcesses;
      for (const auto& name : *names) {
        // Every name must be one of the program processes or CRV2Kros.exe, or mrpks.exe with MRP;
        // one other name refuses the whole list.
        if (oneOf(name, programs::programProcesses()) || sameText(name, "CRV2Kros.exe")) continue;
        if (product_ == programs::kMRP && sameText(name, "mrpks.exe")) continue;
        return kProcesses;
      }
      return std::nullopt;
    }
    case Rule::kKeyboardLayout: {
      std::string layout = textArg(q, 0);
      if (layout == "0000041B" || layout == "00000405") return std::nullopt;
      return fmt("keyboard layout %s", layout);
    }
  }
  // Reached only for a rule value the switch does not list.
  return fmt("%s: no rule allows this call", n);
}

std::optional<std::string> Guard::pin(const GuardQuery& q) {
  // pinned_ is emptied while the ids are checked, so pidAllowedLocked judges each one without the
  // old pins; any refusal restores the old pins, so the set changes only when every id passes.
  const char kPin[] = "pin: only the chosen program's processes";
  auto ids = integers(q);
  if (!ids) return kPin;
  std::set<std::uint32_t> pins;
  std::set<std::uint32_t> saved;
  saved.swap(pinned_);
  for (std::int64_t id : *ids) {
    if (id <= 0 || id > UINT32_MAX || !pidAllowedLocked(static_cast<std::uint32_t>(id))) {
      pinned_.swap(saved);
      return kPin;
    }
    pins.insert(static_cast<std::uint32_t>(id));
  }
  pinned_ = std::move(pins);
  return std::nullopt;
}

// Judges a path again after the operation opened it, by the path it really reached, with the same
// first refusals as checkLocked.
std::optional<std::string> Guard::checkOpened(const std::string& call, const std::string& finalPath) {
  std::lock_guard<std::mutex> l(mu_);
  if (exes_.empty()) return "no program is chosen in the app";
  const CallRule* rule = callRule(call);
  if (!rule) return fmt("%s: no rule allows this call", call);
  if (badText(finalPath, false)) return fmt("%s: the path holds a control character", call);
  const bool mrp = product_ == programs::kMRP;
  switch (rule->rule) {
    case Rule::kReadOrFreshPDF:
    case Rule::kRead:
    case Rule::kProgramWords:
    case Rule::kGlob: {
      // With MRP, reads other than Glob are kept to the app's folder, or to the program's own file
      // for calls other than ReadFile.
      if (mrp && call != "Glob") {
        bool ok = resolvedUnder(finalPath, {write_}, *seams_.files) ||
                  (call != "ReadFile" && samePath(finalPath, exes_[0]));
        if (!ok) return fmt(kOutside, call, finalPath);
      }
      if (readableLocked(finalPath)) return std::nullopt;
      if (rule->rule == Rule::kReadOrFreshPDF && freshPDF(finalPath, seams_)) return std::nullopt;
      // A program's process file outside the readable folders passes only when its server is
      // known.
      if (rule->rule == Rule::kGlob && (oneOf(winpath::baseName(finalPath), programs::programProcesses()) ||
                                        (mrp && sameText(winpath::baseName(finalPath), "mrpks.exe"))))
        return knownServer(finalPath) ? std::nullopt : networkRefusal(call, finalPath);
      return fmt(kOutside, call, finalPath);
    }
    case Rule::kWrite:
      if (resolvedUnder(finalPath, {write_}, *seams_.files)) return std::nullopt;
      return fmt("%s: only in the app's folder", call);
    case Rule::kReadDocument:
    case Rule::kSameFile:
    case Rule::kCopyDocument:
      // The opened file must itself be a document file and must not be on an unknown server.
      if (!calls_.documentFile || !calls_.documentFile(finalPath))
        return fmt("%s: %s is not a document file", call, finalPath);
      return networkRefusal(call, finalPath);
    case Rule::kFolderFiles:
      return networkRefusal(call, finalPath);
    // Other rules have nothing left to judge once the path is opened.
    default:
      return std::nullopt;
  }
}

bool Guard::knownServer(std::string_view path) {
  // A path that does not start with two separators, e.g. C:\Data, is local and counts as known.
  if (path.size() < 2 || !isSep(path[0]) || !isSep(path[1])) return true;
  // "\\?\" and "\\.\" reach devices and every namespace: never for these calls.
  size_t vol = winpath::volumeLength(path);
  // A UNC path whose volume cannot be parsed is refused.
  if (vol == 0 || path[2] == '?' || path[2] == '.') return false;
  std::string server = serverOf(path);
  // Known servers are those behind mapped drives and those in the readable folders' UNC forms.
  std::vector<std::string> shares = seams_.files->mappedShares();
  for (const auto& f : read_) shares.push_back(seams_.files->uncPath(f));
  return std::any_of(shares.begin(), shares.end(), [&](const std::string& s) {
    // Only UNC shares count, and the device prefixes are left out here too.
    return s.size() > 2 && isSep(s[0]) && isSep(s[1]) && s[2] != '?' && s[2] != '.' &&
           winpath::sameName(serverOf(s), server);
  });
}

std::optional<std::string> Guard::networkRefusal(const std::string& call, const std::string& path) {
  if (knownServer(path)) return std::nullopt;
  return fmt("%s: %s is not on this computer or a server it uses for the program", call, path);
}

std::optional<std::string> Guard::documentSource(const GuardQuery& q, size_t i, const char* shape) {
  std::string path = textArg(q, i);
  if (auto refusal = networkRefusal(q.name, path)) return refusal;
  // A link named like a document may lead to any file.
  auto final = seams_.files->finalPath(path);
  // A file that does not exist passes here; any other failure to resolve refuses with the call's
  // shape text.
  if (!final) return final.error().not_exist ? std::nullopt : std::optional<std::string>(shape);
  if (!calls_.documentFile || !calls_.documentFile(*final)) return std::string(shape);
  return networkRefusal(q.name, *final);
}

Word Guard::windowAtPointArg(const GuardQuery& q) {
  auto x = intArg(q, 0), y = intArg(q, 1);
  // Coordinates that are missing or outside the 32-bit range, or a missing point seam, give window
  // 0, which the point rule refuses.
  if (!x || !y || *x < INT32_MIN || *x > INT32_MAX || *y < INT32_MIN || *y > INT32_MAX || !calls_.windowAtPoint)
    return 0;
  return calls_.windowAtPoint(static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y));
}

}  // namespace orvik::policy
