// login_seed PROGRAM USER PASSWORD
// login_seed --key KEY LOGIN_JSON
//
// Keeps USER and PASSWORD as the login of the POHODA or PAMICA installation
// PROGRAM in %LOCALAPPDATA%\Palvendo, encrypted for this Windows user, under
// the key the agent will look for when PROGRAM is the only one found. The
// second form keeps a whole login record (as JSON) under KEY, e.g. "flexi"
// or "mrp". For test prefixes only: the password comes on the command line.
#include <cstdio>
#include <string>

#include "logins/login.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "programs/products.h"

int main(int argc, char** argv) {
  using namespace orvik;
  if (argc != 4) {
    std::fprintf(stderr, "usage: login_seed PROGRAM USER PASSWORD | --key KEY LOGIN_JSON\n");
    return 2;
  }
  std::string exe = argv[1];
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) {
    std::fprintf(stderr, "login_seed: LOCALAPPDATA is not set\n");
    return 1;
  }
  std::string folder = platform::joinPath(base, "Palvendo");
  if (auto st = platform::createPrivateDirs(folder); !st) {
    std::fprintf(stderr, "login_seed: %s\n", st.error().message.c_str());
    return 1;
  }
  if (exe == "--key") {
    auto login = logins::decodeLogin(argv[3]);
    if (!login) {
      std::fprintf(stderr, "login_seed: %s\n", login.error().message.c_str());
      return 1;
    }
    if (auto st = logins::saveLogin(folder, argv[2], *login); !st) {
      std::fprintf(stderr, "login_seed: %s\n", st.error().message.c_str());
      return 1;
    }
    return 0;
  }
  std::string product = programs::product(exe) == programs::kPamica ? programs::kPamica : programs::kPohoda;
  logins::Login login;
  login.user = argv[2];
  login.password = argv[3];
  if (auto st = logins::saveLogin(folder, logins::installLoginKey(product, exe, {exe}), login); !st) {
    std::fprintf(stderr, "login_seed: %s\n", st.error().message.c_str());
    return 1;
  }
  return 0;
}
