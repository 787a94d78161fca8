// ABRA Flexi requests from the server and the news about the kept Flexi login.
#include <chrono>

#include "base/base64.h"
#include "base/log.h"
#include "exchange/flexi/flexi_exchange.h"
#include "exchange/flexi/flexi_rules.h"
#include "journal/journal.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "programs/products.h"
#include "session/client.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// The file name within loginDir whose stamp flexiLoginNews watches. When the file does not exist,
// flexiLoginNews reports that no Flexi login is kept.
constexpr char kFlexiLoginFile[] = "flexi-login.dat";

}  // namespace

// Used to compare a kept login with the chosen program. A login without a user or an address gives
// "", so it stands for no Flexi server.
std::string flexiTargetOf(const std::optional<FlexiLogin>& login) {
  if (!login || login->user.empty() || login->url.empty()) return "";
  return programs::flexiTarget(login->url);
}

// The answer carries the request's seq so the server can pair the two. On failure it carries only
// err. On success it carries the HTTP code, the mime type and the body in base64.
void Client::flexi(const Connection& conn, const Msg& m) {
  auto start = std::chrono::steady_clock::now();
  FlexiResult r = runFlexi(conn, m);
  Msg answer;
  answer.type = "flexireply";
  answer.seq = m.seq;
  if (r.err) {
    answer.err = *r.err;
  } else {
    answer.code = r.code;
    answer.mime = std::move(r.mime);
    answer.text = base64Encode(r.body);
  }
  // In the journal before the server can see the answer.
  auto line = journal::jobEntry(journal::kFlexi, m.method, journal::pathOnly(m.path), r.err ? &*r.err : nullptr,
                                journal::microsSince(start));
  // A successful entry's detail is the HTTP status, for example "200".
  if (!r.err) line.detail = std::to_string(r.code);
  journal::record(std::move(line));
  sendOn(conn, answer);
}

// The checks run in a fixed order, each ending the request with its own err: the body decodes, the
// connection is current, Flexi is chosen, the program is unchanged, a login is kept for this
// server, and a PUT body follows the rules. Only then is the request sent, with a 120 s limit.
Client::FlexiResult Client::runFlexi(const Connection& conn, const Msg& m) {
  FlexiResult r;
  auto body = base64Decode(m.text);
  if (!body) {
    r.err = "not a request";
    return r;
  }
  // flexiMu_ lets one Flexi request run at a time. Holding work_ shared lets it run beside calls
  // but waits out program runs, which hold work_ exclusively.
  std::lock_guard<std::mutex> one(flexiMu_);
  std::shared_lock<std::shared_mutex> shared(work_);
  // Together with the Touch destructor, this marks both the start and every return for idle().
  touch();
  struct Touch {
    Client& c;
    ~Touch() { c.touch(); }
  } touchAtEnd{*this};

  // A request whose connection ended while it waited for the locks sends
  // nothing: its answer could no longer reach the server, which would then
  // repeat a write that happened.
  if (!current(conn)) {
    r.err = "the connection this request came from ended: nothing done";
    return r;
  }
  const std::string chosen = target();
  if (programs::product(chosen) != programs::kFlexi) {
    r.err = "ABRA Flexi is not the program in use";
    return r;
  }
  // An empty exe in the request skips this check.
  if (!m.exe.empty() && m.exe != chosen) {
    r.err = "the program in use changed before the request started";
    return r;
  }
  // Brings the server's view of the kept login up to date before this request relies on it.
  reportFlexiLogin();
  std::optional<FlexiLogin> login;
  // Without a login folder nothing is loaded, so the request ends just below with the no-login
  // error.
  if (loadFlexiLogin && !loginDir.empty()) {
    std::lock_guard<std::mutex> l(loginMu_);
    login = loadFlexiLogin();
  }
  if (!login || login->user.empty() || flexiTargetOf(login) != chosen) {
    r.err = "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window";
    return r;
  }
  // Only PUT bodies are checked, against the rules of the agenda named by the path.
  if (m.method == "PUT") {
    if (auto ok = flexi::flexiBodyOK(flexi::flexiAgenda(m.path), *body); !ok) {
      r.err = ok.error().message;
      return r;
    }
  }
  flexi::FlexiAnswer a =
      flexi::flexiDo(120s, login->url, login->user, login->password, login->pin, m.method, m.path, *body);
  // The query is cut from the logged path.
  log::logf("flexi: %s %s: %d %v", m.method, m.path.substr(0, m.path.find('?')), a.code,
            a.err ? std::optional<Error>(Error(*a.err)) : std::nullopt);
  r.code = a.code;
  r.mime = std::move(a.mime);
  r.body = std::move(a.body);
  r.err = std::move(a.err);
  return r;
}

void Client::watchFlexiLogin(const CancelToken& cancel) {
  while (!cancel.waitFor(2s)) reportFlexiLogin();
}

// flexiGone_ changes only when the server received the news. After a failed send the same news is
// built again on the next cycle.
void Client::reportFlexiLogin() {
  std::lock_guard<std::mutex> l(loginMu_);
  auto news = flexiLoginNews();
  if (news && send(*news)) flexiGone_ = news->text.empty();
}

// Reports a missing file once, as an empty login. While the server believes none is kept, a
// present file is read, and a user name in it is reported. If the file has no user, its mtime and
// size are kept so the same file is not reread every 2 s; a rewrite that changes either value is
// read again.
std::optional<Msg> Client::flexiLoginNews() {
  if (loginDir.empty()) return std::nullopt;
  auto stamp = platform::fileStamp(platform::joinPath(loginDir, kFlexiLoginFile));
  if (!stamp) {
    // A stamp error other than not-existing gives no news this cycle.
    if (!stamp.error().not_exist) return std::nullopt;
    flexiBadTime_ = flexiBadSize_ = 0;
    if (flexiGone_) return std::nullopt;
    return loginMsg(programs::kFlexi, "");
  }
  // While the server believes a login is kept, the file's presence tells it nothing new.
  if (!flexiGone_) return std::nullopt;
  if (stamp->mtimeNs == flexiBadTime_ && stamp->size == flexiBadSize_) return std::nullopt;
  std::optional<FlexiLogin> login;
  if (loadFlexiLogin) login = loadFlexiLogin();
  if (login && !login->user.empty()) {
    flexiBadTime_ = flexiBadSize_ = 0;
    return loginMsg(programs::kFlexi, login->user);
  }
  flexiBadTime_ = stamp->mtimeNs;
  flexiBadSize_ = stamp->size;
  return std::nullopt;
}

// Keeps flexiGone_ in step with login messages sent on other paths, such as the hook's messages
// after the proof.
void Client::noteLoginMsg(const Msg& m) {
  if (m.type == "login" && m.product == programs::kFlexi) flexiGone_ = m.text.empty();
}

}  // namespace orvik
