// Where logins enter the store from the window, and the hooks through which
// the desktop operations take them.
#include "base/log.h"
#include "base/wipe.h"
#include "desktop/kros_signin.h"
#include "identity/p256.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "programs/products.h"
#include "session/client.h"

namespace orvik {
namespace {

using logins::LoginText;
using logins::loginText;

// SHA-256 of name, NUL and password: what is remembered of a refused login.
std::string refusedDigest(const std::string& user, const std::string& password) {
  std::string joined = user;
  WipeOnExit wiped(joined);
  joined += '\0';
  joined += password;
  return sha256(joined);
}

}  // namespace

KeptAccount::~KeptAccount() {
  wipe(user);
  wipe(password);
}

std::string Client::chosenExe() { return chosenProgram ? chosenProgram() : target(); }

void Client::pohodaLogin(const std::string& mode, const std::string& product, const std::string& lang,
                         void* window) {
  if (loginDir.empty()) return;
  logins::TextChooser pick(lang);
  if (mode != "login" && mode != "none" && !mode.empty()) return;
  if (product == logins::kKROS) {
    krosLogin(mode, window, pick);
    return;
  }
  // These connections have sign-ins of their own; here they can only go.
  if (product == logins::kONIXAPI || product == programs::kMRP || product == programs::kFlexi) {
    if (!mode.empty()) return;
    if (product == programs::kFlexi) {
      forgetFlexi();
    } else if (product == programs::kMRP) {
      forgetMRP(pick);
    } else {
      forgetONIXAPI(pick);
    }
    return;
  }

  const bool fromChosen = product.empty();
  const std::string p = fromChosen ? logins::stormwareProduct(chosenExe()) : product;
  if (p.empty()) return;
  const std::string key = loginKey(p);

  logins::Login next;
  logins::LoginWipe wiped(next);
  next.none = mode == "none";
  if (mode == "login") {
    auto typed = promptLogin(window, loginText(LoginText::kProgramCaption, pick), logins::programPromptText(p, pick));
    if (!typed) return;
    logins::takeTyped(*typed, next);
  }

  std::unique_lock<std::mutex> l(loginMu_);
  // The prompt may have been open for minutes: a login typed for one
  // installation must never be kept for another.
  if ((fromChosen && logins::stormwareProduct(chosenExe()) != p) || loginKey(p) != key) {
    l.unlock();
    message(loginText(LoginText::kProgramChanged, pick));
    return;
  }
  if (auto st = logins::saveLogin(loginDir, key, next); !st) {
    // Shown before the lock goes, so no other login work slips in meanwhile.
    message(loginText(LoginText::kSaveFailed, pick) + st.error().message);
    return;
  }
  programBad_.erase(key);
  send(loginMsg(p, next.shown()));
}

void Client::krosLogin(const std::string& mode, void* window, const logins::TextChooser& pick) {
  if (loginDir.empty() || mode == "none") return;
  logins::Login next;
  logins::LoginWipe wiped(next);
  if (mode == "login") {
    auto typed =
        promptLogin(window, loginText(LoginText::kKROSCaption, pick), loginText(LoginText::kKROSPrompt, pick));
    if (!typed) return;
    logins::takeTyped(*typed, next);
  } else if (!mode.empty()) {
    return;
  }
  std::lock_guard<std::mutex> l(loginMu_);
  if (auto st = logins::saveLogin(loginDir, logins::kKROS, next); !st) {
    message(loginText(LoginText::kKROSSaveFailed, pick) + st.error().message);
    return;
  }
  krosBad_.clear();
  send(loginMsg(logins::kKROS, next.shown()));
}

void Client::forgetFlexi() {
  std::unique_lock<std::mutex> l(loginMu_);
  if (auto st = logins::saveLogin(loginDir, programs::kFlexi, logins::Login{}); !st) {
    l.unlock();
    message("ABRA Flexi: " + st.error().message);
    return;
  }
  if (send(loginMsg(programs::kFlexi, ""))) flexiGone_ = true;
}

void Client::forgetMRP(const logins::TextChooser& pick) {
  std::unique_lock<std::mutex> l(loginMu_);
  // Only the connection goes: the kept refusals stay in the file.
  Status st = logins::replaceMRPConn(loginDir, logins::Login{});
  programBad_.erase(programs::kMRP);
  if (st) {
    send(loginMsg(programs::kMRP, ""));
    return;
  }
  l.unlock();
  log::logf("mrp: forget: %v", st.error());
  message(loginText(LoginText::kMRPNotRemoved, pick));
}

void Client::useProgramAccount() {
  programAccount = [this](const std::string& product) {
    KeptAccount account;
    std::lock_guard<std::mutex> l(loginMu_);
    const std::string key = loginKey(product);
    logins::Login kept = logins::loadLogin(loginDir, key);
    logins::LoginWipe wiped(kept);
    if (kept.none) return account;
    account.user.swap(kept.user);
    account.password.swap(kept.password);
    auto bad = programBad_.find(key);
    account.refused = bad != programBad_.end() && bad->second == refusedDigest(account.user, account.password);
    return account;
  };
  refusedLogin = [this](const std::string& product, const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> l(loginMu_);
    programBad_[loginKey(product)] = refusedDigest(user, password);
  };
}

void Client::useProgramServer() {
  programServer = [this](const std::string& key) {
    std::lock_guard<std::mutex> l(loginMu_);
    logins::Login kept = logins::loadLogin(loginDir, key);
    logins::LoginWipe wiped(kept);
    return kept.mrpConn().server;
  };
}

void Client::useKROSAccount() {
  krosAccount = [this] {
    KeptAccount account;
    std::lock_guard<std::mutex> l(loginMu_);
    logins::Login kept = logins::loadLogin(loginDir, logins::kKROS);
    logins::LoginWipe wiped(kept);
    account.user.swap(kept.user);
    account.password.swap(kept.password);
    account.refused = kept.rejected || (!krosBad_.empty() && krosBad_ == refusedDigest(account.user, account.password));
    return account;
  };
  refusedKROSAccount = [this](const std::string& email, const std::string& password) {
    std::lock_guard<std::mutex> l(loginMu_);
    krosBad_ = refusedDigest(email, password);
    logins::Login kept = logins::loadLogin(loginDir, logins::kKROS);
    logins::LoginWipe wiped(kept);
    if (!kept.kept() || kept.user != email || kept.password != password) return;
    kept.rejected = true;
    if (auto st = logins::saveLogin(loginDir, logins::kKROS, kept); !st) {
      log::logf("kros: keeping the refusal: %v", st.error());
      return;
    }
    // The caller is the executor's thread: it never waits for the connection.
    // The news goes under loginMu with the account kept by then, so that a
    // later save's message is never overtaken by this one.
    tasks_.spawn([this] {
      std::lock_guard<std::mutex> ll(loginMu_);
      logins::Login now = logins::loadLogin(loginDir, logins::kKROS);
      std::string shown = now.shown();
      now.wipeSecrets();
      send(loginMsg(logins::kKROS, shown));
    });
  };
  // The browser sign-in (KROSSignIn) reaches the account through these.
  desk::KrosHooks h;
  h.account = [this] {
    desk::KrosAccount a;
    if (!krosAccount) return a;
    KeptAccount kept = krosAccount();
    a.email.swap(kept.user);
    a.password.swap(kept.password);
    a.refused = kept.refused;
    return a;
  };
  h.refused = [this](const std::string& email, const std::string& password) {
    if (refusedKROSAccount) refusedKROSAccount(email, password);
  };
  desk::krosSignIn().setHooks(std::move(h));
}

}  // namespace orvik
