#include <gtest/gtest.h>

#include "base/base64.h"
#include "exchange/flexi/flexi_exchange.h"
#include "flexi_standin/flexi_standin.h"

namespace orvik::flexi {
namespace {

using namespace std::chrono_literals;

class FlexiExchange : public ::testing::Test {
 protected:
  flexistandin::Server server;

  // With the default empty pin, the answer still reports the server's pin in pinSeen, and later
  // calls pass that pin back.
  FlexiAnswer get(const std::string& path, const std::string& pin = "", std::chrono::milliseconds limit = 20s) {
    return flexiDo(limit, server.address(), "jana", "Heslo-7x!", pin, "GET", path, "");
  }
  // Every write sends pin(0) and the same one-record body.
  FlexiAnswer put(const std::string& path) {
    return flexiDo(20s, server.address(), "jana", "Heslo-7x!", server.pin(0), "PUT", path,
                   R"({"winstrom":{"adresar":[{"kod":"A"}]}})");
  }
};

TEST_F(FlexiExchange, ReadsRecordsAndPrintsWithTheKeptPin) {
  auto a = get("/c/demo/adresar.json?limit=1");
  ASSERT_FALSE(a.err) << *a.err;
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.mime, "application/json");
  EXPECT_NE(a.body.find("Firma s.r.o."), std::string::npos);
  EXPECT_EQ(a.pinSeen, server.pin(0));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/c/demo/adresar.json?limit=1");
  EXPECT_EQ(reqs[0].headers["authorization"], "Basic " + base64Encode("jana:Heslo-7x!"));
  EXPECT_EQ(reqs[0].headers["accept"], "application/json, application/pdf");
  // A GET carries no content-type header; the write test checks that a PUT does.
  EXPECT_EQ(reqs[0].headers.count("content-type"), 0u);

  auto pdf = get("/c/demo/faktura-vydana/12.pdf", server.pin(0));
  ASSERT_FALSE(pdf.err) << *pdf.err;
  EXPECT_EQ(pdf.mime, "application/pdf");
  EXPECT_EQ(pdf.body.rfind("%PDF-", 0), 0u);
}

TEST_F(FlexiExchange, ChangedCertificateSendsNothing) {
  server.useCert(1);
  auto a = get("/c/demo/adresar.json", server.pin(0));
  EXPECT_EQ(a.err.value_or(""),
            "ABRA Flexi is not reachable: the Flexi server's certificate changed since the sign-in: sign in to ABRA "
            "Flexi again");
  // No request is recorded because the certificate is checked before anything is sent. The write
  // is refused the same way, not as an unknown outcome.
  EXPECT_TRUE(server.requests().empty());
  // The same for a write: nothing went out, so its outcome is known.
  auto w = put("/c/demo/adresar.json");
  EXPECT_EQ(w.err.value_or("").rfind("ABRA Flexi is not reachable: ", 0), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FlexiExchange, WritesWithContentType) {
  auto a = put("/c/demo/adresar.json");
  ASSERT_FALSE(a.err) << *a.err;
  EXPECT_EQ(a.code, 201);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].body, R"({"winstrom":{"adresar":[{"kod":"A"}]}})");
}

TEST_F(FlexiExchange, RedirectsAndServerAnswers) {
  auto same = get("/c/redir-same/adresar.json");
  ASSERT_FALSE(same.err) << *same.err;
  EXPECT_EQ(same.code, 200);
  // A redirect within the same company is followed, which records a second request with ?start=0.
  // The other two redirects are refused after their first request, which makes four requests in
  // all.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/c/redir-same/adresar.json?start=0");
  for (const char* path : {"/c/redir-company/adresar.json", "/c/redir-host/adresar.json"})
    EXPECT_EQ(get(path).err.value_or(""), "ABRA Flexi redirected the request (302): check the server's address") << path;
  EXPECT_EQ(server.requests().size(), 4u);
  auto failed = get("/c/fail/adresar.json");
  EXPECT_FALSE(failed.err);
  // A 500 comes back as an answer with its code, not as an error.
  EXPECT_EQ(failed.code, 500);
}

TEST_F(FlexiExchange, AnswerOf16MiBPassesOneByteMoreDoesNot) {
  auto big = get("/c/big/adresar.json");
  ASSERT_FALSE(big.err) << *big.err;
  // Exactly kMaxAnswer bytes pass; the bigger answer is one byte more and fails.
  EXPECT_EQ(big.body.size(), kMaxAnswer);
  EXPECT_EQ(get("/c/bigger/adresar.json").err.value_or(""),
            "the answer is larger than 16 MiB: ask for fewer records or columns");
}

TEST_F(FlexiExchange, LostAnswers) {
  auto lost = put("/c/drop/adresar.json");
  // Only a lost answer to a real write is outcome_unknown. A dry-run write or a read that gets no
  // answer is reported as not reachable.
  EXPECT_EQ(lost.err.value_or("").rfind("outcome_unknown: no answer from ABRA Flexi (", 0), 0u) << *lost.err;
  auto dry = put("/c/drop/adresar.json?dry-run=true");
  EXPECT_EQ(dry.err.value_or("").rfind("ABRA Flexi is not reachable: ", 0), 0u) << *dry.err;
  EXPECT_EQ(get("/c/drop/adresar.json").err.value_or("").rfind("ABRA Flexi is not reachable: ", 0), 0u);
  EXPECT_EQ(get("/c/cut/adresar.json").err.value_or("").rfind("the answer broke off: ", 0), 0u);
  EXPECT_EQ(put("/c/cut/adresar.json").err.value_or("").rfind("outcome_unknown: the answer broke off (", 0), 0u);
  // A 1 s limit turns the hanging answer into a read timeout.
  auto hung = get("/c/hang/adresar.json", "", 1s);
  EXPECT_EQ(hung.err.value_or(""), "ABRA Flexi is not reachable: read: timed out");
}

TEST_F(FlexiExchange, RefusedBeforeAnythingIsSent) {
  EXPECT_EQ(get("/c/demo/uzivatel.json").err.value_or(""), "the agenda uzivatel is not reached");
  std::string huge(kMaxRequest + 1, ' ');
  EXPECT_EQ(flexiDo(5s, server.address(), "u", "p", "", "PUT", "/c/demo/adresar.json", huge).err.value_or(""),
            "the request is too large");
  EXPECT_EQ(flexiDo(5s, "https://", "u", "p", "", "GET", "/c.json", "").err.value_or(""), "not a Flexi address");
  // None of the three refusals reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvik::flexi
