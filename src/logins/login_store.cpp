/*
 * Reads and writes the encrypted login files through a replaceable LoginFiles, whose default
 * methods pass each step to the platform file and data-protection calls. Loading first adopts a
 * plain product file under an installation key, then reads, decrypts and decodes. Saving encodes,
 * encrypts and writes through a ".new" file, or removes files for a blank login. saveLogin adds a
 * journal entry when the journal is active, and the MRP helpers load the "mrp" login first so the
 * connection and the refusals can each be replaced without losing the other.
 */
#include "logins/login_store.h"

#include "base/log.h"
#include "base/wipe.h"
#include "journal/journal.h"
#include "logins/login_keys.h"
#include "platform/data_protection.h"
#include "platform/fs.h"
#include "programs/products.h"

namespace orvik::logins {
namespace {

// The file's name without its folder, for log lines.
std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A file that is already missing counts as removed, so removing a login twice succeeds; any other
// error is returned to the caller.
Status removeIfThere(LoginFiles& files, const std::string& path) {
  auto st = files.remove(path);
  if (!st && !st.error().not_exist) return st;
  return {};
}

Status writeDurably(LoginFiles& files, const std::string& path, std::string_view data) {
  std::string temp = path + ".new";
  auto f = files.create(temp);
  if (!f) return f.error();
  Status st = (*f)->write(data);
  if (st) st = (*f)->flush();
  if (st) st = (*f)->close();
  // The file object is released after closing and before the rename, so the temporary file is no
  // longer held open when it replaces the target.
  f->reset();
  if (st) st = files.replace(temp, path);
  // On any failed step the temporary file is removed, ignoring that removal's own error, and the
  // target file is left as it was.
  if (!st) (void)files.remove(temp);
  return st;
}

}  // namespace

Result<std::string> LoginFiles::read(const std::string& path) { return platform::readFile(path); }
Result<std::unique_ptr<platform::NewFile>> LoginFiles::create(const std::string& path) {
  return platform::NewFile::create(path);
}
Status LoginFiles::replace(const std::string& from, const std::string& to) { return platform::replaceFile(from, to); }
Status LoginFiles::moveNoReplace(const std::string& from, const std::string& to) {
  return platform::moveFileNoReplace(from, to);
}
Status LoginFiles::remove(const std::string& path) { return platform::removeFile(path); }
Result<std::string> LoginFiles::protect(std::string_view clear) { return platform::protect(clear); }
Result<std::string> LoginFiles::unprotect(std::string_view sealed) { return platform::unprotect(sealed); }

LoginFiles& realLoginFiles() {
  static LoginFiles files;
  return files;
}

void adoptLogin(const std::string& installationFile, const std::string& productFile, LoginFiles& files) {
  // The rename never replaces, so an installation's own file always wins.
  (void)files.moveNoReplace(productFile, installationFile);
}

Login loadLogin(const std::string& folder, const std::string& key, LoginFiles& files) {
  // Without a login folder no login is kept, and none is looked for in the
  // process's current folder.
  if (folder.empty()) return {};
  std::string path = loginFile(folder, key);
  auto [product, suffix] = loginKeyParts(key);
  // Adoption runs before the read, so a plain product file becomes the installation's file in time
  // to be read by this same call.
  if (!suffix.empty()) adoptLogin(path, loginFile(folder, product), files);
  auto sealed = files.read(path);
  // A missing file, an unreadable file and an empty file all mean no login, and none of them
  // writes a log line.
  if (!sealed || sealed->empty()) return {};
  auto clear = files.unprotect(*sealed);
  if (!clear) {
    log::logf("login %s: cannot be decrypted (Windows' password reset by an administrator?): %v", baseName(path),
              clear.error());
    return {};
  }
  // The decrypted text is tied to WipeOnExit before decoding, so each return below passes through
  // it.
  WipeOnExit wiped(*clear);
  auto login = decodeLogin(*clear);
  if (!login) {
    log::logf("login %s: the file holds no login: %v", baseName(path), login.error());
    return {};
  }
  return std::move(*login);
}

namespace {

// Declared ahead so that saveLogin, which comes before its definition, can call it.
Status saveLoginFile(const std::string& folder, const std::string& key, const Login& login, LoginFiles& files);

}  // namespace

Status saveLogin(const std::string& folder, const std::string& key, const Login& login, LoginFiles& files) {
  if (!journal::active()) return saveLoginFile(folder, key, login, files);
  // The clock covers the save alone, so the recorded duration leaves out building the entry.
  auto start = std::chrono::steady_clock::now();
  Status st = saveLoginFile(folder, key, login, files);
  // What changed and under which key; never the name or anything secret.
  journal::Entry e;
  e.kind = journal::kLogin;
  e.program = loginKeyParts(key).first;
  // The checks run in this order: a login that is not kept is recorded as a removal even if it is
  // also marked none or refused.
  e.name = !login.kept() ? "remove" : login.none ? "none" : login.rejected ? "refused" : "keep";
  e.target = key;
  e.outcome = st ? journal::kRan : journal::kFailed;
  if (!st) e.detail = "error";
  e.micros = journal::microsSince(start);
  journal::record(std::move(e));
  return st;
}

namespace {

Status saveLoginFile(const std::string& folder, const std::string& key, const Login& login, LoginFiles& files) {
  if (folder.empty()) return fail("no login folder");
  std::string path = loginFile(folder, key);
  if (login.blank()) {
    if (auto st = removeIfThere(files, path); !st) return st;
    auto [product, suffix] = loginKeyParts(key);
    // Else the next load would adopt the plain file again.
    if (!suffix.empty()) return removeIfThere(files, loginFile(folder, product));
    return {};
  }
  std::string clear = encodeLogin(login);
  WipeOnExit wiped(clear);
  auto sealed = files.protect(clear);
  if (!sealed) return sealed.error();
  return writeDurably(files, path, *sealed);
}

}  // namespace

Status replaceMRPConn(const std::string& folder, const Login& conn, LoginFiles& files) {
  Login kept = loadLogin(folder, programs::kMRP, files);
  Login next = conn;
  // The refusals come from the file rather than from conn, so saving a new connection never drops
  // or replaces them.
  next.mrpDenied = std::move(kept.mrpDenied);
  kept.wipeSecrets();
  Status st = saveLogin(folder, programs::kMRP, next, files);
  next.wipeSecrets();
  return st;
}

Status saveMRPDenied(const std::string& folder, const std::vector<std::string>& denied, LoginFiles& files) {
  Login kept = loadLogin(folder, programs::kMRP, files);
  kept.mrpDenied = denied;
  // The agent's own note of a refusal, not a change the user made.
  Status st = saveLoginFile(folder, programs::kMRP, kept, files);
  kept.wipeSecrets();
  return st;
}

}  // namespace orvik::logins
