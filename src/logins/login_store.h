// The login files: each kept login encrypted for the Windows user (data
// protection) in a file of its own in the login folder.
//
// No function here takes a lock: every caller holds the client's loginMu
// around them, so loads, saves and the "login" messages keep their order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logins/login.h"
#include "platform/private_file.h"

namespace orvik::logins {

// The file steps the store takes. The default is the real file system; tests
// replace single steps to fail them.
class LoginFiles {
 public:
  virtual ~LoginFiles() = default;
  // The whole file; an error with not_exist set when it is missing.
  virtual Result<std::string> read(const std::string& path);
  virtual Result<std::unique_ptr<platform::NewFile>> create(const std::string& path);
  virtual Status replace(const std::string& from, const std::string& to);
  virtual Status moveNoReplace(const std::string& from, const std::string& to);
  virtual Status remove(const std::string& path);
  virtual Result<std::string> protect(std::string_view clear);
  virtual Result<std::string> unprotect(std::string_view sealed);
};
LoginFiles& realLoginFiles();

// The login kept under `key`; an empty login when nothing usable is kept. A
// file that cannot be decrypted or holds no login is logged (never its
// content) and counts as none. Under an installation key a plain product file
// ("pohoda-login.dat") is first adopted when the installation has none.
Login loadLogin(const std::string& folder, const std::string& key, LoginFiles& files = realLoginFiles());

// Keeps `login` under `key`: encrypted, written to the file's name + ".new",
// flushed to the disk, then renamed over the old file in one step, so that
// a failure at any moment leaves the old login or the new one. A blank login
// removes the file, and under an installation key the plain product file too.
Status saveLogin(const std::string& folder, const std::string& key, const Login& login,
                 LoginFiles& files = realLoginFiles());

// Renames the product's plain file to the installation's file when the
// installation has none yet; errors are ignored.
void adoptLogin(const std::string& installationFile, const std::string& productFile,
                LoginFiles& files = realLoginFiles());

// The MRP-K/S connection kept under "mrp" replaced by `conn` (empty removes
// it), keeping the refusals already kept whatever `conn` holds.
Status replaceMRPConn(const std::string& folder, const Login& conn, LoginFiles& files = realLoginFiles());
// The kept MRP-K/S refusals replaced, the connection left as it is.
Status saveMRPDenied(const std::string& folder, const std::vector<std::string>& denied,
                     LoginFiles& files = realLoginFiles());

}  // namespace orvik::logins
