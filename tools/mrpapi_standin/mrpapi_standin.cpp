#include "mrpapi_standin.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>

#include "base/base64.h"
#include "base/hex.h"
#include "exchange/mrp/mrp_api.h"
#include "exchange/mrp/mrp_command_file.h"
#include "exchange/mrp/mrp_envelope.h"
#include "exchange/xml.h"
#include "standin_http/standin_http.h"

namespace mrpapistandin {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The error text goes inside status and the data inside data, both unescaped; only the command and
// id are escaped as XML text.
std::string response(const std::string& command, const std::string& id, const std::string& data,
                     const std::string& error = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<mrpResponse><status><request command=\"" +
         orvik::mrpXmlText(command) + "\" requestId=\"" + orvik::mrpXmlText(id) + "\"/>" + error +
         "</status><data>" + data + "</data></mrpResponse>\r\n";
}

// EXPCISRAD0 gets a series list, any command mrpAPIWrite accepts gets an import count, and every
// other command gets one row naming it.
std::string dataFor(const std::string& command) {
  if (command == "EXPCISRAD0")
    return "<SeriesList><Series><Code>FV</Code><Name>Fakt\xC3\xBAry vydan\xC3\xA9</Name></Series></SeriesList>";
  if (orvik::mrpAPIWrite(command)) return "<ImportResult><Imported>1</Imported></ImportResult>";
  return "<Rows command=\"" + orvik::mrpXmlText(command) + "\"><Row>1</Row></Rows>";
}

// The command and request id of an opened request.
void readCommand(Request& r) {
  // When plain is the error text from opening, no element is found and command and requestId stay
  // empty.
  orvik::xml::Reader rd(r.plain);
  auto tree = orvik::xml::readFirstElement(rd);
  if (!tree) return;
  const auto* req = tree->child(tree->root(), "request");
  if (!req) return;
  if (const std::string* c = req->attr("command")) r.command = *c;
  if (const std::string* i = req->attr("requestId")) r.requestId = *i;
}

}  // namespace

struct Server::Impl {
  explicit Impl(std::string k) : key(std::move(k)) {}
  std::string key;
  // Guards scenario, password and requests, which answer reads on listener connections while the
  // setters run on the caller's thread.
  mutable std::mutex mu;
  std::string scenario = "ok";
  std::string password;
  std::vector<Request> requests;
  // Points at Server::onRequest, so a callback assigned after construction is still seen; it is
  // read without the lock.
  std::function<void(const Request&)>* onRequest = nullptr;
  std::unique_ptr<standinhttp::Listener> listener;

  std::string sealed(const std::string& xml, const std::string& withKey) const {
    return orvik::mrpSeal(withKey, xml, orvik::mrpVarKey());
  }

  void answer(tcp::socket& sock) {
    auto read = standinhttp::readRequest(sock);
    if (!read) return;
    Request r;
    // Copies the parsed HTTP fields into the base part and leaves plain, command and requestId to
    // be filled below.
    static_cast<standinhttp::Request&>(r) = std::move(*read);
    beast::error_code ec;
    // A request counts as sealed if the text "<encodedBody" appears anywhere in its body.
    const bool encrypted = r.body.find("<encodedBody") != std::string::npos;
    if (encrypted) {
      auto opened = orvik::mrpOpen(key, r.body, orvik::kMRPAPIPlainMax);
      // On failure the message takes the place of the XML, so the opened test below is false for
      // it.
      r.plain = opened ? *opened : opened.error().message;
    } else {
      r.plain = r.body;
    }
    readCommand(r);
    std::string scenario;
    std::string marker;
    {
      // The scenario and password are copied under the lock, so a switch mid-answer cannot change
      // this reply.
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r);
      scenario = this->scenario;
      marker = password;
    }
    if (onRequest && *onRequest) (*onRequest)(r);

    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "text/xml; charset=utf-8");
    res.keep_alive(false);
    const std::string data = dataFor(r.command);
    auto plainEnvelope = [](std::string inner) {
      // Drops the response's XML declaration, up to and including "?>", before wrapping it in an
      // unencrypted envelope.
      inner.erase(0, inner.find("?>") + 2);
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mrpEnvelope><body>" + inner + "</body></mrpEnvelope>";
    };
    const bool opened = r.plain.rfind("<?xml", 0) == 0 || r.plain.rfind("<mrpEnvelope>", 0) == 0;
    // The order matters: the two plain scenarios come first, then any other unencrypted request
    // gets the 400 page, so every later branch sees only sealed requests.
    if (scenario == "unencrypted" || (scenario == "plain-too" && !encrypted)) {
      res.body() = plainEnvelope(response(r.command, r.requestId, dataFor("EXPCISRAD0")));
    } else if (scenario == "plain-refusal" && encrypted && !opened) {
      res.body() = plainEnvelope(response("", "", "",
                                          "<error errorCode=\"2\" errorClass=\"EMrpApi\"><errorMessage>Chybn\xC3\xA1 "
                                          "po\xC5\xBEiadavka</errorMessage></error>"));
    } else if (!encrypted) {
      res.result(http::status::bad_request);
      res.set(http::field::content_type, "text/html");
      res.body() = "<html><body>Encryption is required</body></html>";
    } else if (scenario == "hang") {
      // No reply is written; the connection is left to the listener's hold.
      listener->hold(std::chrono::seconds(180));
      return;
    } else if (scenario == "cut") {
      // Promises 1000 body bytes but sends only 14, then shuts both directions.
      std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n\r\n<?xml version=";
      net::write(sock, net::buffer(raw), ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    } else if (scenario == "redirect") {
      res.result(http::status::found);
      res.set(http::field::location, "http://127.0.0.1:1/");
    } else if (scenario == "fail") {
      res.result(http::status::internal_server_error);
      res.body() = "<html><body>Internal error</body></html>";
    } else if (scenario == "huge") {
      res.body().assign(orvik::kMRPAPIBodyMax + 1, 'A');
    } else if (scenario == "bomb") {
      // 48u << 20 is 50,331,648 spaces of data, sealed with the right key.
      res.body() = sealed(response(r.command, r.requestId, std::string(48u << 20, ' ')), key);
    } else if (scenario == "otherkey") {
      // Sealed with 32 repeated bytes, which differ from the service key.
      res.body() = sealed(response(r.command, r.requestId, data), std::string(32, '\x5a'));
    } else if (scenario == "wrongid") {
      res.body() = sealed(response(r.command, "ORQ0000000000000000", data), key);
    } else if (scenario == "error") {
      res.body() = sealed(response(r.command, r.requestId, "",
                                   "<error errorCode=\"101\" errorClass=\"EMrpApi\"><errorMessage>Firma 7 neexistuje"
                                   "</errorMessage></error>"),
                          key);
    } else if (scenario == "doctype") {
      std::string env = sealed(response(r.command, r.requestId, data), key);
      // Inserted after the first CRLF in the sealed envelope.
      env.insert(env.find("\r\n") + 2, "<!DOCTYPE mrpEnvelope>");
      res.body() = env;
    } else if (scenario == "shortcode") {
      std::string env = sealed(response(r.command, r.requestId, data), key);
      // 19 is the length of "<authCode><![CDATA[": 10 for the tag plus 9 for the CDATA opener. The
      // code between it and "]]>" is swapped for the base64 of 31 bytes.
      size_t a = env.find("<authCode><![CDATA[") + 19;
      env.replace(a, env.find("]]>", a) - a, orvik::base64Encode(std::string(31, 'c')));
      res.body() = env;
    } else if (scenario.rfind("leak-", 0) == 0) {
      std::string b64 = orvik::base64Encode(key);
      std::string hex = orvik::hexLower(key);
      std::string upper = hex;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Any leak- name not listed here, leak-HEX among them, gets the uppercase hex.
      std::string secret = scenario == "leak-password"  ? orvik::mrpXmlText(marker)
                           : scenario == "leak-b64"     ? b64
                           : scenario == "leak-b64bare" ? b64.substr(0, b64.find('='))
                           : scenario == "leak-hex"     ? hex
                                                        : upper;
      res.body() = sealed(response(r.command, r.requestId, "<Note>" + secret + "</Note>" + data), key);
    } else {
      res.body() = sealed(response(r.command, r.requestId, data), key);
    }
    // Sets Content-Length from the chosen body.
    res.prepare_payload();
    http::write(sock, res, ec);
    // Shutting the send side ends the reply, matching keep_alive(false): one request per
    // connection.
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }
};

Server::Server(std::string key, std::uint16_t port) : impl_(std::make_shared<Impl>(std::move(key))) {
  impl_->onRequest = &onRequest;
  // The handler holds a raw Impl pointer, so the listener must be stopped while impl_ is still
  // alive, as the destructor does.
  impl_->listener =
      std::make_unique<standinhttp::Listener>(port, [impl = impl_.get()](tcp::socket& s) { impl->answer(s); });
}

Server::~Server() { impl_->listener->stop(); }

std::uint16_t Server::port() const { return impl_->listener->port(); }
std::string Server::address() const { return "127.0.0.1:" + std::to_string(port()); }

void Server::setScenario(const std::string& scenario) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->scenario = scenario;
}

void Server::setPassword(const std::string& password) {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->password = password;
}

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

int Server::connections() const { return impl_->listener->connections(); }

}  // namespace mrpapistandin
