#include "standin_server.h"

#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "proof_check.h"
#include "tpm_check.h"

namespace standin {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

}  // namespace

struct Server::Impl {
  class Session;

  Knobs knobs;
  // A single thread runs this context, so Session handlers never run concurrently; mu guards only
  // the state that other threads read.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread io;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<orvik::Msg> received;
  std::vector<std::string> events;
  // The number of sessions whose proof verified; it never decreases.
  int verified = 0;
  // The latest verified session still open; end clears it only while it is still this session.
  std::shared_ptr<Session> current;
  // Points at Server::onLine and is called from the io thread, so a handler set after construction
  // is used.
  std::function<void(const std::string&)>* onLine = nullptr;

  void event(const std::string& e) {
    {
      std::lock_guard<std::mutex> l(mu);
      // The event is stored before waiters are woken, so waitEvent finds it; onLine runs outside
      // the lock.
      events.push_back(e);
    }
    cv.notify_all();
    if (onLine && *onLine) (*onLine)("event: " + e);
  }

  void record(const orvik::Msg& m, const std::string& text) {
    {
      std::lock_guard<std::mutex> l(mu);
      received.push_back(m);
    }
    cv.notify_all();
    if (onLine && *onLine) {
      // Trailing line feeds are stripped only from the printed line, not from the stored message.
      std::string line = text;
      while (!line.empty() && line.back() == '\n') line.pop_back();
      (*onLine)("agent: " + line);
    }
  }

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(Impl& s, tcp::socket sock) : srv_(s), ws_(std::move(sock)) {}

    void start() {
      auto self = shared_from_this();
      // The HTTP request is read first so its user agent can be reported, then the upgrade is
      // accepted with a message limit of 256 MiB (256 << 20 bytes).
      http::async_read(ws_.next_layer(), buf_, req_, [self](beast::error_code e, size_t) {
        if (e) return self->end("read request: " + e.message());
        if (!websocket::is_upgrade(self->req_)) return self->end("not a WebSocket upgrade");
        self->srv_.event("hello-request user-agent=" + std::string(self->req_[http::field::user_agent]));
        self->ws_.read_message_max(256u << 20);
        self->ws_.async_accept(self->req_, [self](beast::error_code e2) {
          if (e2) return self->end("accept: " + e2.message());
          self->srv_.event("connected");
          self->readHello();
        });
      });
    }

    void write(std::string text) {
      queue_.push_back(std::move(text));
      // Only the write that makes the queue one long starts writeNext; later texts are sent from
      // the completion handler, so one write is in flight at a time and order is kept.
      if (queue_.size() == 1) writeNext();
    }

    void close() {
      auto self = shared_from_this();
      ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
    }

   private:
    void writeNext() {
      auto self = shared_from_this();
      auto done = [self](beast::error_code e, size_t) {
        // The front is popped only after its write completes, so the buffer stays valid. An error
        // stops sending and leaves later texts queued.
        self->queue_.pop_front();
        if (e) return;
        if (!self->queue_.empty()) self->writeNext();
      };
      ws_.text(true);
      const std::string& t = queue_.front();
      const std::optional<std::string>& ping = srv_.knobs.ping_mid_message;
      // Without the ping knob, or for a message under 2 bytes, the message goes as one frame.
      if (!ping || t.size() < 2) {
        ws_.async_write(net::buffer(t), done);
        return;
      }
      // A control frame may stand between the fragments of a message.
      size_t half = t.size() / 2;
      // For example, a 101-byte message is sent as 50 bytes, then the ping, then the last 51 bytes
      // with fin set.
      ws_.async_write_some(false, net::buffer(t.data(), half), [self, half, done, ping](beast::error_code e, size_t) {
        if (e) return done(e, 0);
        // The ping payload is cut to the largest size a control frame can carry.
        websocket::ping_data payload(ping->substr(0, websocket::ping_data::max_size_n));
        self->ws_.async_ping(payload, [self, half, done](beast::error_code e2) {
          if (e2) return done(e2, 0);
          // The text is read again from the queue front, which stays in place until done pops it.
          const std::string& rest = self->queue_.front();
          self->ws_.async_write_some(true, net::buffer(rest.data() + half, rest.size() - half), done);
        });
      });
    }

    void readHello() {
      read([this](const orvik::Msg& hello) {
        // A first message that is not a hello, or a hello without device data, ends the session.
        if (hello.type != "hello" || !hello.device) return end("first message was not hello");
        key_ = hello.device->key;
        device_ = *hello.device;
        // With no_challenge the agent gets ui "/app" at once and never proves, so it neither
        // becomes current nor counts as verified.
        if (srv_.knobs.no_challenge) {
          orvik::Msg ui;
          ui.type = "ui";
          ui.text = "/app";
          write(orvik::encodeMsg(ui));
          return readNext();
        }
        auto self = shared_from_this();
        timer_.expires_after(srv_.knobs.challenge_delay);
        // The handler ignores the timer's error code and always challenges.
        timer_.async_wait([self](beast::error_code) { self->challenge(); });
      });
    }

    void challenge() {
      // Each challenge gets a fresh random 32-byte nonce. The proof must sign the challenge bytes
      // built from it with hello's key.
      nonce_.assign(32, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(nonce_.data()), static_cast<int>(nonce_.size()));
      orvik::Msg c;
      c.type = "challenge";
      c.nonce = nonce_;
      // Called before the write; it may set tpmSecret_ and report TPM events.
      c.credential = tpmCredential();
      write(orvik::encodeMsg(c));
      read([this](const orvik::Msg& proof) {
        // A wrong message type or a bad signature reports "proof bad" and closes; such a session
        // is never current.
        if (proof.type != "proof" || !verifyProof(key_, nonce_, proof.sig)) {
          srv_.event("proof bad");
          close();
          return;
        }
        // The secret is compared only when a credential was sent, and the result is only reported;
        // the session reaches proof ok either way.
        if (!tpmSecret_.empty()) {
          srv_.event(proof.secret == tpmSecret_ ? "tpm secret ok"
                     : proof.secret.empty()     ? "tpm secret missing"
                                                : "tpm secret bad");
        }
        {
          std::lock_guard<std::mutex> l(srv_.mu);
          ++srv_.verified;
          srv_.current = shared_from_this();
        }
        // The event is emitted after current is set, so a waiter woken by "proof ok" can send at
        // once.
        srv_.event("proof ok");  // after `current`, so a waiter can send at once
        afterProof();
        readNext();
      });
    }

    // A credential for hello's TPM keys when they hold; none without them.
    std::optional<orvik::Credential> tpmCredential() {
      // A hello with neither an AK nor an EK public key gets no credential and no event.
      if (!device_.ak && device_.ekPub.empty()) return std::nullopt;
      auto attested = checkTpmFields(device_);
      if (!attested) {
        srv_.event("tpm attestation bad: " + attested.error().message);
        return std::nullopt;
      }
      srv_.event("tpm attestation ok");
      std::string name = attested->akName;
      // The knob flips the lowest bit of the name's last byte, so the credential names a key other
      // than the attested one.
      if (srv_.knobs.tpm_credential_other_key) name.back() = static_cast<char>(name.back() ^ 1);
      std::string secret(32, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size()));
      auto cred = makeCredential(attested->ekSpki, name, secret);
      if (!cred) {
        srv_.event("tpm attestation bad: " + cred.error().message);
        return std::nullopt;
      }
      // The secret is stored only once the credential is made, so any failure leaves the later
      // secret check off.
      tpmSecret_ = secret;
      return *cred;
    }

    void afterProof() {
      const Knobs& k = srv_.knobs;
      if (k.close_after_proof) close();
      // A byte count of 'x' characters, which is not JSON; zero sends nothing.
      if (k.oversize_after_proof) write(std::string(k.oversize_after_proof, 'x'));
      if (k.invalid_json_after_proof) write("this is not JSON");
    }

    void readNext() {
      // Keeps reading for the life of the session; each message is only recorded.
      read([this](const orvik::Msg&) { readNext(); });
    }

    template <class F>
    void read(F&& next) {
      auto self = shared_from_this();
      // The buffer is cleared first, so each text holds only its own message.
      rbuf_.clear();
      ws_.async_read(rbuf_, [self, next = std::forward<F>(next)](beast::error_code e, size_t) {
        // A close from the agent is reported with its code and reason, for example "closed by
        // agent 1009 ", before the ended event.
        if (e == websocket::error::closed) {
          auto r = self->ws_.reason();
          self->srv_.event("closed by agent " + std::to_string(r.code) + " " + std::string(r.reason.c_str()));
          return self->end("closed");
        }
        if (e) return self->end(e.message());
        std::string text = beast::buffers_to_string(self->rbuf_.data());
        auto m = orvik::decodeMsg(text);
        // A message that does not decode ends the session without being recorded.
        if (!m) return self->end("bad message from agent: " + m.error().message);
        self->srv_.record(*m, text);
        next(*m);
      });
    }

    void end(const std::string& why) {
      srv_.event("ended " + why);
      std::lock_guard<std::mutex> l(srv_.mu);
      // Only this session is cleared, so a later session that took over stays current.
      if (srv_.current.get() == this) srv_.current.reset();
    }

    Impl& srv_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buf_, rbuf_;
    http::request<http::string_body> req_;
    net::steady_timer timer_{ws_.get_executor()};
    std::deque<std::string> queue_;
    std::string key_, nonce_;
    orvik::Device device_;
    std::string tpmSecret_;  // the secret of the credential sent, if any
  };

  void accept() {
    // Each socket gets its own Session and accepting goes on; an accept error stops accepting for
    // good.
    acceptor.async_accept([this](beast::error_code e, tcp::socket sock) {
      if (e) return;
      std::make_shared<Session>(*this, std::move(sock))->start();
      accept();
    });
  }
};

Server::Server(Knobs knobs, std::uint16_t port) : impl_(std::make_shared<Impl>()) {
  impl_->knobs = knobs;
  impl_->onLine = &onLine;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->accept();
  impl_->io = std::thread([this] { impl_->ioc.run(); });
}

Server::~Server() {
  net::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    std::lock_guard<std::mutex> l(impl_->mu);
    impl_->current.reset();
  });
  // Stopping the context ends run; after the join, no handler runs during the rest of the
  // destructor.
  impl_->ioc.stop();
  impl_->io.join();
}

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Server::url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws"; }

// Takes current under the lock and posts the write to the io thread, the only place a Session's
// queue is touched. true means the write was posted, not that it was delivered.
bool Server::sendRaw(const std::string& text) {
  std::shared_ptr<Impl::Session> s;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    s = impl_->current;
  }
  if (!s) return false;
  net::post(impl_->ioc, [s, text] { s->write(text); });
  return true;
}

bool Server::send(const orvik::Msg& m) { return sendRaw(orvik::encodeMsg(m)); }

// Does nothing when no session is current.
void Server::closeCurrent() {
  std::shared_ptr<Impl::Session> s;
  {
    std::lock_guard<std::mutex> l(impl_->mu);
    s = impl_->current;
  }
  if (s) net::post(impl_->ioc, [s] { s->close(); });
}

// Scans received from index from, and next persists between wakeups so each message is tested
// once. Returns the first match, or nullopt after limit; for example, a from taken from
// receivedCount() before a send skips older replies.
std::optional<orvik::Msg> Server::waitFor(const std::function<bool(const orvik::Msg&)>& pred,
                                          std::chrono::milliseconds limit, std::size_t from) {
  std::unique_lock<std::mutex> l(impl_->mu);
  std::optional<orvik::Msg> found;
  std::size_t next = from;
  impl_->cv.wait_for(l, limit, [&] {
    for (; next < impl_->received.size(); ++next)
      if (pred(impl_->received[next])) {
        found = impl_->received[next];
        return true;
      }
    return false;
  });
  return found;
}

std::size_t Server::receivedCount() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->received.size();
}

// Searches all events since start, so an event that has already happened returns true at once.
bool Server::waitEvent(const std::string& prefix, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(impl_->mu);
  return impl_->cv.wait_for(l, limit, [&] {
    for (auto& e : impl_->events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  });
}

std::vector<orvik::Msg> Server::received() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->received;
}

std::vector<std::string> Server::events() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->events;
}

int Server::verifiedSessions() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->verified;
}

}  // namespace standin
