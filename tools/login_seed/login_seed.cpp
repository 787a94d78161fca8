// login_seed PROGRAM USER PASSWORD
// login_seed --key KEY LOGIN_JSON
// login_seed --mrp API KEY_BASE64 PASSWORD [READS [REFUSED]]
//
// Keeps USER and PASSWORD as the login of the POHODA or PAMICA installation
// PROGRAM in %LOCALAPPDATA%\Palvendo, encrypted for this Windows user, under
// the key the agent will look for when PROGRAM is the only one found. The
// --key form keeps a whole login record (as JSON) under KEY, e.g. "flexi" or
// "mrp". With --mrp it keeps an MRP-K/S connection (user ORVIK, company 1)
// with the API service at API ("127.0.0.1:port"), its key, the approved reads
// and the command-line refusals (both comma-separated), and prints the
// connection's id and revision. For test prefixes only: the secrets come on
// the command line.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"

#include "logins/login.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "programs/products.h"

namespace {

std::vector<std::string> commaList(const char* text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

int seedMRP(const std::string& folder, int argc, char** argv) {
  using namespace orvik;
  auto key = base64Decode(argv[3]);
  if (!key) {
    std::fprintf(stderr, "login_seed: the key is not base64\n");
    return 2;
  }
  logins::Login login;
  login.user = "ORVIK";
  login.password = argv[4];
  login.url = "localhost/3050";
  login.db = "C:\\Mrp\\Data";
  login.firm = 1;
  login.api = argv[2];
  login.apiUser = "API";
  login.apiKey = *key;
  if (argc > 5) login.apiReads = commaList(argv[5]);
  const std::string id = login.mrpConn().id();
  if (argc > 6)
    for (const auto& command : commaList(argv[6])) login.mrpDenied.push_back(id + "/" + command);
  if (auto st = logins::saveLogin(folder, "mrp", login); !st) {
    std::fprintf(stderr, "login_seed: %s\n", st.error().message.c_str());
    return 1;
  }
  std::printf("%s %s\n", id.c_str(), login.mrpConn().rev().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvik;
  const bool mrp = argc >= 5 && argc <= 7 && std::string(argv[1]) == "--mrp";
  if (argc != 4 && !mrp) {
    std::fprintf(stderr,
                 "usage: login_seed PROGRAM USER PASSWORD\n       login_seed --key KEY LOGIN_JSON\n"
                 "       login_seed --mrp API KEY PASSWORD [READS [REFUSED]]\n");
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
  if (mrp) return seedMRP(folder, argc, argv);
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
