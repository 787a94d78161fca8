// The document operations: the user's invoices, scans and spreadsheets, read
// or copied only when they are documents, never half-written, and copied
// without ever replacing a file or leaving a partial one under its name.
#include <algorithm>
#include <array>
#include <string_view>

#include "base/ascii.h"
#include "base/format.h"
#include "desktop/file_calls.h"
#include "desktop/opened_file.h"
#include "text/winpath.h"

namespace orvik::desk {
namespace {

using detail::errorOf;
using platform::OpenFor;

constexpr size_t kCopyChunk = 1 << 20;

constexpr std::array<std::string_view, 25> kDocumentExtensions = {
    ".pdf", ".isdoc", ".isdocx", ".xml", ".txt", ".csv", ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff",
    ".webp", ".heic", ".doc", ".docx", ".xls", ".xlsx", ".odt", ".ods", ".rtf", ".eml", ".msg", ".zip"};

std::string notDocument(const std::string& path) {
  return fmt("%s is not a document file", winpath::baseName(path));
}

std::string leadsElsewhere(const std::string& path, const std::string& final) {
  return fmt("%s leads to %s, not a document file", winpath::baseName(path), winpath::baseName(final));
}

// What the guard says of a file or folder the call has opened, by its final
// path: the path as given was judged before it was opened, but a link on the
// way may have led elsewhere (to a server the program does not use, say).
std::optional<Error> openedRefusal(const FileBounds& bounds, const std::string& call, const std::string& finalPath) {
  if (!bounds.opened) return Error("policy: the rules for opened files are not set");
  if (auto refusal = bounds.opened(call, finalPath)) return Error("policy: " + *refusal);
  return std::nullopt;
}

// Opens a document for reading and makes sure that what was opened is a
// document too, and one the call may use: a link named x.pdf may lead to
// anything.
Result<detail::Opened> openDocument(platform::FileHandles& fs, const FileBounds& bounds, const std::string& call,
                                    const std::string& path) {
  auto f = fs.open(path, OpenFor::read);
  if (!f) return f.error();
  auto final = (*f)->finalPath();
  if (final) {
    if (!documentFile(*final)) return Error(leadsElsewhere(path, *final));
    if (auto refusal = openedRefusal(bounds, call, *final)) return *refusal;
    return std::move(*f);
  }
  if (final.error().message == "the path is too long") return final.error();
  auto own = fs.linkFacts(path);
  if (!own || own->link)
    return Error(fmt("%s: where it leads cannot be read: %v", winpath::baseName(path), own ? final.error() : own.error()));
  return std::move(*f);
}

}  // namespace

bool documentFile(const std::string& path) {
  size_t at = path.find_last_of(".\\/");
  if (at == std::string::npos || path[at] != '.') return false;
  std::string ext = lowerAscii(path.substr(at));
  return std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), ext) != kDocumentExtensions.end();
}

std::tuple<std::vector<FileInfo>, ErrorValue> FileCalls::folderFiles(const std::string& path) {
  auto folder = fs_.open(winpath::clean(path), OpenFor::folder);
  if (!folder) return {std::vector<FileInfo>(), folder.error()};
  auto final = (*folder)->finalPath();
  if (!final)
    return {std::vector<FileInfo>(), errorOf(fmt("policy: FolderFiles: where %s leads cannot be read: %v", path, final.error()))};
  if (auto refusal = openedRefusal(bounds_, "FolderFiles", *final)) return {std::vector<FileInfo>(), *refusal};
  auto entries = (*folder)->entries();
  if (!entries) return {std::vector<FileInfo>(), entries.error()};
  std::sort(entries->begin(), entries->end(), [](auto& a, auto& b) { return a.name < b.name; });
  std::vector<FileInfo> out;
  for (auto& e : *entries) {
    if (!e.regular) continue;
    if (out.size() == kFolderFilesLimit) return {std::vector<FileInfo>(), errorOf(fmt("%s holds more than %d files", path, kFolderFilesLimit))};
    out.push_back(fileInfo(e.name, e, fs_));
  }
  return {std::move(out), std::nullopt};
}

std::tuple<bool, ErrorValue> FileCalls::sameFile(const std::string& a, const std::string& b) {
  auto fa = openDocument(fs_, bounds_, "SameFile", winpath::clean(a));
  if (!fa) return {false, fa.error()};
  auto fb = openDocument(fs_, bounds_, "SameFile", winpath::clean(b));
  if (!fb) return {false, fb.error()};
  // A device under a document's name would be read without end.
  for (auto& [f, path] : {std::pair{fa->get(), a}, std::pair{fb->get(), b}}) {
    auto facts = f->facts();
    if (!facts) return {false, facts.error()};
    if (!facts->regular) return {false, errorOf(fmt("%s is not a file", winpath::baseName(path)))};
  }
  std::string ba(kSameFileBlock, '\0'), bb(kSameFileBlock, '\0');
  for (;;) {
    bool endA = false, endB = false;
    auto na = detail::readFull(**fa, ba.data(), ba.size(), endA);
    auto nb = detail::readFull(**fb, bb.data(), bb.size(), endB);
    size_t la = na ? *na : 0, lb = nb ? *nb : 0;
    if (la != lb || ba.compare(0, la, bb, 0, lb) != 0) return {false, std::nullopt};
    if (na && nb && endA && endB) return {true, std::nullopt};
    if (na && nb && endA != endB) return {false, std::nullopt};
    if (!na) return {false, na.error()};
    if (!nb) return {false, nb.error()};
  }
}

std::tuple<Bytes, ErrorValue> FileCalls::readDocument(const std::string& path) {
  std::string clean = winpath::clean(path);
  std::string name = winpath::baseName(clean);
  if (!documentFile(clean)) return {Bytes(), errorOf(notDocument(clean))};
  auto f = openDocument(fs_, bounds_, "ReadDocument", clean);
  if (!f) return {Bytes(), f.error()};
  auto before = (*f)->facts();
  if (!before) return {Bytes(), before.error()};
  if (!before->regular) return {Bytes(), errorOf(fmt("%s is not a file", name))};
  if (before->size > kReadDocumentLimit)
    return {Bytes(), errorOf(fmt("%s has %d MB, more than %d MB", name, before->size / 1048576, kReadDocumentLimit / 1048576))};
  auto data = detail::readUpTo(**f, kReadDocumentLimit + 1, before->size);
  if (!data) return {Bytes(), data.error()};
  auto after = (*f)->facts();
  if (!after || static_cast<std::int64_t>(data->size()) != before->size || after->size != before->size ||
      after->modifiedNs != before->modifiedNs)
    return {Bytes(), errorOf(fmt("%s changed while it was read: read it again when it is finished", name))};
  return {Bytes(std::move(*data)), std::nullopt};
}

std::tuple<FileInfo, ErrorValue> FileCalls::copyDocument(const std::string& source, const std::string& folder) {
  std::string src = winpath::clean(source), dest = winpath::clean(folder);
  std::string name = winpath::baseName(src);
  if (!documentFile(src)) return {FileInfo(), errorOf(notDocument(src))};
  auto in = openDocument(fs_, bounds_, "CopyDocument", src);
  if (!in) return {FileInfo(), in.error()};
  auto before = (*in)->facts();
  if (!before) return {FileInfo(), before.error()};
  if (!before->regular) return {FileInfo(), errorOf(fmt("%s is not a file", src))};
  if (before->size > kCopyDocumentLimit)
    return {FileInfo(), errorOf(fmt("%s is larger than %d MB", name, kCopyDocumentLimit / 1048576))};

  // The folder stays open, so it cannot be renamed or swapped for a link
  // while the copy is made in it; it is judged by where it really is.
  auto target = detail::openFolder(fs_, dest);
  if (!target) return {FileInfo(), errorOf(fmt("the folder %s is not there", dest))};
  if (auto refusal = bounds_.copyTarget ? bounds_.copyTarget(target->finalPath)
                                        : std::optional<std::string>("the copy targets are not set"))
    return {FileInfo(), errorOf("policy: " + *refusal)};
  std::string to = winpath::join(target->finalPath, name);
  if (auto there = fs_.linkFacts(to); there || !there.error().not_exist)
    return {FileInfo(), errorOf(fmt("%s is there already", name))};

  auto tmp = fs_.createNew(winpath::join(target->finalPath, detail::tempName()));
  if (!tmp) return {FileInfo(), tmp.error()};
  (void)(*tmp)->setHidden(true);
  std::int64_t copied = 0;
  Status st;
  // One buffer for every chunk: fresh memory per chunk costs more than the
  // copy itself.
  std::string buf(kCopyChunk, '\0');
  while (st && copied <= kCopyDocumentLimit) {
    bool end = false;
    size_t want = static_cast<size_t>(std::min<std::int64_t>(kCopyChunk, kCopyDocumentLimit + 1 - copied));
    auto got = detail::readFull(**in, buf.data(), want, end);
    if (!got) {
      st = got.error();
      break;
    }
    if (*got > 0) {
      copied += static_cast<std::int64_t>(*got);
      st = (*tmp)->write(std::string_view(buf.data(), *got));
    }
    if (end) break;
  }
  if (st) {
    // A file rewritten in place keeps its size: its facts tell the change.
    auto after = (*in)->facts();
    if (copied != before->size || !after || after->size != before->size || after->modifiedNs != before->modifiedNs)
      st = Error(fmt("%s changed while it was copied (%d bytes, before %d): try again", name, copied, before->size));
  }
  if (st) st = (*tmp)->flush();
  if (st) st = (*tmp)->setTimes(before->modifiedNs);
  if (st) st = (*tmp)->renameTo(to, false);
  if (!st) {
    (void)(*tmp)->remove();
    return {FileInfo(), st.error()};
  }
  (void)(*tmp)->setHidden(false);
  (void)(*tmp)->close();
  return {FileInfo{name, before->size, false, localTime(before->modifiedNs, fs_)}, std::nullopt};
}

}  // namespace orvik::desk
