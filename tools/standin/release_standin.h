// A stand-in for the service's release downloads on 127.0.0.1, for tests:
// plain HTTP, or HTTPS with a self-signed certificate for "localhost" made at
// start. GET /download/NAME serves the file NAME of a folder the test fills
// (the manifest "orvik-mcp.json", its "orvik-mcp.json.sig" and the
// executable); a missing file is a 404. The scenario changes that:
//   ok                 the files as they are
//   missing            404 Not Found to every request
//   missing-signature  404 to the ".sig" file only
//   redirect           302 to the same path on "localhost" (another host
//                      than the 127.0.0.1 of the address), every request
//   redirect-download  the same for the executable only
//   redirect-same      302 to "/mirror" + the path on this host, which
//                      serves the same files
//   long-manifest      the ".json" file padded with spaces to 65 536 + 1000
//                      bytes (the signature covers the file as it is)
//   longer             the executable with one byte more than the file
//   cut                the executable announced whole, half sent, then closed
//   hang               answers nothing for 20 s, or until the server stops
//   hang-download      the same for the executable only
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin_http/standin_request.h"

namespace releasestandin {

using Request = standinhttp::Request;

struct Options {
  std::uint16_t port = 0;  // 0: a free port
  bool tls = false;
  std::string folder;  // the files served under /download/
  std::string scenario = "ok";
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // http://127.0.0.1:<port>, or https://localhost:<port> with TLS.
  std::string base() const;
  std::string pin() const;
  std::string certificatePem() const;

  bool setScenario(const std::string& scenario);
  static bool knownScenario(const std::string& name);

  std::vector<Request> requests() const;
  // Called for each request as it is read, from the connection's thread.
  std::function<void(const Request&)> onRequest;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace releasestandin
