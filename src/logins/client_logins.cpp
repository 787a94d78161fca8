// The client's side of the kept logins.
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "programs/products.h"
#include "session/client.h"

namespace orvik {

std::string Client::loginKey(const std::string& product) {
  // The guard's lock and pmu are taken one after the other, never together.
  std::string chosen = chosenExe();
  return logins::installLoginKey(product, chosen, found());
}

bool Client::loginKept(const std::string& key) {
  std::lock_guard<std::mutex> l(loginMu());
  logins::Login login = logins::loadLogin(loginDir, key);
  bool kept = login.kept();
  login.wipeSecrets();
  return kept;
}

std::vector<Msg> Client::keptLoginMsgs() {
  std::vector<Msg> out;
  for (const std::string& product : logins::loginProducts()) {
    bool mrp = product == programs::kMRP;
    logins::Login login = logins::loadLogin(loginDir, mrp ? product : loginKey(product));
    out.push_back(loginMsg(product, mrp ? login.shownMRP() : login.shown()));
    login.wipeSecrets();
  }
  return out;
}

}  // namespace orvik
