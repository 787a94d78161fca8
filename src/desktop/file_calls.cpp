/*
 * Implements the call table's file operations over platform::FileHandles. Each operation opens its
 * file or folder first, then judges the handle's final path (links resolved) against the shared
 * FileBounds rules, and works only through that handle. Reads are bounded by asking for one byte
 * past the limit. Writes go to a temporary file in the same folder, which is then renamed over the
 * target. MkdirAll walks up to the first existing folder and then makes each missing one inside
 * its parent's final path. Glob validates the pattern and its wildcard depth first, then walks
 * folders recursively under a GlobWalk that stops on entry count, time or cancellation.
 */
#include "desktop/file_calls.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "base/format.h"
#include "desktop/opened_file.h"
#include "platform/env.h"
#include "text/name_case.h"
#include "text/wildcard.h"
#include "text/winpath.h"

namespace orvik::desk {
namespace {

using detail::errorOf;
using detail::Opened;
using platform::OpenFor;

constexpr size_t kChunk = 1 << 20;

// The work folder slot is only read or written while this mutex is held.
std::mutex& workMu() {
  static std::mutex mu;
  return mu;
}
std::string& workSlot() {
  // Filled on first use with the executable's folder, or "." when that is empty.
  static std::string folder = [] {
    std::string dir = platform::executableDir();
    return dir.empty() ? std::string(".") : dir;
  }();
  return folder;
}

// Sizes are whole MB rounded down: 70,000,000 bytes shows as 66 MB.
std::string tooLarge(const std::string& path, std::int64_t size, std::int64_t limit) {
  return fmt("%s has %d MB, more than %d MB", winpath::baseName(path), size / 1048576, limit / 1048576);
}

std::string onlyInWork(const std::string& call) { return fmt("policy: %s: only in the app's folder", call); }

}  // namespace

std::string workFolder() {
  std::lock_guard<std::mutex> l(workMu());
  return workSlot();
}

void setWorkFolder(std::string folder) {
  std::lock_guard<std::mutex> l(workMu());
  workSlot() = std::move(folder);
}

namespace detail {

// Loops because one read may return fewer bytes than asked. A zero-byte read sets `end` and stops,
// so a count below n with end true means the file ended. On an error, the bytes already read are
// dropped.
Result<size_t> readFull(platform::OpenFile& f, char* buf, size_t n, bool& end) {
  size_t got = 0;
  end = false;
  while (got < n) {
    auto r = f.read(buf + got, n - got);
    if (!r) return r.error();
    if (*r == 0) {
      end = true;
      break;
    }
    got += *r;
  }
  return got;
}

// Reads in chunks of at most kChunk until `limit` bytes have arrived or a read returns zero. Each
// chunk is resized in first, then trimmed to what actually came. `expected` only sizes the
// reservation: with expected 1000 and a 20 MB limit, 1001 bytes are reserved.
Result<std::string> readUpTo(platform::OpenFile& f, std::int64_t limit, std::int64_t expected) {
  std::string out;
  // One byte more than expected shows a file that grew while it was read.
  if (expected > 0) out.reserve(static_cast<size_t>(std::min(limit, expected + 1)));
  while (static_cast<std::int64_t>(out.size()) < limit) {
    size_t want = static_cast<size_t>(std::min<std::int64_t>(limit - static_cast<std::int64_t>(out.size()), kChunk));
    size_t at = out.size();
    out.resize(at + want);
    auto r = f.read(out.data() + at, want);
    if (!r) return r.error();
    out.resize(at + *r);
    if (*r == 0) break;
  }
  return out;
}

// Eight hex digits from one 32-bit random draw; the random_device is static, so it is made once.
std::string tempName() {
  static std::random_device rd;
  std::uint32_t v = static_cast<std::uint32_t>(rd());
  return fmt("~orvik-%08x.tmp", v);
}

// The cleaned path is opened in the asked mode, and only then is its final path judged by
// bounds.readable. An unset rule refuses just as a false answer does. The handle returned is the
// one that was judged.
Result<Opened> openReadable(platform::FileHandles& fs, const FileBounds& bounds, const std::string& call,
                            const std::string& path, OpenFor how) {
  auto f = fs.open(winpath::clean(path), how);
  if (!f) return f.error();
  auto final = (*f)->finalPath();
  if (!final) return Error(fmt("policy: %s: where %s leads cannot be read: %v", call, path, final.error()));
  if (!bounds.readable || !bounds.readable(call, *final))
    return Error(fmt("policy: %s: %s is outside the program's folders", call, path));
  return std::move(*f);
}

// Checks no bounds: callers judge finalPath themselves. The handle stays open inside the result,
// so children can be named on that final path.
Result<OpenFolder> openFolder(platform::FileHandles& fs, const std::string& path) {
  auto f = fs.open(path, OpenFor::folder);
  if (!f) return f.error();
  auto facts = (*f)->facts();
  if (!facts) return facts.error();
  if (!facts->dir) return Error(fmt("%s is not a folder", path));
  auto final = (*f)->finalPath();
  if (!final) return final.error();
  return OpenFolder{std::move(*f), *final};
}

}  // namespace detail

// Keeps nanos non-negative: -1,500,000,000 ns first splits into secs -1 and nanos -500,000,000,
// which is corrected to secs -2 and nanos 500,000,000.
Time localTime(std::int64_t unixNs, platform::FileHandles& fs) {
  Time t;
  std::int64_t secs = unixNs / 1000000000LL, nanos = unixNs % 1000000000LL;
  if (nanos < 0) {
    nanos += 1000000000LL;
    --secs;
  }
  t.unixSeconds = secs;
  t.nanos = static_cast<std::int32_t>(nanos);
  t.offsetSeconds = fs.zoneOffset(secs);
  return t;
}

FileInfo fileInfo(std::string name, const platform::HandleFacts& f, platform::FileHandles& fs) {
  return FileInfo{std::move(name), f.size, f.dir, localTime(f.modifiedNs, fs)};
}

std::tuple<Bytes, ErrorValue> FileCalls::readFile(const std::string& path) {
  auto f = detail::openReadable(fs_, bounds_, "ReadFile", path, OpenFor::read);
  if (!f) return {Bytes(), f.error()};
  auto facts = (*f)->facts();
  if (!facts) return {Bytes(), facts.error()};
  if (!facts->regular) return {Bytes(), errorOf(fmt("%s is not a file", winpath::baseName(path)))};
  if (facts->size > kReadFileLimit) return {Bytes(), errorOf(tooLarge(path, facts->size, kReadFileLimit))};
  // One byte past the bound tells a file that grew beyond it meanwhile.
  auto data = detail::readUpTo(**f, kReadFileLimit + 1);
  if (!data) return {Bytes(), data.error()};
  // A file that passed the size check and grew meanwhile reads kReadFileLimit + 1 bytes and is
  // refused here.
  if (static_cast<std::int64_t>(data->size()) > kReadFileLimit)
    return {Bytes(), errorOf(tooLarge(path, static_cast<std::int64_t>(data->size()), kReadFileLimit))};
  return {Bytes(std::move(*data)), std::nullopt};
}

ErrorValue FileCalls::writeFile(const std::string& path, const Bytes& data) {
  std::string clean = winpath::clean(path);
  std::string name = winpath::baseName(clean);
  // The folder is held open, so its final path names both the target and the temporary file.
  auto folder = detail::openFolder(fs_, winpath::folder(clean));
  if (!folder) return folder.error();
  // The new content goes to a temporary file in the same folder and replaces
  // the old one by a rename, so a failed write leaves the old content whole.
  std::string target = winpath::join(folder->finalPath, name);
  // The temporary file is made in the folder too, so the folder must be one
  // calls may write in, not only the target.
  if (name.empty() || !bounds_.writable || !bounds_.writable(folder->finalPath) || !bounds_.writable(target))
    return errorOf(onlyInWork("WriteFile"));
  auto tmp = fs_.createNew(winpath::join(folder->finalPath, detail::tempName()));
  if (!tmp) return tmp.error();
  // Each step runs only if the one before it succeeded. On the first failure, the temporary file
  // is removed and that failure is returned.
  Status st = (*tmp)->write(data.value());
  if (st) st = (*tmp)->flush();
  if (st) st = (*tmp)->renameTo(target, true);
  if (!st) {
    (void)(*tmp)->remove();
    return st.error();
  }
  // A failed close is reported even though the rename has already happened.
  if (auto closed = (*tmp)->close(); !closed) return closed.error();
  return std::nullopt;
}

ErrorValue FileCalls::remove(const std::string& path) {
  // Opening for removal comes first, then the final path is judged, and the removal goes through
  // the same handle. An unreadable final path is refused like one that may not be written.
  auto f = fs_.open(winpath::clean(path), OpenFor::removal);
  if (!f) return f.error();
  auto final = (*f)->finalPath();
  if (!final || !bounds_.writable || !bounds_.writable(*final)) return errorOf(onlyInWork("Remove"));
  if (auto st = (*f)->remove(); !st) return st.error();
  if (auto st = (*f)->close(); !st) return st.error();
  return std::nullopt;
}

ErrorValue FileCalls::mkdirAll(const std::string& path) {
  // Each missing folder is made inside the final path of its parent, held
  // open meanwhile, and only where writing is allowed.
  std::string clean = winpath::clean(path);
  std::vector<std::string> missing;
  std::string at = clean;
  // Holds a placeholder error until the first openFolder assigns a result.
  Result<detail::OpenFolder> parent = Error("");
  for (;;) {
    parent = detail::openFolder(fs_, at);
    if (parent) break;
    // Only a folder that does not exist lets the walk go up; any other failure ends the call.
    if (!parent.error().not_exist) return parent.error();
    std::string up = winpath::folder(at);
    // Stops at a root (a folder whose folder is itself) or once more than 1000 names are
    // collected, returning the last not-exist error.
    if (up == at || missing.size() > 1000) return parent.error();
    missing.push_back(winpath::baseName(at));
    at = up;
  }
  if (missing.empty()) {
    // When nothing is missing, the existing folder must still be writable for the call to succeed.
    if (!bounds_.writable || !bounds_.writable(parent->finalPath)) return errorOf(onlyInWork("MkdirAll"));
    return std::nullopt;
  }
  while (!missing.empty()) {
    // Names are taken from the back, nearest the existing parent first. For C:\a\b\c with only
    // C:\a present, missing is [c, b], so b is made before c.
    std::string child = winpath::join(parent->finalPath, missing.back());
    missing.pop_back();
    if (!bounds_.writable || !bounds_.writable(child)) return errorOf(onlyInWork("MkdirAll"));
    // The result of makeFolder is kept, not returned at once. If the folder exists anyway (made
    // meanwhile), the open succeeds; made's error is returned only when the open also fails.
    Status made = fs_.makeFolder(child);
    auto next = detail::openFolder(fs_, child);
    if (!next) return made ? next.error() : made.error();
    parent = std::move(next);
  }
  // The deepest folder is judged again by its own final path once it is open.
  if (!bounds_.writable(parent->finalPath)) return errorOf(onlyInWork("MkdirAll"));
  return std::nullopt;
}

std::tuple<FileInfo, ErrorValue> FileCalls::stat(const std::string& path) {
  auto f = detail::openReadable(fs_, bounds_, "Stat", path, OpenFor::facts);
  if (!f) return {FileInfo(), f.error()};
  auto facts = (*f)->facts();
  if (!facts) return {FileInfo(), facts.error()};
  // The name is the base name of the cleaned path as given, not of the final path.
  return {fileInfo(winpath::baseName(winpath::clean(path)), *facts, fs_), std::nullopt};
}

std::tuple<std::vector<FileInfo>, ErrorValue> FileCalls::readDir(const std::string& path) {
  auto f = detail::openReadable(fs_, bounds_, "ReadDir", path, OpenFor::folder);
  if (!f) return {std::vector<FileInfo>(), f.error()};
  auto entries = (*f)->entries();
  if (!entries) return {std::vector<FileInfo>(), entries.error()};
  // A plain byte comparison, so upper-case names sort before lower-case ones.
  std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::vector<FileInfo> out;
  out.reserve(entries->size());
  for (auto& e : *entries) out.push_back(fileInfo(e.name, e, fs_));
  return {std::move(out), std::nullopt};
}

std::tuple<Bytes, ErrorValue> FileCalls::fileTail(const std::string& path, std::int32_t n) {
  // A negative count answers empty bytes, not an error.
  if (n < 0) return {Bytes(std::string()), std::nullopt};
  auto f = detail::openReadable(fs_, bounds_, "FileTail", path, OpenFor::read);
  if (!f) return {Bytes(), f.error()};
  auto facts = (*f)->facts();
  if (!facts) return {Bytes(), facts.error()};
  if (!facts->regular) return {Bytes(), errorOf(fmt("%s is not a file", winpath::baseName(path)))};
  // For a 1,000-byte file, n = 300 gives start 700 and reads 300 bytes. n = 5,000 gives start 0
  // and reads the whole file.
  std::int64_t want = std::min<std::int64_t>(n, kReadFileLimit);
  std::int64_t start = std::max<std::int64_t>(0, facts->size - want);
  if (auto st = (*f)->seek(start); !st) return {Bytes(), st.error()};
  std::int64_t length = facts->size - start;
  std::string data(static_cast<size_t>(length), '\0');
  bool end = false;
  auto got = detail::readFull(**f, data.data(), data.size(), end);
  if (!got) return {Bytes(), got.error()};
  // Only bytes up to the size in the facts are read, so a file that became shorter is refused,
  // while growth after the facts is not included.
  if (*got != data.size()) return {Bytes(), errorOf(fmt("%s became shorter while it was read", winpath::baseName(path)))};
  return {Bytes(std::move(data)), std::nullopt};
}

// --- Glob ---------------------------------------------------------------------

namespace {

// One walk of a pattern, with its bounds: it ends early (with `stop` set)
// once it has looked at too many entries, taken too long or been cancelled.
struct GlobWalk {
  platform::FileHandles& fs;
  const FileBounds& bounds;
  platform::Clock& clock;
  const CancelToken& cancel;
  // The clock reading when the walk began; the time bound is measured from it.
  std::int64_t startNs = 0;
  // The number of entries listed so far, summed over every folder.
  size_t looked = 0;
  // The first reason the walk ended. Once it is set, goOn keeps answering false.
  std::optional<std::string> stop;

  bool goOn() {
    if (stop) return false;
    // Checks, in order, the entry count, cancellation and the elapsed time; the first bound that
    // trips is kept as the reason.
    if (looked > kGlobEntryLimit) stop = fmt("Glob: the pattern reaches more than %d entries", kGlobEntryLimit);
    else if (cancel.cancelled()) stop = "Glob: cancelled";
    else if (clock.nowNs() - startNs > kGlobTimeLimitNs)
      stop = fmt("Glob: the pattern takes more than %d seconds to list", kGlobTimeLimitNs / 1000000000);
    return !stop;
  }
};

// The names in `dir` that match `element`, in lexical order. While folders
// are looked for (`results` false) only real folders count: a link or
// junction would let the walk run round a loop or out of the tree. Only a
// folder calls may read shows its names, save a name the guard lets through
// by itself (a program's executable searched for anywhere).
void globIn(GlobWalk& w, const std::string& dir, const std::string& element, bool results,
            std::vector<std::string>& out) {
  if (!w.goOn()) return;
  auto folder = detail::openFolder(w.fs, dir.empty() ? "." : dir);
  // A folder that cannot be opened or listed adds nothing, and that is not an error.
  if (!folder) return;
  auto entries = folder->handle->entries();
  if (!entries) return;
  w.looked += entries->size();
  // Checked again after counting, so the folder that passes the entry limit adds no matches.
  if (!w.goOn()) return;
  // Folders on the way are only steps; the paths answered are judged.
  bool readable = !results || (w.bounds.readable && w.bounds.readable("ReadDir", folder->finalPath));
  std::string pattern = text::lower(element);
  std::vector<std::string> names;
  for (auto& e : *entries) {
    if (!results && (!e.dir || e.link)) continue;
    // Matching ignores case on both sides, but the name is kept as it was listed.
    if (text::wildcardMatch(pattern, text::lower(e.name))) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    std::string path = dir.empty() ? name : winpath::join(dir, name);
    // A name in an unreadable folder is kept only when allowed answers nothing for that path.
    if (readable || (w.bounds.allowed && !w.bounds.allowed("Glob", path))) out.push_back(path);
  }
}

// Splits at the last separator. The last element is matched in every folder that the leading part
// reaches. A leading part that has wildcards is resolved by recursion with results false, so only
// real folders come back.
void globPattern(GlobWalk& w, const std::string& pattern, bool results, std::vector<std::string>& out) {
  if (!text::hasWildcard(pattern)) {
    // A path without wildcards counts only if linkFacts finds it. As a result it also needs
    // allowed's consent; as a folder step it does not.
    if (w.fs.linkFacts(pattern) && (!results || (w.bounds.allowed && !w.bounds.allowed("Glob", pattern))))
      out.push_back(pattern);
    return;
  }
  size_t cut = pattern.find_last_of("\\/");
  std::string dir = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  std::string element = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
  if (dir.size() > winpath::volumeLength(dir) + 1) dir.pop_back();  // "C:\x\" lists C:\x, "C:\" stays
  if (!text::hasWildcard(dir)) {
    globIn(w, dir, element, results, out);
    return;
  }
  std::vector<std::string> folders;
  globPattern(w, dir, false, folders);
  for (auto& d : folders) {
    // Stops between folders as soon as a bound has tripped.
    if (w.stop) return;
    globIn(w, d, element, results, out);
  }
}

}  // namespace

std::tuple<std::vector<std::string>, ErrorValue> FileCalls::glob(const std::string& pattern) {
  // The volume prefix is skipped, so it is never checked as a pattern element.
  std::string rest = pattern.substr(winpath::volumeLength(pattern));
  size_t start = 0;
  int wildFolders = 0;
  // Using <= lets an empty last element (a pattern ending in a separator) be validated too.
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    std::string element = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!text::validWildcard(element)) return {std::vector<std::string>(), errorOf("syntax error in pattern")};
    if (end == std::string::npos) break;
    // From the first wildcard on, every folder is reached by listing the one
    // above it, and each wildcard multiplies the folders listed: the depth is
    // known before anything is opened.
    if (wildFolders > 0 || text::hasWildcard(element)) ++wildFolders;
    // For C:\a\*\b\c\*.txt, the folder elements a, *, b and c give wildFolders = 3: counting
    // starts at * and continues through b and c.
    start = end + 1;
  }
  if (wildFolders > kGlobDepthLimit)
    return {std::vector<std::string>(), errorOf(fmt("Glob: the pattern reaches deeper than %d folders", kGlobDepthLimit))};
  // The time bound starts here, and stop_ is the token given to stopWith.
  GlobWalk w{fs_, bounds_, clock_, stop_, clock_.nowNs(), 0, std::nullopt};
  std::vector<std::string> out;
  globPattern(w, pattern, true, out);
  // When any bound trips, the partial results are dropped and the reason is returned.
  if (w.stop) return {std::vector<std::string>(), errorOf(*w.stop)};
  return {std::move(out), std::nullopt};
}

// --- the call table -----------------------------------------------------------

FileBounds& fileBounds() {
  // One instance, made on first use; ScopedFileBounds swaps its contents in and out.
  static FileBounds bounds;
  return bounds;
}

FileCalls& fileCalls() {
  // Built with the default arguments: the system's file handles, fileBounds() and the system
  // clock.
  static FileCalls calls;
  return calls;
}

void addFileOperations(CallTable& t, FileCalls& c) {
  // Every lambda holds c by reference, so c must outlive the table.
  t.add("ReadFile", [&c](const std::string& p) { return c.readFile(p); });
  t.add("WriteFile", [&c](const std::string& p, const Bytes& b) { return c.writeFile(p, b); });
  t.add("Remove", [&c](const std::string& p) { return c.remove(p); });
  t.add("MkdirAll", [&c](const std::string& p) { return c.mkdirAll(p); });
  t.add("Glob", [&c](const std::string& p) { return c.glob(p); });
  // An unset variable answers an empty string, the same as one that is set to empty.
  t.add("Getenv", [](const std::string& name) { return platform::getEnv(name).value_or(""); });
  t.add("WorkFolder", [] { return workFolder(); });
  t.add("Stat", [&c](const std::string& p) { return c.stat(p); });
  t.add("ReadDir", [&c](const std::string& p) { return c.readDir(p); });
  t.add("FileTail", [&c](const std::string& p, std::int32_t n) { return c.fileTail(p, n); });
  t.add("FolderFiles", [&c](const std::string& p) { return c.folderFiles(p); });
  t.add("SameFile", [&c](const std::string& a, const std::string& b) { return c.sameFile(a, b); });
  t.add("ReadDocument", [&c](const std::string& p) { return c.readDocument(p); });
  t.add("CopyDocument", [&c](const std::string& s, const std::string& f) { return c.copyDocument(s, f); });
}

}  // namespace orvik::desk
