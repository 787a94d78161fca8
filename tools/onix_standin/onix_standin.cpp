/*
 * Serves a small ONIX-like JSON API for tests, one request per connection, each on the
 * connection's own thread. Server builds an Impl that owns the options, the optional certificate,
 * the seeded records and the log of requests, then starts a listener whose callback is
 * Impl::serve. serve does the TLS handshake when a certificate exists and hands the stream to
 * answer. answer records the request, then respond checks the path, the token and the database and
 * applies the scenario, and finally route reads or writes the records. One mutex guards the
 * scenario, the request log, the records and the next id.
 */
#include "onix_standin.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "standin_http/standin_http.h"

namespace onixstandin {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

// The most the agent reads of an answer; "bigger" is one byte past it.
constexpr size_t kAnswerMax = 32u << 20;

// Every name respond tests for; a scenario listed here but not handled there falls through to
// route like "ok", as "slow" does after its pause.
const char* const kScenarios[] = {
    "ok",     "unauthorized", "nodb", "busy",       "busy-date",       "redirect",        "big",
    "bigger", "drop",         "cut",  "echo-token", "echo-token-json", "echo-token-name", "hang", "slow"};

// Kept in lower case because route compares them with segments that segmentsOf has already
// lowered.
const char* const kCollections[] = {"documents",          "partners",     "enclosures",
                                    "internalaccounting", "pricinglists", "stockitembatchproperties",
                                    "stockitemgroups",    "stockitems",   "stocks"};

// Lowers byte by byte; the cast to unsigned char keeps bytes above 0x7f valid for std::tolower.
std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The cap of 18 digits keeps every accepted string within long long, so the std::stoll calls in
// route cannot overflow; an empty string is refused.
bool digitsOnly(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Always gives at least one element, so route may read segs[0]: "" gives {""}, "documents/1000015"
// gives {"documents", "1000015"}, and "partners/" gives {"partners", ""}.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    out.push_back(lowered(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at)));
    if (slash == std::string::npos) return out;
    at = slash + 1;
  }
}

// The value of a query key (its name without regard to case), or empty.
std::string queryValue(const std::string& query, const std::string& key) {
  // The first matching pair wins, a pair without '=' is skipped, and the value is returned without
  // percent-decoding; for "pagesize=1&x=2" and key "pageSize" it gives "1".
  size_t at = 0;
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = pair.find('=');
    if (eq != std::string::npos && lowered(pair.substr(0, eq)) == lowered(key)) return pair.substr(eq + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

// Every ASCII character as a \u escape, so that not one byte of the token
// appears as it is: only a client that reads the JSON finds it.
std::string escapedForJson(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Keyed by the lower-case collection names route uses, plus "types", which only GET
// documents/types reads and POST documents/TYPE checks.
json seedRecords() {
  return json::parse(R"({
    "types": [
      {"Id": 1, "Name": "Faktúra vydaná", "Abbreviation": "FV"},
      {"Id": 2, "Name": "Faktúra prijatá", "Abbreviation": "FP"},
      {"Id": 3, "Name": "Pokladničný doklad", "Abbreviation": "PD"}
    ],
    "documents": [
      {"Id": 1000015, "DocumentTypeId": 1, "Number": "FV2026/0015", "PartnerId": 501,
       "IssueDate": "2026-11-30", "Total": 1210.0, "Currency": "EUR"},
      {"Id": 1000016, "DocumentTypeId": 2, "Number": "FP2026/0016", "PartnerId": 502,
       "IssueDate": "2026-12-01", "Total": 86.5, "Currency": "EUR"}
    ],
    "partners": [
      {"Id": 501, "Name": "Firma s.r.o.", "RegistrationNumber": "12345678", "City": "Žilina"},
      {"Id": 502, "Name": "Dodávateľ a.s.", "RegistrationNumber": "87654321", "City": "Brno"}
    ],
    "enclosures": [{"Id": 7001, "DocumentId": 1000015, "FileName": "faktura.pdf"}],
    "internalaccounting": [{"Id": 8001, "Number": "ID2026/0001", "Text": "Odpisy za november"}],
    "pricinglists": [{"Id": 9001, "Name": "Predajný cenník", "Currency": "EUR"}],
    "stockitembatchproperties": [{"Id": 9101, "StockItemId": 3001, "Batch": "L2026-11"}],
    "stockitemgroups": [{"Id": 9201, "Name": "Spojovací materiál"}],
    "stockitems": [{"Id": 3001, "Code": "TOV-001", "Name": "Skrutka M6", "GroupId": 9201, "Unit": "ks"}],
    "stocks": [{"Id": 4001, "Code": "HS", "Name": "Hlavný sklad"}]
  })");
}

// A record with no "Id" counts as id 0; the pointer stays valid only until the array is changed.
json* recordWithId(json& list, long long id) {
  for (auto& rec : list)
    if (rec.value("Id", 0LL) == id) return &rec;
  return nullptr;
}

json message(const std::string& text) { return json{{"Message", text}}; }

// What is done with a request besides answering it whole.
enum class Move { Answer, Drop, Cut, Hang };

}  // namespace

// Exact, case-sensitive match against kScenarios.
bool Server::knownScenario(const std::string& name) {
  for (const char* s : kScenarios)
    if (name == s) return true;
  return false;
}

struct Server::Impl {
  // The scenario starts from the options and is later changed only through setScenario; the
  // certificate exists only with TLS, and serve tests its presence to choose TLS.
  explicit Impl(Options o) : opts(std::move(o)), scenario(opts.scenario) {
    if (opts.tls) cert.emplace(1);
  }

  Options opts;
  std::optional<standinhttp::SelfSignedCert> cert;
  mutable std::mutex mu;
  std::string scenario;
  std::vector<Request> requests;
  json records = seedRecords();
  long long nextId = 2000001;
  // Points at Server::onRequest; this holds because Server can be neither copied nor moved.
  std::function<void(const Request&)>* onRequest = nullptr;
  std::unique_ptr<standinhttp::Listener> listener;

  // With TLS the host is "localhost", the name on the certificate; plain HTTP uses 127.0.0.1.
  std::string root() const {
    return (opts.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(listener->port()) + kAppPath;
  }

  void serve(tcp::socket& sock) {
    // Without TLS the plain socket is both the stream and the socket shut down; a failed handshake
    // answers nothing.
    if (!cert) return answer(sock, sock);
    ssl::stream<tcp::socket&> stream(sock, *cert->ctx);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) answer(stream, sock);
  }

  template <class Stream>
  void answer(Stream& stream, tcp::socket& sock) {
    // Nothing is recorded or answered when no whole request could be read.
    auto read = standinhttp::readRequest(stream);
    if (!read) return;
    const Request& r = *read;
    std::string now;
    {
      // The scenario is copied under the lock, so a switch during a request applies from the next
      // one.
      std::lock_guard<std::mutex> l(mu);
      requests.push_back(r);
      now = scenario;
    }
    // Called outside the lock, so the callback may call requests() or setScenario() without
    // deadlocking on the non-recursive mutex.
    if (onRequest && *onRequest) (*onRequest)(r);

    // 11 is HTTP/1.1; keep_alive(false) sends "Connection: close", which keeps to one request per
    // connection.
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.keep_alive(false);
    Move move = respond(r, now, res);
    beast::error_code ec;
    if (move == Move::Hang) {
      // Past every limit of the agent's own, yet short: Wine's WinHTTP does
      // not keep its receive time-out, so there the exchange ends only here.
      listener->hold(std::chrono::seconds(20));
      return;
    }
    if (move == Move::Drop) {
      // Nothing at all is written before the socket is closed both ways.
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    if (move == Move::Cut) {
      // Content-Length promises 1000 bytes, but only the short start of an array follows before
      // the close.
      std::string raw =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 1000\r\n"
          "Connection: close\r\n\r\n[{\"Id\":1000015,\"Number\":";
      net::write(stream, net::buffer(raw), ec);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    // Sets Content-Length from the body that respond or route filled in.
    res.prepare_payload();
    http::write(stream, res, ec);
    // One close_notify without waiting for the client's: the client reads to
    // the end and goes, it need not answer.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) SSL_shutdown(stream.native_handle());
    // Ending the send side tells the client the answer is complete.
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  void setJson(http::response<http::string_body>& res, http::status status, const json& body) {
    res.result(status);
    // The replace handler puts U+FFFD in place of invalid UTF-8, such as a database name echoed
    // from a header, instead of throwing.
    res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // The order is fixed: sign-in page, 404 outside the API, token, DatabasePath, database name,
  // then the scenario; so "unauthorized" and "nodb" act only on requests that pass the earlier
  // checks.
  Move respond(const Request& r, const std::string& now, http::response<http::string_body>& res) {
    const size_t q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
    const std::string app = lowered(kAppPath);
    const std::string api = app + "/api/v1/";
    // Answered without any token, so a client that follows the "redirect" scenario's Location ends
    // here with 200 HTML.
    if (lowered(path).rfind(app + "/account/login", 0) == 0) {
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = "<html><body><form>ONIX sign-in</form></body></html>";
      return Move::Answer;
    }
    // The prefix test is on the lowered path, so "/onix_api/API/V1/stocks" is inside the API.
    if (lowered(path).rfind(api, 0) != 0) {
      res.result(http::status::not_found);
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = "<html><body>404 - File or directory not found.</body></html>";
      return Move::Answer;
    }

    auto auth = r.headers.find("authorization");
    std::string token;
    // Only the "Bearer " prefix is matched without regard to case; the rest must equal opts.token
    // exactly.
    if (auth != r.headers.end() && lowered(auth->second.substr(0, 7)) == "bearer ") token = auth->second.substr(7);
    auto db = r.headers.find("databasepath");
    if (token != opts.token || now == "unauthorized") {
      res.set(http::field::www_authenticate, "Bearer");
      setJson(res, http::status::unauthorized, message("Authorization has been denied for this request."));
      return Move::Answer;
    }
    if (db == r.headers.end()) {
      setJson(res, http::status::bad_request, message("The DatabasePath header is missing."));
      return Move::Answer;
    }
    // The echoed name keeps its original case from the header.
    if (lowered(db->second) != lowered(opts.database) || now == "nodb") {
      setJson(res, http::status::internal_server_error,
              json{{"Message", "An error has occurred."},
                   {"ExceptionMessage", "Database '" + db->second + "' does not exist."}});
      return Move::Answer;
    }

    // Each connection has a thread of its own: a slow answer holds no other.
    if (now == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (now == "drop") return Move::Drop;
    if (now == "cut") return Move::Cut;
    if (now == "hang") return Move::Hang;
    if (now == "busy" || now == "busy-date") {
      res.set(http::field::retry_after, now == "busy" ? "30" : "Wed, 16 Dec 2026 08:00:00 GMT");
      setJson(res, http::status::service_unavailable, message("The service is busy. Try again later."));
      return Move::Answer;
    }
    if (now == "redirect") {
      res.result(http::status::found);
      // root() carries the live port and scheme, so the redirect points back at this server.
      res.set(http::field::location, root() + "/Account/Login?ReturnUrl=%2FONIX_API%2Fapi%2Fv1%2F");
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = "<html><body>Object moved</body></html>";
      return Move::Answer;
    }
    if (now == "big" || now == "bigger") {
      // 32 << 20 is 33554432 bytes: '[' then spaces then ']', an empty JSON array; "bigger" makes
      // it 33554433.
      res.body().assign(kAnswerMax + (now == "bigger" ? 1 : 0), ' ');
      res.body().front() = '[';
      res.body().back() = ']';
      return Move::Answer;
    }
    if (now == "echo-token") {
      // The token goes out as received inside the message string.
      setJson(res, http::status::bad_request, message("The token " + token + " is not valid for this database."));
      return Move::Answer;
    }
    if (now == "echo-token-json" || now == "echo-token-name") {
      // Written by hand: a JSON library would undo the escapes.
      std::string t = escapedForJson(token);
      res.result(http::status::bad_request);
      res.body() = now == "echo-token-json"
                       ? R"({"Message":"The request is invalid.","Details":[{"Token":"Bearer )" + t + R"("}]})"
                       : R"({"Message":"The request is invalid.","ModelState":{")" + t + R"(":["unknown"]}})";
      return Move::Answer;
    }
    // The path keeps its case here, and segmentsOf lowers the segments.
    route(r, path.substr(api.size()), query, res);
    return Move::Answer;
  }

  void route(const Request& r, const std::string& rel, const std::string& query,
             http::response<http::string_body>& res) {
    const std::vector<std::string> segs = segmentsOf(rel);
    bool known = false;
    // segs[0] always exists because segmentsOf never returns an empty vector.
    for (const char* c : kCollections) known = known || segs[0] == c;
    const json nowhere = message("No HTTP resource was found that matches the request URI '" + r.target + "'.");
    // Held for the rest of route, as it reads and changes records and nextId, which other
    // connection threads share.
    std::lock_guard<std::mutex> l(mu);
    if (r.method == "GET") {
      // Tested before the collection check, as "types" is not in kCollections.
      if (segs.size() == 2 && segs[0] == "documents" && segs[1] == "types")
        return setJson(res, http::status::ok, records["types"]);
      if (!known || segs.size() > 2 || (segs.size() == 2 && !digitsOnly(segs[1])))
        return setJson(res, http::status::not_found, nowhere);
      json& list = records[segs[0]];
      if (segs.size() == 2) {
        const json* rec = recordWithId(list, std::stoll(segs[1]));
        if (!rec)
          return setJson(res, http::status::not_found, message("No record " + segs[1] + " in " + segs[0] + "."));
        return setJson(res, http::status::ok, *rec);
      }
      // A copy, so trimming to pageSize leaves the stored list whole; with two documents,
      // "pageSize=1" gives only the first, while "0" or a non-number gives both.
      json page = list;
      std::string size = queryValue(query, "pageSize");
      if (digitsOnly(size) && std::stoll(size) > 0 && page.size() > static_cast<size_t>(std::stoll(size)))
        page.erase(page.begin() + std::stoll(size), page.end());
      return setJson(res, http::status::ok, page);
    }

    // In POST documents/N the number is a document type, not a record id.
    const bool postDocument = r.method == "POST" && segs.size() == 2 && segs[0] == "documents" && digitsOnly(segs[1]);
    const bool postPartner = r.method == "POST" && segs.size() == 1 && segs[0] == "partners";
    const bool patchDocument = r.method == "PATCH" && segs.size() == 2 && segs[0] == "documents" && digitsOnly(segs[1]);
    // Any other method or shape, including POST to an unknown collection, gets 405 rather than
    // 404.
    if (!postDocument && !postPartner && !patchDocument)
      return setJson(res, http::status::method_not_allowed,
                     message("The requested resource does not support http method '" + r.method + "'."));
    auto type = r.headers.find("content-type");
    // A prefix test, so parameters such as "; charset=utf-8" are accepted, without regard to case.
    if (type == r.headers.end() || lowered(type->second).rfind("application/json", 0) != 0)
      return setJson(res, http::status::unsupported_media_type,
                     message("The request entity's media type is not supported for this resource."));
    // Parses without throwing; bad JSON is discarded, which is not an object, so it gets 400.
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return setJson(res, http::status::bad_request, message("A JSON object is expected."));

    if (patchDocument) {
      json* doc = recordWithId(records["documents"], std::stoll(segs[1]));
      if (!doc) return setJson(res, http::status::not_found, message("No record " + segs[1] + " in documents."));
      // merge_patch deletes members whose value is null, so the saved Id is put back and a patch
      // can neither change nor remove it.
      const json id = (*doc)["Id"];
      doc->merge_patch(body);
      (*doc)["Id"] = id;
      return setJson(res, http::status::ok, *doc);
    }
    if (postDocument) {
      const long long typeId = std::stoll(segs[1]);
      // Only the ids in "types" (1, 2, 3) are accepted, and the type from the path replaces any
      // DocumentTypeId in the body.
      if (!recordWithId(records["types"], typeId))
        return setJson(res, http::status::bad_request, message("Unknown document type " + segs[1] + "."));
      body["DocumentTypeId"] = typeId;
    }
    // Overwrites any Id the client sent; the first created record gets 2000001, whatever its
    // collection.
    body["Id"] = nextId++;
    const std::string collection = postDocument ? "documents" : "partners";
    records[collection].push_back(body);
    res.set(http::field::location,
            root() + "/api/v1/" + collection + "/" + std::to_string(body["Id"].get<long long>()));
    setJson(res, http::status::created, body);
  }
};

// onRequest is wired before the listener exists; the callback holds a raw Impl pointer, which is
// why the destructor stops the listener while impl_ is still alive.
Server::Server(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->onRequest = &onRequest;
  impl_->listener = std::make_unique<standinhttp::Listener>(impl_->opts.port,
                                                            [impl = impl_.get()](tcp::socket& s) { impl->serve(s); });
}

Server::~Server() { impl_->listener->stop(); }

std::uint16_t Server::port() const { return impl_->listener->port(); }
std::string Server::root() const { return impl_->root(); }
std::string Server::address() const { return impl_->root() + "/api/v1/"; }
const Options& Server::options() const { return impl_->opts; }
std::string Server::pin() const { return impl_->cert ? impl_->cert->pin : ""; }
std::string Server::certificatePem() const { return impl_->cert ? impl_->cert->pem : ""; }

// An unknown name is refused before the lock is taken, leaving the current scenario as it is.
bool Server::setScenario(const std::string& scenario) {
  if (!knownScenario(scenario)) return false;
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->scenario = scenario;
  return true;
}

// Returns a copy made under the lock, so callers can read it while connection threads keep
// appending.
std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->requests;
}

}  // namespace onixstandin
