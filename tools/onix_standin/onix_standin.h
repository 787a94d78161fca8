// A stand-in KROS ONIX API on 127.0.0.1 for tests: plain HTTP, or HTTPS with
// a self-signed certificate for "localhost" made at start; one request per
// connection, every request recorded with its headers.
//
// The API sits at /ONIX_API/api/v1/ (the web application's folder as the
// user types it, then the API's own path). Every request there must carry
// "Authorization: Bearer <token>" (else 401) and "DatabasePath" naming the
// database, compared without regard to case (missing: 400; another one: 500
// "Database '<name>' does not exist."). Then the scenario decides:
//   ok               GET of the nine collections ("documents", "partners",
//                    "enclosures", "internalaccounting", "pricinglists",
//                    "stockitembatchproperties", "stockitemgroups",
//                    "stockitems", "stocks"; names without regard to case):
//                    a JSON array of records, "pageSize" honoured; "NAME/ID"
//                    one record; "documents/types" the document types (what
//                    the agent's probe reads). POST "documents/TYPE" and
//                    "partners" add a record (201), PATCH "documents/ID"
//                    merges the body into the document (200); the writes take
//                    a JSON object and last as long as the server.
//   unauthorized     401 to every request
//   nodb             500 "Database '<name>' does not exist."
//   busy             503 with "Retry-After: 30"
//   busy-date        503 with Retry-After as an HTTP date
//   redirect         302 to the web application's sign-in page (which answers
//                    200 with HTML, so a client that follows is seen)
//   big / bigger     an answer of exactly 32 MiB / 32 MiB and one byte
//   drop             closes the connection once the request was read
//   cut              announces 1000 bytes of body, sends fewer and closes
//   echo-token       an error whose text repeats the token as received
//   echo-token-json  the same with every character of the token written as a
//                    JSON \u escape, inside a string value
//   echo-token-name  the same escaped token as an object member name
//   hang             answers nothing for 20 s, or until the server stops
//   slow             as "ok", each answer 1.5 s late
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin_http/standin_request.h"

namespace onixstandin {

using Request = standinhttp::Request;

// The web application's folder the API lives under.
inline constexpr const char* kAppPath = "/ONIX_API";

struct Options {
  std::uint16_t port = 0;  // 0: a free port
  bool tls = false;
  // Holds characters that JSON writers like to escape ("/", "+"), and no ".",
  // so it names no database of its own.
  std::string token = "onx_St4nd/In+Tok3n-Qw9zR2";
  std::string database = "DEMO_SRO";
  std::string scenario = "ok";
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // The address as a user types it: http://127.0.0.1:<port>/ONIX_API, or
  // https://localhost:<port>/ONIX_API with TLS.
  std::string root() const;
  // The API's base address: root() + "/api/v1/".
  std::string address() const;
  const Options& options() const;
  // With TLS: the certificate, as SHA-256 of its DER form in lower-case hex
  // and as PEM; empty without.
  std::string pin() const;
  std::string certificatePem() const;

  // False, and the scenario stays, for a name not listed above.
  bool setScenario(const std::string& scenario);
  static bool knownScenario(const std::string& name);

  std::vector<Request> requests() const;
  // Called for each request as it is read, from the connection's thread.
  std::function<void(const Request&)> onRequest;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace onixstandin
