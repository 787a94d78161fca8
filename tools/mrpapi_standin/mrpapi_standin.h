// A stand-in MRP-K/S API service on 127.0.0.1 for tests: plain HTTP, one
// request per connection. It opens each sealed request with its key, reads
// the command and request id, and answers by its scenario:
//   ok           a sealed mrpResponse with data for the command
//   otherkey     the same, sealed with another key
//   wrongid      an answer to another request id
//   error        an answer with status/error
//   redirect     302 to another port
//   fail         HTTP 500
//   cut          announces more body than it sends, then closes
//   huge         a body one byte past the largest the agent reads
//   bomb         a sealed answer that inflates far past 40 MiB
//   doctype      a sealed answer with a DOCTYPE before the envelope
//   shortcode    an authentication code of 31 bytes
//   leak-password, leak-b64, leak-b64bare, leak-hex, leak-HEX
//                the password, or the key in that form, inside the data
//   unencrypted  answers every request unencrypted, with data
//   plain-too    answers sealed requests as "ok" and unencrypted ones with data
//   plain-refusal
//                a request that does not open with its key gets an
//                unencrypted error answer, as the service does; else "ok"
//   hang         answers nothing until the client goes
// An unencrypted request gets data only under "unencrypted" and "plain-too";
// otherwise an HTTP 400 page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin_http/standin_request.h"

namespace mrpapistandin {

struct Request : standinhttp::Request {
  std::string plain;  // the opened request XML, or the error text of opening it
  std::string command, requestId;
};

class Server {
 public:
  explicit Server(std::string key, std::uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // 127.0.0.1:<port>
  void setScenario(const std::string& scenario);
  // The marker password that "leak-password" puts into the data.
  void setPassword(const std::string& password);

  std::vector<Request> requests() const;
  int connections() const;
  // Called for each request as it is read (the command line prints it).
  std::function<void(const Request&)> onRequest;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mrpapistandin
