// The stand-in ONIX API driven by a client of its own (POSIX sockets and
// OpenSSL), so that a fault of the stand-in does not hide behind the agent's
// HTTP client, which the stand-in is there to test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "onix_standin/onix_standin.h"

namespace {

using OnixJson = nlohmann::json;

// OnixConn::receive fills this reply. status stays 0 and headers stay empty unless a blank line
// ending the header block arrived, so "no answer" shows up as status 0 together with anything
// false.
struct OnixReply {
  std::string error;      // the client's own trouble (connect, handshake)
  bool anything = false;  // at least one byte came
  bool timedOut = false;  // the wait ran out with the connection still open
  // This is read only when the reply starts with "HTTP/1.1 ".
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  // Holds every byte after the first blank line, with no Content-Length framing. A reply cut short
  // therefore yields fewer bytes than its header announces.
  std::string body;
};

// One deleter type with two overloads lets both unique_ptrs in OnixConn free their object through
// the matching OpenSSL call.
struct OnixSslFree {
  void operator()(SSL* s) const { SSL_free(s); }
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// One connection to the stand-in, over TLS when the server has it. The
// client trusts exactly the server's own certificate and checks the name
// "localhost", as a client with the usual verification would.
class OnixConn {
 public:
  // Connects to the loopback address at the server's port. Each failure records error_ and stops,
  // and receive then returns that error without reading.
  explicit OnixConn(const onixstandin::Server& server) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      error_ = "connect failed";
      return;
    }
    // For a plain server ssl_ stays null, which makes send and receive use the raw socket.
    if (!server.options().tls) return;
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    const std::string pem = server.certificatePem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) {
      error_ = "no certificate";
      return;
    }
    // The store holds only the server's own PEM certificate, so verification passes only for that
    // certificate.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), cert);
    X509_free(cert);
    // With SSL_VERIFY_PEER and no callback, SSL_connect fails when the peer's certificate does not
    // verify against the store.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), fd_);
    SSL_set_tlsext_host_name(ssl_.get(), "localhost");
    // SSL_set1_host makes the handshake also require the certificate to name "localhost". The line
    // before it sends that name as SNI.
    SSL_set1_host(ssl_.get(), "localhost");
    if (SSL_connect(ssl_.get()) != 1) {
      error_ = "handshake failed";
      return;
    }
    // The pin is the SHA-256 of the peer certificate's DER encoding, written as lower-case hex: 32
    // digest bytes give 64 characters. The HTTPS test compares it with server.pin().
    X509* peer = SSL_get1_peer_certificate(ssl_.get());
    unsigned char* der = nullptr;
    int n = i2d_X509(peer, &der);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    EVP_Digest(der, static_cast<size_t>(n), md, &mdLen, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    // Each byte gives its high nibble and then its low nibble, so 0xA7 appends "a7".
    for (unsigned i = 0; i < mdLen; ++i) (peerPin_ += hex[md[i] >> 4]) += hex[md[i] & 15];
    OPENSSL_free(der);
    X509_free(peer);
  }
  ~OnixConn() {
    // The SSL object is released before its socket is closed. ctx_ is freed afterwards, when the
    // members are destroyed.
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  OnixConn(const OnixConn&) = delete;
  OnixConn& operator=(const OnixConn&) = delete;

  const std::string& error() const { return error_; }
  const std::string& peerPin() const { return peerPin_; }

  // Loops over partial writes and returns false on the first write that moves no bytes. On the
  // plain path MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE.
  bool send(const std::string& raw) {
    for (size_t at = 0; at < raw.size();) {
      int n = ssl_ ? SSL_write(ssl_.get(), raw.data() + at, static_cast<int>(raw.size() - at))
                   : static_cast<int>(::send(fd_, raw.data() + at, raw.size() - at, MSG_NOSIGNAL));
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the server closes, or for at most `seconds` of silence.
  OnixReply receive(int seconds) {
    OnixReply out;
    out.error = error_;
    if (!error_.empty()) return out;
    // The timeout limits each read, not the whole wait. A server that keeps sending within the
    // limit is read until it closes.
    timeval tv{seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string raw;
    char buf[65536];
    for (;;) {
      // errno is cleared so that an orderly close, with n == 0, is not taken for a timeout left
      // over from an earlier call.
      errno = 0;
      int n = ssl_ ? SSL_read(ssl_.get(), buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n > 0) {
        raw.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Only a read that failed with EAGAIN or EWOULDBLOCK, which is what SO_RCVTIMEO produces
      // when it expires, counts as timed out. A close or a TLS shutdown leaves timedOut false.
      out.timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
    out.anything = !raw.empty();
    size_t end = raw.find("\r\n\r\n");
    // Without a header block the reply keeps status 0 and no headers, even if bytes came.
    if (end == std::string::npos) return out;
    out.body = raw.substr(end + 4);
    size_t line = raw.find("\r\n");
    // atoi reads the digits after the version, so "HTTP/1.1 404 Not Found" gives 404.
    if (raw.rfind("HTTP/1.1 ", 0) == 0) out.status = std::atoi(raw.c_str() + 9);
    // Walks the header lines between the status line and the blank line. Each line is split at its
    // first colon, the name is lower-cased and leading spaces are cut from the value. A repeated
    // name keeps its last value.
    for (size_t at = line + 2; at < end;) {
      size_t next = raw.find("\r\n", at);
      std::string h = raw.substr(at, next - at);
      size_t colon = h.find(':');
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
      at = next + 2;
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::string error_, peerPin_;
  std::unique_ptr<SSL_CTX, OnixSslFree> ctx_;
  std::unique_ptr<SSL, OnixSslFree> ssl_;
};

// The headers the agent sends, each replaceable or left out (nullopt).
struct OnixHeaders {
  // A nullopt field leaves that header out of the request entirely.
  std::optional<std::string> authorization, database;
  std::optional<std::string> contentType;
};

// Always sends Host, Accept and "Connection: close", so the server closes after its answer, which
// is what ends receive's loop. Content-Length is always present, and an empty body sends
// "Content-Length: 0".
std::string onixRequestText(const onixstandin::Server& server, const std::string& method, const std::string& target,
                            const std::string& body, OnixHeaders h) {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                    "\r\nAccept: application/json\r\nConnection: close\r\n";
  if (h.authorization) raw += "Authorization: " + *h.authorization + "\r\n";
  if (h.database) raw += "DatabasePath: " + *h.database + "\r\n";
  if (h.contentType) raw += "Content-Type: " + *h.contentType + "\r\n";
  return raw + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

OnixHeaders onixRightHeaders(const onixstandin::Server& server, const std::string& body) {
  // The headers the server expects: its own token as a Bearer value and its configured database.
  // Content-Type is added only for a non-empty body.
  OnixHeaders h{"Bearer " + server.options().token, server.options().database, std::nullopt};
  if (!body.empty()) h.contentType = "application/json; charset=utf-8";
  return h;
}

// One exchange at the API's path, as the agent makes it unless told otherwise.
OnixReply onixCall(const onixstandin::Server& server, const std::string& method, const std::string& path,
                   const std::string& body = "", std::optional<OnixHeaders> headers = std::nullopt) {
  // Each call opens a fresh connection.
  OnixConn conn(server);
  // The path goes under the application path; "documents/types" becomes
  // "/ONIX_API/api/v1/documents/types", as the recording test shows.
  std::string target = std::string(onixstandin::kAppPath) + "/api/v1/" + path;
  conn.send(onixRequestText(server, method, target, body, headers ? *headers : onixRightHeaders(server, body)));
  return conn.receive(10);
}

// With no callback and exceptions turned off, a body that is not JSON parses to a discarded value
// instead of throwing. The "/elsewhere" case relies on this.
OnixJson onixJson(const OnixReply& r) { return OnixJson::parse(r.body, nullptr, false); }

// The database name is compared without regard to case, but the token must match exactly and as a
// Bearer value. A missing database header gives 400, an unknown database 500, and every 401
// carries "WWW-Authenticate: Bearer". Every reply's Content-Length must match its body.
TEST(OnixStandin, ChecksTheTokenAndTheDatabase) {
  onixstandin::Server server;
  const std::string token = server.options().token;
  struct Case {
    const char* what;
    std::optional<std::string> authorization, database;
    int status;
    std::string inBody;
  } cases[] = {
      {"both right", "Bearer " + token, "DEMO_SRO", 200, "Faktúra vydaná"},
      {"database in another case", "Bearer " + token, "demo_sro", 200, "Faktúra vydaná"},
      {"another token", "Bearer x" + token, "DEMO_SRO", 401, "denied"},
      {"the token and more", "Bearer " + token + "x", "DEMO_SRO", 401, "denied"},
      {"no token", std::nullopt, "DEMO_SRO", 401, "denied"},
      {"the token as Basic", "Basic " + token, "DEMO_SRO", 401, "denied"},
      {"another database", "Bearer " + token, "DEMO", 500, "Database 'DEMO' does not exist."},
      {"no database", "Bearer " + token, std::nullopt, 400, "DatabasePath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = onixCall(server, "GET", "documents/types", "", OnixHeaders{c.authorization, c.database, std::nullopt});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.inBody), std::string::npos) << r.body;
    EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
    if (c.status == 401) {
      EXPECT_EQ(r.headers["www-authenticate"], "Bearer");
    }
  }
  // Refused requests are recorded too, so the count equals the eight cases.
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST(OnixStandin, ServesTheCollectionsAndTheProbe) {
  onixstandin::Server server;
  // The names come in mixed case, and each must still answer 200 with a non-empty JSON array.
  for (std::string name : {"documents", "Partners", "enclosures", "InternalAccounting", "pricinglists",
                           "stockitembatchproperties", "stockitemgroups", "StockItems", "stocks"}) {
    SCOPED_TRACE(name);
    auto r = onixCall(server, "GET", name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    OnixJson j = onixJson(r);
    ASSERT_TRUE(j.is_array() && !j.empty()) << r.body;
    // value("Id", 0) gives 0 when Id is missing, so a record without an Id fails here.
    for (const auto& rec : j) EXPECT_GT(rec.value("Id", 0), 0);
  }
  // The probe: what the agent takes for a working connection.
  OnixJson types = onixJson(onixCall(server, "GET", "documents/types"));
  ASSERT_TRUE(types.is_array() && !types.empty());
  for (const auto& t : types) {
    EXPECT_NE(t.value("Id", 0), 0);
    EXPECT_FALSE(t.value("Name", "").empty());
  }

  // These targets are sent without onixCall so they can reach outside /api/v1/ and change the case
  // of the prefix.
  struct Case {
    std::string target;  // under the application's folder
    int status;
    std::function<bool(const OnixJson&)> holds;
  } cases[] = {
      {"/api/v1/Documents/1000016", 200, [](const OnixJson& j) { return j.value("Id", 0) == 1000016; }},
      {"/API/V1/documents?pageSize=1&$select=Id", 200, [](const OnixJson& j) { return j.size() == 1; }},
      {"/api/v1/stocks/999", 404, [](const OnixJson& j) { return j.contains("Message"); }},
      {"/api/v1/documents/types/1", 404, [](const OnixJson& j) { return j.contains("Message"); }},
      {"/api/v1/documents/", 404, [](const OnixJson& j) { return j.contains("Message"); }},
      {"/api/v1/users", 404, [](const OnixJson& j) { return j.contains("Message"); }},
      {"/elsewhere", 404, [](const OnixJson& j) { return j.is_discarded(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    OnixConn conn(server);
    conn.send(onixRequestText(server, "GET", onixstandin::kAppPath + c.target, "", onixRightHeaders(server, "")));
    auto r = conn.receive(10);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(c.holds(onixJson(r))) << r.body;
  }
}

// POST documents/<type> creates a document with that DocumentTypeId. It answers 201, and Location
// is the server address followed by "documents/<id>".
TEST(OnixStandin, KeepsTheWritesOfDocumentsAndPartners) {
  onixstandin::Server server;
  auto made = onixCall(server, "POST", "documents/1", R"({"Number":"FV2026/0100","Total":10})");
  ASSERT_EQ(made.status, 201) << made.body;
  OnixJson doc = onixJson(made);
  const long long id = doc.value("Id", 0LL);
  // The new Id lies above 1000016, the highest one the probe cases fetch.
  EXPECT_GT(id, 1000016);
  EXPECT_EQ(doc.value("DocumentTypeId", 0), 1);
  EXPECT_EQ(made.headers["location"], server.address() + "documents/" + std::to_string(id));

  // PATCH merges the fields it is given: Total changes and Number stays. The Id in the body is
  // ignored, so the record keeps its own Id.
  auto changed = onixCall(server, "PATCH", "documents/" + std::to_string(id), R"({"Total":99,"Id":5})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  OnixJson got = onixJson(onixCall(server, "GET", "documents/" + std::to_string(id)));
  EXPECT_EQ(got.value("Total", 0), 99);
  EXPECT_EQ(got.value("Number", ""), "FV2026/0100");
  EXPECT_EQ(got.value("Id", 0LL), id);

  auto partner = onixCall(server, "POST", "Partners", R"({"Name":"Nový partner s.r.o."})");
  ASSERT_EQ(partner.status, 201) << partner.body;
  OnixJson partners = onixJson(onixCall(server, "GET", "partners"));
  // The new partner comes last in the list, and its Id differs from the document's.
  EXPECT_EQ(partners.back().value("Name", ""), "Nový partner s.r.o.");
  EXPECT_NE(partners.back().value("Id", 0LL), id);

  // The right headers except for Content-Type, which makes the one case that expects 415.
  OnixHeaders plainText = onixRightHeaders(server, "x");
  plainText.contentType = "text/plain";
  struct Case {
    std::string method, path, body;
    int status;
    std::optional<OnixHeaders> headers;
  } refused[] = {
      {"POST", "documents/9", "{}", 400, std::nullopt},  // no such document type
      {"POST", "documents", "{}", 405, std::nullopt},
      {"POST", "partners/501", "{}", 405, std::nullopt},
      {"PATCH", "partners/501", "{}", 405, std::nullopt},
      {"DELETE", "documents/1000015", "", 405, std::nullopt},
      {"PUT", "documents/1000015", "{}", 405, std::nullopt},
      {"PATCH", "documents/42", "{}", 404, std::nullopt},
      {"POST", "partners", "[1]", 400, std::nullopt},
      {"POST", "partners", "{\"Name\":", 400, std::nullopt},
      {"POST", "partners", "{}", 415, plainText},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    auto r = onixCall(server, c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    // Every refusal answers with a JSON body that has a Message field.
    EXPECT_TRUE(onixJson(r).contains("Message")) << r.body;
  }
  // None of the refused writes left a record behind.
  EXPECT_EQ(onixJson(onixCall(server, "GET", "partners")).size(), partners.size());
  // The 3 includes the document created at the start of this test.
  EXPECT_EQ(onixJson(onixCall(server, "GET", "documents")).size(), 3u);
}

TEST(OnixStandin, RecordsEveryRequestWithItsHeaders) {
  onixstandin::Server server;
  std::vector<std::string> seen;
  // The hook runs for each request, alongside the record that requests() keeps.
  server.onRequest = [&](const onixstandin::Request& r) { seen.push_back(r.method + " " + r.target); };
  onixCall(server, "GET", "documents/types", "", OnixHeaders{std::nullopt, "DEMO_SRO", std::nullopt});
  // Under "drop" the server sends nothing back, yet the request is still recorded and passed to
  // the hook.
  server.setScenario("drop");
  onixCall(server, "POST", "partners", R"({"Name":"A"})");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/ONIX_API/api/v1/documents/types");
  // Recorded header names are lower-cased, and a header that was never sent is absent.
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].headers["databasepath"], "DEMO_SRO");
  EXPECT_EQ(reqs[0].headers["accept"], "application/json");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, R"({"Name":"A"})");
  EXPECT_EQ(reqs[1].headers["authorization"], "Bearer " + server.options().token);
  EXPECT_EQ(reqs[1].headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /ONIX_API/api/v1/documents/types", "POST /ONIX_API/api/v1/partners"}));
}

TEST(OnixStandin, ServesHttpsWithACertificateForLocalhost) {
  onixstandin::Server server(onixstandin::Options{.tls = true});
  EXPECT_EQ(server.address(), "https://localhost:" + std::to_string(server.port()) + "/ONIX_API/api/v1/");
  OnixConn conn(server);
  ASSERT_EQ(conn.error(), "");
  // The pin the client computes from the handshake must equal the one the server reports.
  EXPECT_EQ(conn.peerPin(), server.pin());
  conn.send(onixRequestText(server, "GET", "/ONIX_API/api/v1/documents/types", "", onixRightHeaders(server, "")));
  auto r = conn.receive(10);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(onixJson(r).is_array());

  onixstandin::Server plain;
  EXPECT_EQ(plain.address(), "http://127.0.0.1:" + std::to_string(plain.port()) + "/ONIX_API/api/v1/");
  EXPECT_EQ(plain.pin(), "");
}

// Each way the server or the network misbehaves, over HTTP and over HTTPS.
TEST(OnixStandin, MisbehavesByScenario) {
  // 32 << 20 is 33,554,432 bytes.
  constexpr size_t k32MiB = 32u << 20;
  struct Case {
    const char* scenario;
    const char* method;
    const char* path;
    const char* body;
    int status;  // 0: no answer at all
    std::function<void(const OnixReply&, const onixstandin::Server&)> check;
  } cases[] = {
      {"ok", "GET", "documents/types", "", 200, nullptr},
      {"unauthorized", "GET", "documents/types", "", 401, nullptr},
      {"nodb", "GET", "documents/types", "", 500,
       [](const OnixReply& r, const onixstandin::Server&) {
         // With the right database sent, the "nodb" scenario still answers as if that database
         // does not exist.
         EXPECT_NE(r.body.find("Database 'DEMO_SRO' does not exist."), std::string::npos) << r.body;
       }},
      {"busy", "POST", "partners", "{}", 503,
       [](const OnixReply& r, const onixstandin::Server&) {
         EXPECT_EQ(r.headers.at("retry-after"), "30");
         EXPECT_TRUE(onixJson(r).contains("Message"));
       }},
      {"busy-date", "GET", "stocks", "", 503,
       [](const OnixReply& r, const onixstandin::Server&) {
         // The date form of Retry-After, recognised by its " GMT" suffix.
         EXPECT_NE(r.headers.at("retry-after").find(" GMT"), std::string::npos);
       }},
      {"redirect", "GET", "documents", "", 302,
       [](const OnixReply& r, const onixstandin::Server& s) {
         const std::string to = r.headers.at("location");
         // The redirect points at the login page under the server's root.
         ASSERT_EQ(to.rfind(s.root() + "/Account/Login?", 0), 0u) << to;
         // A client that follows lands on a page that is no API answer.
         OnixConn conn(s);
         // Follows the redirect by sending the part of the Location from "/ONIX_API" onward.
         conn.send(onixRequestText(s, "GET", to.substr(to.find("/ONIX_API")), "", onixRightHeaders(s, "")));
         auto page = conn.receive(10);
         EXPECT_EQ(page.status, 200);
         EXPECT_EQ(page.headers["content-type"].rfind("text/html", 0), 0u);
       }},
      {"big", "GET", "documents", "", 200,
       [&](const OnixReply& r, const onixstandin::Server&) {
         EXPECT_EQ(r.body.size(), k32MiB);
         // The reply is exactly 32 MiB, and Content-Length matches; "bigger" is one byte more.
         EXPECT_EQ(r.headers.at("content-length"), std::to_string(k32MiB));
       }},
      {"bigger", "GET", "documents", "", 200,
       [&](const OnixReply& r, const onixstandin::Server&) { EXPECT_EQ(r.body.size(), k32MiB + 1); }},
      {"echo-token", "GET", "documents/types", "", 400,
       [](const OnixReply& r, const onixstandin::Server& s) {
         EXPECT_NE(r.body.find(s.options().token), std::string::npos) << r.body;
       }},
      {"echo-token-json", "PATCH", "documents/1000015", "{}", 400,
       [](const OnixReply& r, const onixstandin::Server& s) {
         // The raw body does not hold the token as it is, yet the parsed Details entry does, so
         // the token only appears in an escaped form.
         EXPECT_EQ(r.body.find(s.options().token), std::string::npos) << r.body;
         EXPECT_EQ(onixJson(r)["Details"][0].value("Token", ""), "Bearer " + s.options().token) << r.body;
       }},
      {"echo-token-name", "GET", "documents/types", "", 400,
       [](const OnixReply& r, const onixstandin::Server& s) {
         EXPECT_EQ(r.body.find(s.options().token), std::string::npos) << r.body;
         // Here the token is a key of ModelState, again escaped in the raw text.
         EXPECT_TRUE(onixJson(r)["ModelState"].contains(s.options().token)) << r.body;
       }},
      {"cut", "GET", "documents", "", 200,
       [](const OnixReply& r, const onixstandin::Server&) {
         // The header announces 1000 bytes, but the server closes early instead of stalling.
         EXPECT_FALSE(r.timedOut);
         EXPECT_EQ(r.headers.at("content-length"), "1000");
         EXPECT_LT(r.body.size(), 1000u);
       }},
      {"drop", "POST", "documents/1", R"({"Number":"X"})", 0,
       [](const OnixReply& r, const onixstandin::Server& s) {
         // The connection closes with no byte sent, which is why this case expects status 0.
         EXPECT_FALSE(r.anything);
         EXPECT_FALSE(r.timedOut);
         // The write arrived whole before the connection went.
         EXPECT_EQ(s.requests().back().body, R"({"Number":"X"})");
       }},
  };
  // The same table runs against a plain server and then a TLS one. One server is reused, and its
  // scenario is switched before each case.
  for (bool tls : {false, true}) {
    onixstandin::Server server(onixstandin::Options{.tls = tls});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.scenario) + (tls ? " over HTTPS" : " over HTTP"));
      ASSERT_TRUE(server.setScenario(c.scenario));
      auto r = onixCall(server, c.method, c.path, c.body);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.status, c.status);
      if (c.check) c.check(r, server);
    }
    // Checks come first: a wrong token meets 401 whatever the scenario.
    server.setScenario("bigger");
    // "bigger" is still set, and a wrong token still gets 401, so the token is checked before the
    // scenario applies.
    EXPECT_EQ(onixCall(server, "GET", "documents", "", OnixHeaders{"Bearer x", "DEMO_SRO", std::nullopt}).status, 401);
    // setScenario returns false for a name it does not know.
    EXPECT_FALSE(server.setScenario("no-such-scenario"));
  }
}

TEST(OnixStandin, AHangEndsWhenTheServerStops) {
  // The "hang" scenario accepts the request and sends nothing.
  auto server = std::make_unique<onixstandin::Server>(onixstandin::Options{.scenario = "hang"});
  OnixConn conn(*server);
  conn.send(onixRequestText(*server, "GET", "/ONIX_API/api/v1/documents/types", "", onixRightHeaders(*server, "")));
  // A one-second wait shows the silence: it times out with no bytes.
  auto waited = conn.receive(1);
  EXPECT_TRUE(waited.timedOut);
  EXPECT_FALSE(waited.anything);
  // Destroying the server ends the hung connection, so the next read sees a close and not a
  // timeout.
  server.reset();
  auto after = conn.receive(10);
  EXPECT_FALSE(after.timedOut);
  EXPECT_FALSE(after.anything);
}

}  // namespace
