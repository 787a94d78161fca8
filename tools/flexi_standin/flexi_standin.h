// A stand-in ABRA Flexi server on 127.0.0.1 for tests: HTTPS with one of two
// self-signed certificates for "localhost" made at start, one request per
// connection, every request recorded with its headers. The company of the
// path picks what it does:
//   demo          JSON records, a PDF for ".pdf", a PUT's result
//   redir-same    302 to the same agenda of the same company (then records)
//   redir-company 302 to another company
//   redir-host    302 to another host
//   fail          500
//   big / bigger  an answer of exactly 16 MiB / 16 MiB and one byte
//   drop          closes the connection once the request was read
//   cut           announces 1000 bytes, sends 10 and closes
//   hang          answers nothing until the client goes
// "/c.json", the sign-in's check, answers by the Basic login: the list of
// companies for the password "Heslo-7x!", 401 for any other; the users
// "bez-api" a 402 and "nie-flexi" a 200 without the companies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin_http/standin_request.h"

namespace flexistandin {

using Request = standinhttp::Request;

class Server {
 public:
  explicit Server(std::uint16_t port = 0, bool secondCert = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // https://localhost:<port>
  // SHA-256 of the DER certificates, 64 lower-case hex digits.
  std::string pin(int which) const;
  // Serves the second certificate from the next handshake on (or the first).
  void useCert(int which);

  std::vector<Request> requests() const;
  // Called for each request as it is read (the command line prints it).
  std::function<void(const Request&)> onRequest;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace flexistandin
