#include "session/client.h"

#include <nlohmann/json.hpp>

#include "base/deadline.h"
#include "base/log.h"
#include "desktop/kros_signin.h"
#include "desktop/login_dialogs.h"
#include "exchange/onix/onix_call.h"
#include "identity/p256.h"
#include "identity/signer.h"
#include "identity/tpm/attestation.h"
#include "journal/journal.h"
#include "platform/fs.h"
#include "programs/products.h"
#include "text/name_case.h"

namespace orvik {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kGone[] = "the connection this call came from ended: nothing done";

bool containsFold(const std::vector<std::string>& list, std::string_view s) {
  for (auto& e : list)
    if (text::equalFold(e, s)) return true;
  return false;
}

std::string errorReply(std::string_view message) {
  json r = {{"r", json::array()}, {"s", "error"}, {"m", message}};
  return r.dump();
}

}  // namespace

const std::vector<std::string>& capabilities() {
  static const std::vector<std::string> caps{"xml", "xml_pdf", "logins", "programlogins",
                                             "flexi", "onixapi", "mrp", "mrpapi"};
  return caps;
}

std::string challengeBytes(std::string_view nonce) {
  std::string b = "palvendo v1";
  b += '\0';
  b.append(nonce);
  return b;
}

std::optional<OpenedDB> openedDB(std::string_view call, std::string_view reply) {
  json c = json::parse(call, nullptr, false);
  if (!c.is_object()) return std::nullopt;
  auto n = c.find("n");
  auto a = c.find("a");
  if (n == c.end() || !n->is_string() || *n != "DBOpen") return std::nullopt;
  if (a == c.end() || !a->is_array() || a->empty()) return std::nullopt;
  json r = json::parse(reply, nullptr, false);
  if (!r.is_object()) return std::nullopt;
  auto res = r.find("r");
  auto st = r.find("s");
  if (res == r.end() || !res->is_array() || res->size() < 2) return std::nullopt;
  if (st != r.end() && !st->is_null() && (!st->is_string() || !st->get_ref<const std::string&>().empty()))
    return std::nullopt;
  const json& conn = (*a)[0];
  const json& id = (*res)[0];
  const json& err = (*res)[1];
  if (!conn.is_string() || !id.is_number_integer()) return std::nullopt;
  if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (err.is_string() && !err.get_ref<const std::string&>().empty()) return std::nullopt;
  std::string lower = conn.get<std::string>();
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return OpenedDB{id.get<std::int64_t>(), lower.find("jet.oledb") != std::string::npos};
}

Client::Client() {
  loginMsgs = [this] { return keptLoginMsgs(); };
}

Client::~Client() {
  tasks_.wait();
  // The ONIXAPI operation must not reach a session that is gone.
  if (!loginDir.empty()) onix::setONIXAPIHook(nullptr);
  // Nor may the login dialogs' hooks.
  if (!loginDir.empty()) (loginDialogs ? *loginDialogs : desk::loginDialogs()).setHooks({});
  if (!loginDir.empty()) desk::krosSignIn().setHooks({});
}

void Client::setPrograms(std::vector<std::string> found, std::string target) {
  std::lock_guard<std::mutex> l(pmu_);
  found_ = std::move(found);
  target_ = std::move(target);
  journal::noteProgram(target_);
}

std::vector<std::string> Client::found() const {
  std::lock_guard<std::mutex> l(pmu_);
  return found_;
}

std::string Client::target() const {
  std::lock_guard<std::mutex> l(pmu_);
  return target_;
}

void Client::touch() { lastCall_.store(clock->nowNs()); }

std::chrono::nanoseconds Client::idle() const {
  std::int64_t last = lastCall_.load();
  if (last == 0) last = started_.load();
  if (last == 0) return 0ns;
  return std::chrono::nanoseconds(clock->nowNs() - last);
}

bool Client::paused(const std::function<void()>& f) {
  std::unique_lock<std::shared_mutex> l(work_, std::try_to_lock);
  if (!l.owns_lock()) return false;
  if (idle() < 1s) return false;
  f();
  return true;
}

void Client::run(const CancelToken& cancel) {
  started_.store(clock->nowNs());
  if (!loginDir.empty()) {
    useProgramAccount();
    useProgramServer();
    useKROSAccount();
    useONIXAPI();
    useProgramLogins();
  }
  if (!loginDir.empty()) tasks_.spawn([this, cancel] { watchFlexiLogin(cancel); });
  if (!loginDir.empty() && policy) tasks_.spawn([this, cancel] { watchProgramLogin(cancel); });
  if (!tpmDir.empty() && !tpm) {
    auto loaded = loadAttestation ? loadAttestation(tpmDir) : tpm::loadAttestation(tpmDir);
    if (loaded) {
      tpm = std::move(*loaded);
    } else {
      log::logf("TPM attestation not available: %v", loaded.error());
    }
  }
  auto delay = std::chrono::nanoseconds(1s);
  while (!cancel.cancelled()) {
    std::int64_t began = clock->nowNs();
    Error err = session(cancel);
    if (onState) onState(false, err);
    if (cancel.cancelled()) return;
    log::logf("disconnected: %v", err);
    if (clock->nowNs() - began > std::chrono::nanoseconds(60s).count()) delay = 1s;
    if (clock->sleep(delay, cancel)) return;
    delay = std::min<std::chrono::nanoseconds>(delay * 2, 60s);
  }
}

Error Client::session(const CancelToken& cancel) {
  platform::DialOptions opts;
  opts.url = url;
  opts.headers = {{"User-Agent", "palvendo/" + version}};
  auto dialed = dial(opts);
  if (!dialed) return dialed.error();
  Connection conn(std::move(*dialed));
  // However the session ends, the connection is dropped without a closing
  // handshake; cancellation drops it at once.
  int cancelId = cancel.onCancel([conn] { conn->abort(); });
  struct Cleanup {
    const CancelToken& cancel;
    int id;
    Connection& conn;
    ~Cleanup() {
      cancel.removeCallback(id);
      conn->abort();
    }
  } cleanup{cancel, cancelId, conn};

  Msg hello;
  hello.type = "hello";
  {
    std::lock_guard<std::mutex> l(pmu_);
    if (identity && signer) {
      hello.device = identity(*signer, found_);
    } else {
      Device d;
      if (signer) {
        d.key = signer->publicKey();
        d.keyKind = signer->kind();
      }
      d.installed = found_;
      hello.device = std::move(d);
    }
    hello.device->program = target_;
  }
  if (localIP) hello.device->localIP = localIP(url);
  if (tpm) tpm->fill(*hello.device);
  hello.version = version;
  hello.lang = lang;
  hello.role = "mcp";
  hello.caps = capabilities();

  Msg proof;
  {
    Deadline limit(handshakeLimit, [conn] { conn->abort(); });
    auto handshakeError = [&](Error e) {
      return limit.expired() ? Error("handshake: timed out") : e;
    };
    if (auto st = conn->sendText(encodeMsg(hello)); !st) return handshakeError(st.error());
    auto first = conn->receive();
    if (!first) return handshakeError(first.error());
    auto challenge = decodeMsg(*first);
    if (!challenge) {
      conn->close(platform::kCloseInvalidData, "failed to unmarshal JSON");
      return Error("failed to unmarshal JSON: " + challenge.error().message);
    }
    if (challenge->type != "challenge" || challenge->nonce.empty())
      return Error("the server did not send a challenge");
    if (!signer) return Error("sign: no device key");
    auto sig = signer->sign(sha256(challengeBytes(challenge->nonce)));
    if (!sig) return sig.error();
    proof.type = "proof";
    proof.sig = std::move(*sig);
    if (challenge->credential && tpm) {
      auto secret = tpm->open(*challenge->credential);
      if (secret) {
        proof.secret = std::move(*secret);
      } else {
        log::logf("TPM attestation: %v", secret.error());
      }
    }
    if (auto st = conn->sendText(encodeMsg(proof)); !st) return handshakeError(st.error());
    limit.disarm();
    if (limit.expired()) return Error("handshake: timed out");
  }

  {
    std::lock_guard<std::mutex> l(mu_);
    ws_ = conn;
  }
  struct Clear {
    Client& c;
    ~Clear() {
      std::lock_guard<std::mutex> l(c.mu_);
      c.ws_.reset();
    }
  } clear{*this};
  if (onState) onState(true, std::nullopt);
  if (!loginDir.empty() && loginMsgs) {
    std::lock_guard<std::mutex> l(loginMu_);
    for (auto& m : loginMsgs()) {
      sendOn(conn, m);
      noteLoginMsg(m);
    }
  }
  if (autostartReport) autostartReport([this, conn](const Msg& m) {
    if (!current(conn)) return false;
    std::lock_guard<std::mutex> l(mu_);
    return writeLocked(conn, m);
  });
  return serve(conn);
}

Error Client::serve(const Connection& conn) {
  bool uiSeen = false;
  for (;;) {
    auto text = conn->receive();
    if (!text) return text.error();
    auto decoded = decodeMsg(*text);
    if (!decoded) {
      conn->close(platform::kCloseInvalidData, "failed to unmarshal JSON");
      return Error("failed to unmarshal JSON: " + decoded.error().message);
    }
    Msg m = std::move(*decoded);
    if (m.type == "ui" && !uiSeen) {
      uiSeen = true;
      if (onConnected) onConnected();
    }
    if (m.type == "call") {
      tasks_.spawn([this, conn, m] { call(conn, m); });
    } else if (m.type == "xml" && xmlJob) {
      tasks_.spawn([this, conn, m] { xmlJob(conn, m); });
    } else if (m.type == "mrp" && mrpJob) {
      tasks_.spawn([this, conn, m] { mrpJob(conn, m); });
    } else if (m.type == "flexi") {
      tasks_.spawn([this, conn, m] { flexiJob ? flexiJob(conn, m) : flexi(conn, m); });
    } else if (m.type == "choose") {
      tasks_.spawn([this, exe = m.exe] { choose(exe); });
    } else if (onMsg) {
      onMsg(m);
    }
  }
}

bool Client::current(const Connection& conn) {
  std::lock_guard<std::mutex> l(mu_);
  return ws_ && ws_ == conn;
}

// Callers hold mu_, so messages never interleave on the wire.
bool Client::writeLocked(const Connection& conn, const Msg& m) {
  return static_cast<bool>(conn->sendText(encodeMsg(m)));
}

bool Client::send(const Msg& m) {
  std::lock_guard<std::mutex> l(mu_);
  if (!ws_) return false;
  return writeLocked(ws_, m);
}

void Client::sendOn(const Connection& conn, const Msg& m) {
  std::lock_guard<std::mutex> l(mu_);
  if (!ws_ || ws_ != conn) {
    log::logf("answer to call %d dropped: the connection it came from ended", m.seq);
    return;
  }
  writeLocked(conn, m);
}

void Client::call(const Connection& conn, const Msg& m) {
  std::string reply;
  {
    std::shared_lock<std::shared_mutex> l(work_);
    touch();
    if (doJSON) {
      CallGuard guard = [this, conn](const GuardQuery& q) -> std::optional<std::string> {
        if (!current(conn)) return std::string(kGone);
        return policy ? policy(q) : std::nullopt;
      };
      reply = doJSON(m.call, guard);
    } else {
      reply = errorReply("calls are not served by this agent yet");
    }
    touch();
    if (auto db = openedDB(m.call, reply); db && opened) opened(db->id, db->jet);
  }
  Msg answer;
  answer.type = "reply";
  answer.seq = m.seq;
  answer.reply = std::move(reply);
  sendOn(conn, answer);
}

void Client::choose(const std::string& exe) {
  if (!exe.empty()) {
    bool known;
    {
      std::lock_guard<std::mutex> l(pmu_);
      known = containsFold(found_, exe);
    }
    if (!known) {
      log::logf("choose: %q is not a program found here", exe);
      return;
    }
    setProgram(exe);
    return;
  }
  if (!pick) return;
  std::string picked = pick();
  if (!picked.empty()) setProgram(picked);
}

void Client::setProgram(const std::string& exe) {
  // The work folder lies in the data folder: a program the server wrote
  // there must never become the chosen one, however it was named.
  if (!programs::programPlaceAllowed(exe, dataFolder)) {
    log::logf("program %q not chosen: it lies in the app's own folder", exe);
    return;
  }
  std::unique_lock<std::shared_mutex> l(work_);
  {
    std::lock_guard<std::mutex> p(pmu_);
    target_ = exe;
    if (!containsFold(found_, exe)) found_.push_back(exe);
  }
  journal::noteProgram(exe);
  if (approve) {
    for (std::int64_t id : approve(exe))
      if (closeDB) closeDB(id);
  }
  if (!saved.empty()) {
    if (auto st = platform::writePrivateFile(saved, exe); !st) log::logf("program choice not kept: %v", st.error());
  }
  log::logf("program chosen: %s", exe);
  Msg target;
  target.type = "target";
  target.exe = exe;
  send(target);
  if (!loginDir.empty() && loginMsgs) {
    std::lock_guard<std::mutex> lm(loginMu_);
    for (auto& m : loginMsgs()) {
      send(m);
      noteLoginMsg(m);
    }
  }
}

}  // namespace orvik
