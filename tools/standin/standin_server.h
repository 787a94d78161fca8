// A stand-in for the service's server on 127.0.0.1: the handshake with a
// random nonce, the proof checked against the key of `hello`, then whatever a
// test or a person sends. Every message from the agent is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/msg.h"

namespace standin {

struct Knobs {
  bool no_challenge = false;                    // answer hello with a "ui" instead
  std::chrono::milliseconds challenge_delay{0};  // wait before the challenge
  bool close_after_proof = false;               // close the session right after the proof
  std::size_t oversize_after_proof = 0;         // then send a text message this long
  bool invalid_json_after_proof = false;        // then send text that is not JSON
  // Send each message in two fragments with a ping of this payload between.
  std::optional<std::string> ping_mid_message;
  // Make the TPM credential for another attestation key than hello's.
  bool tpm_credential_other_key = false;
};

class Server {
 public:
  explicit Server(Knobs knobs = {}, std::uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // ws://127.0.0.1:<port>/ws

  // To the agent of the latest session whose proof verified.
  bool send(const orvik::Msg& m);
  bool sendRaw(const std::string& text);
  // Closes the latest session from the server's side.
  void closeCurrent();

  // Waits for a message from the agent for which `pred` holds, counting
  // those already received from the `from`th on (receivedCount() taken
  // before a request looks only at what came after it). Each message is
  // looked at once however often the wait wakes.
  std::optional<orvik::Msg> waitFor(const std::function<bool(const orvik::Msg&)>& pred,
                                    std::chrono::milliseconds limit, std::size_t from = 0);
  std::size_t receivedCount() const;
  // Waits for an event (see events()) that begins with `prefix`.
  bool waitEvent(const std::string& prefix, std::chrono::milliseconds limit);
  std::vector<orvik::Msg> received() const;
  // "connected", "hello <user agent>", "proof ok", "proof bad",
  // "tpm attestation ok", "tpm attestation bad: <why>", "tpm secret ok",
  // "tpm secret missing", "tpm secret bad",
  // "closed by agent <code> <reason>", "ended <error>".
  std::vector<std::string> events() const;
  int verifiedSessions() const;

  // Called for each message and event as it happens (the command line prints them).
  std::function<void(const std::string& line)> onLine;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace standin
