// The window's ABRA Flexi sign-in: the typed login is proved against the
// server before anything is kept, and the server learns the user name only.
#include <algorithm>
#include <chrono>

#include "base/wipe.h"
#include "exchange/flexi/flexi_exchange.h"
#include "exchange/flexi/flexi_rules.h"
#include "logins/flexi_login_texts.h"
#include "logins/login_store.h"
#include "programs/products.h"
#include "session/client.h"

namespace orvik {
namespace {

using logins::FlexiText;
using logins::flexiText;

// The scheme's end, so that only the host and port remain.
std::string_view withoutScheme(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.starts_with(scheme)) return url.substr(scheme.size());
  return url;
}

// Whether the certificate of `url` is pinned rather than verified.
bool pinnedServer(std::string_view url) {
  return url.starts_with("https://") && flexi::flexiLocal(flexi::hostOnly(withoutScheme(url)));
}

}  // namespace

void Client::flexiLogin(const std::string& lang, const std::string& address, void* window) {
  if (loginDir.empty()) return;
  logins::TextChooser pick(lang);
  auto url = flexi::normalizeFlexiURL(address);
  if (!url) {
    message(flexiText(FlexiText::kBadAddress, "", pick) + url.error().message);
    return;
  }
  auto typed = promptLogin(window, logins::kFlexiCaption, flexiText(FlexiText::kPrompt, *url, pick));
  if (!typed) return;
  logins::Login next;
  logins::LoginWipe wiped(next);
  logins::takeTyped(*typed, next);

  // The check sends no pin: the certificate it meets is the one kept.
  using namespace std::chrono_literals;
  flexi::FlexiAnswer check = flexi::flexiDo(30s, *url, next.user, next.password, "", "GET", "/c.json", "");
  if (check.err) {
    message(flexiText(FlexiText::kCheckFailed, *url, pick) + *check.err);
    return;
  }
  if (check.code == 401) {
    message(flexiText(FlexiText::kRefused, *url, pick));
    return;
  }
  if (check.code == 402) {
    message(flexiText(FlexiText::kNoAPI, *url, pick));
    return;
  }
  if (check.code != 200 || check.body.find("\"companies\"") == std::string::npos) {
    message(flexiText(FlexiText::kNotFlexi, *url, pick));
    return;
  }
  next.url = *url;
  if (pinnedServer(*url)) next.pin = check.pinSeen;

  {
    std::unique_lock<std::mutex> l(loginMu_);
    if (auto st = logins::saveLogin(loginDir, programs::kFlexi, next); !st) {
      l.unlock();
      message(flexiText(FlexiText::kSaveFailed, *url, pick) + st.error().message);
      return;
    }
    if (send(loginMsg(programs::kFlexi, next.user))) flexiGone_ = false;
  }

  // One Flexi server at a time: the one signed in to before goes from the
  // programs found, so neither the server nor the window offers it again.
  const std::string target = programs::flexiTarget(*url);
  {
    std::lock_guard<std::mutex> p(pmu_);
    std::erase_if(found_, [&](const std::string& exe) {
      return exe.starts_with(programs::kFlexiPrefix) && exe != target;
    });
  }
  setProgram(target);
}

}  // namespace orvik
