// The ABRA Flexi exchange on WinHTTP against the stand-in Flexi server, which
// the end-to-end script starts on the Linux side and names in the
// environment; skipped when it does not.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "exchange/flexi/flexi_exchange.h"

namespace orvik::flexi {
namespace {

using namespace std::chrono_literals;

// An unset variable reads as an empty string, which SetUp treats as no server being named.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class FlexiWinExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    server = env("ORVIK_FLEXI_STANDIN");
    pin1 = env("ORVIK_FLEXI_PIN1");
    pin2 = env("ORVIK_FLEXI_PIN2");
    // Only the server address decides the skip; missing pins simply read as empty strings.
    if (server.empty()) GTEST_SKIP() << "no stand-in Flexi server named";
  }
  FlexiAnswer run(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& pin = "", std::chrono::milliseconds limit = 60s) {
    // An empty pin argument falls back to pin1, so every call made through run sends a pin.
    return flexiDo(limit, server, "jana", "Heslo-7x!", pin.empty() ? pin1 : pin, method, path, body);
  }
  std::string server, pin1, pin2;
};

const char kRecord[] = R"({"winstrom":{"adresar":[{"kod":"A"}]}})";

// Returns false for nullopt. rfind at position 0 matches only when head starts the string.
bool startsWith(const std::optional<std::string>& s, const std::string& head) {
  return s && s->rfind(head, 0) == 0;
}

TEST_F(FlexiWinExchange, RecordsPrintAndWrite) {
  auto a = run("GET", "/c/demo/adresar.json?limit=1");
  ASSERT_FALSE(a.err) << *a.err;
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.mime, "application/json");
  // The pin reported back is the one the environment named as pin1.
  EXPECT_EQ(a.pinSeen, pin1);
  auto pdf = run("GET", "/c/demo/faktura-vydana/7.pdf");
  ASSERT_FALSE(pdf.err) << *pdf.err;
  EXPECT_EQ(pdf.mime, "application/pdf");
  auto put = run("PUT", "/c/demo/adresar.json", kRecord);
  ASSERT_FALSE(put.err) << *put.err;
  EXPECT_EQ(put.code, 201);
  // A 500 from the server comes back as a code, not as an error.
  EXPECT_EQ(run("GET", "/c/fail/adresar.json").code, 500);
}

TEST_F(FlexiWinExchange, Redirects) {
  auto same = run("GET", "/c/redir-same/adresar.json");
  ASSERT_FALSE(same.err) << *same.err;
  EXPECT_EQ(same.code, 200);
  for (const char* path : {"/c/redir-company/adresar.json", "/c/redir-host/adresar.json"})
    EXPECT_EQ(run("GET", path).err.value_or(""), "ABRA Flexi redirected the request (302): check the server's address");
}

TEST_F(FlexiWinExchange, SixteenMiBAndLostAnswers) {
  auto big = run("GET", "/c/big/adresar.json");
  ASSERT_FALSE(big.err) << *big.err;
  // Exactly kMaxAnswer bytes pass, while the bigger answer fails with the size message.
  EXPECT_EQ(big.body.size(), kMaxAnswer);
  EXPECT_EQ(run("GET", "/c/bigger/adresar.json").err.value_or(""),
            "the answer is larger than 16 MiB: ask for fewer records or columns");
  auto lost = run("PUT", "/c/drop/adresar.json", kRecord);
  // A lost answer to a write is outcome_unknown, while the dry-run write with no answer is only
  // reported as unreachable.
  EXPECT_TRUE(startsWith(lost.err, "outcome_unknown: no answer from ABRA Flexi (")) << lost.err.value_or("");
  auto dry = run("PUT", "/c/drop/adresar.json?dry-run=true", kRecord);
  EXPECT_TRUE(startsWith(dry.err, "ABRA Flexi is not reachable: ")) << dry.err.value_or("");
  auto cut = run("GET", "/c/cut/adresar.json");
  EXPECT_TRUE(startsWith(cut.err, "the answer broke off: ")) << cut.err.value_or("");
  // A 2 s limit keeps the hanging answer from holding up the test; it surfaces as unreachable.
  auto hung = run("GET", "/c/hang/adresar.json", "", "", 2s);
  EXPECT_TRUE(startsWith(hung.err, "ABRA Flexi is not reachable: ")) << hung.err.value_or("");
}

// The script checks that the stand-in recorded no request under /c/pinned/.
TEST_F(FlexiWinExchange, ChangedCertificateSendsNothing) {
  auto a = run("GET", "/c/pinned/adresar.json", "", pin2);
  EXPECT_EQ(a.err.value_or(""),
            "ABRA Flexi is not reachable: the Flexi server's certificate changed since the sign-in: sign in to ABRA "
            "Flexi again");
  auto w = run("PUT", "/c/pinned/adresar.json", kRecord, pin2);
  EXPECT_TRUE(startsWith(w.err, "ABRA Flexi is not reachable: ")) << w.err.value_or("");
}

// Timing figures for the notes: a small GET and a 16 MiB answer.
TEST_F(FlexiWinExchange, Timing) {
  // Each path runs five exchanges, and the elapsed time divided by five is printed per exchange:
  // for example, 600 ms in total prints 120.0 ms. ASSERT_FALSE inside the loop ends the test at
  // the first failed exchange.
  for (const char* path : {"/c/demo/adresar.json", "/c/big/adresar.json"}) {
    const int rounds = 5;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) ASSERT_FALSE(run("GET", path).err);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / rounds;
    std::printf("flexi timing %s: %.1f ms per exchange\n", path, ms);
  }
}

}  // namespace
}  // namespace orvik::flexi
