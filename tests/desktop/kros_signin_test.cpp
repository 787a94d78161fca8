// KROSSignIn over fake browser pages: which page is filled and when it is
// left alone, that the address is checked again before each field is put,
// the answers after the button, the refusal kept for the next call, and that
// the password never reaches a log line or an answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "desktop/kros_signin.h"

namespace orvik::desk {
namespace {

using platform::AccNumber;
using platform::AccObject;
using platform::AccRef;
using platform::AccText;

constexpr const char* kKrosEmail = "jana@firma.sk";
constexpr const char* kKrosPassword = "Tajne-heslo-77";

// One node of a fake accessibility tree. Nodes are held by shared_ptr so the test keeps its own
// handle and sees what KrosSignIn put into or pressed on each node.
struct KrosFakeNode {
  std::string name, value;
  std::int64_t role = 10;
  std::uint32_t state = 0;
  std::vector<std::shared_ptr<KrosFakeNode>> kids;
  // When set, putValue reports success but leaves the value unchanged, which only reading it back
  // can notice.
  bool refusesValue = false;
  // These run after a put or a press, so a test can change the page at exactly that moment.
  std::function<void(const std::string&)> onPut;
  std::function<void()> onPress;
  int puts = 0, presses = 0;
};
using KrosNode = std::shared_ptr<KrosFakeNode>;

// An AccObject over one node. Every view made by share or children points to the same node, so a
// write through any view is seen by all of them.
class KrosFakeAcc final : public AccObject {
 public:
  explicit KrosFakeAcc(KrosNode n) : n_(std::move(n)) {}
  std::unique_ptr<AccObject> share() override { return std::make_unique<KrosFakeAcc>(n_); }
  std::int32_t childCount() override { return static_cast<std::int32_t>(n_->kids.size()); }
  std::string text(AccText what, std::int32_t) override {
    if (what == AccText::name) return n_->name;
    // A node with the protected state reports one '*' for each character of its value, as a
    // password field would, so the length of the password can be read but not its text.
    return (n_->state & kStateProtected) ? std::string(n_->value.size(), '*') : n_->value;
  }
  std::int64_t number(AccNumber what, std::int32_t) override {
    // Any number other than the role is answered with the state bits.
    return what == AccNumber::role ? n_->role : n_->state;
  }
  Rect location(std::int32_t) override { return {}; }
  // Returns at most n children, and fewer when the node has fewer.
  std::vector<AccRef> children(std::int32_t n) override {
    std::vector<AccRef> out;
    for (std::int32_t i = 0; i < n && i < childCount(); ++i)
      out.push_back({std::make_unique<KrosFakeAcc>(n_->kids[static_cast<size_t>(i)]), 0});
    return out;
  }
  bool putValue(std::int32_t, const std::string& text) override {
    ++n_->puts;
    if (n_->refusesValue) return true;  // accepted, but the field stays as it was
    n_->value = text;
    // The hook sees the value already stored.
    if (n_->onPut) n_->onPut(text);
    return true;
  }
  bool doDefaultAction(std::int32_t) override {
    ++n_->presses;
    if (n_->onPress) n_->onPress();
    return true;
  }

 private:
  KrosNode n_;
};

KrosNode krosNode(std::string name, std::int64_t role, std::uint32_t state = 0, std::string value = "") {
  auto n = std::make_shared<KrosFakeNode>();
  n->name = std::move(name);
  n->role = role;
  n->state = state;
  n->value = std::move(value);
  return n;
}

// The default redirect is written already escaped twice, as krosEscaped would give it. Any other
// redirect is inserted verbatim, so callers must pass it pre-escaped, as the example.com case
// does.
std::string krosSignInAddress(const std::string& redirect = "http://localhost:5123/signin") {
  return "https://" + krosSignInHost() +
         "/Account/Login?ReturnUrl=%2Fconnect%2Fauthorize%2Fcallback%3Fclient_id%3DKros.Desktop%26redirect_uri%3D" +
         (redirect == "http://localhost:5123/signin" ? std::string("http%253A%252F%252Flocalhost%253A5123%252Fsignin")
                                                     : redirect);
}

// A browser window: an address bar and a sign-in document.
struct FakeBrowser {
  // The toolbar comes first and the document second; the wake test takes the document as kids[1].
  KrosNode root = krosNode("", 10);
  // The bar shows the address without its scheme, a form barShowsSignIn accepts.
  KrosNode bar = krosNode("Adresa", kRoleText, 0, krosSignInHost() + "/Account/Login?ReturnUrl=x");
  KrosNode doc = krosNode("Prihlásenie", kRoleDocument, 0, krosSignInAddress());
  KrosNode email = krosNode("Email", kRoleText);
  KrosNode password = krosNode("Heslo", kRoleText, kStateProtected);
  KrosNode submit = krosNode("Prihlásiť sa", kRolePushButton);
  // A second push button on the page, which the flow must never press.
  KrosNode google = krosNode("Prihlásiť sa cez Google", kRolePushButton);

  FakeBrowser() {
    auto toolbar = krosNode("Panel", 22);
    toolbar->kids = {bar};
    doc->kids = {krosNode("Prihlásenie do KROS účtu", kRoleStaticText), email, password, submit, google,
                 krosNode("  Zabudli ste heslo?  ", kRoleStaticText)};
    root->kids = {toolbar, doc};
  }
  // Adds a static text at the end of the document, as an error message shown after the press would
  // be.
  void showText(const std::string& t) { doc->kids.push_back(krosNode(t, kRoleStaticText)); }
};

struct KrosSignInFlow : ::testing::Test {
  std::vector<std::unique_ptr<FakeBrowser>> browsers;
  // Fake milliseconds; only the sleep seam advances them.
  std::int64_t now = 0;
  int wakes = 0;
  int refusals = 0;
  std::function<void()> tick;  // the page's changes between two looks
  std::vector<std::string> logLines;
  // Built from seams() during member initialisation; the seams capture this and read browsers, now
  // and tick only when they are called.
  KrosSignIn k{seams()};

  KrosSeams seams() {
    KrosSeams s;
    // Windows are numbered from 1 by their position in browsers, and root maps a number back with
    // h.h - 1, so a window is valid only while the list is unchanged.
    s.browsers = [this] {
      std::vector<Win> out;
      for (size_t i = 0; i < browsers.size(); ++i) out.push_back(Win(static_cast<Word>(i + 1)));
      return out;
    };
    s.root = [this](Win h) {
      AccRef r;
      r.obj = std::make_unique<KrosFakeAcc>(browsers[static_cast<size_t>(h.h - 1)]->root);
      return r;
    };
    s.wake = [this](Win) { ++wakes; };
    // The only place where time passes: each sleep adds its milliseconds and then lets tick change
    // the page before the next look.
    s.sleep = [this](std::uint32_t ms) {
      now += ms;
      if (tick) tick();
    };
    s.nowMs = [this] { return now; };
    return s;
  }
  FakeBrowser& browser() {
    browsers.push_back(std::make_unique<FakeBrowser>());
    return *browsers.back();
  }
  void SetUp() override {
    // The account hook reports refused once the refusal hook has run, so a following signIn sees
    // the kept refusal. The refusal hook checks that it is handed the same e-mail and password.
    k.setHooks({[this] {
                  KrosAccount a;
                  a.email = kKrosEmail;
                  a.password = kKrosPassword;
                  a.refused = refusals > 0;
                  return a;
                },
                [this](const std::string& email, const std::string& password) {
                  EXPECT_EQ(email, kKrosEmail);
                  EXPECT_EQ(password, kKrosPassword);
                  ++refusals;
                }});
    log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
  }
  void TearDown() override {
    // The sink is cleared first, so nothing logs into this fixture during the checks; every
    // captured line is then searched for the password.
    log::setSink(nullptr);
    for (const auto& l : logLines) EXPECT_EQ(l.find(kKrosPassword), std::string::npos) << l;
  }
};

TEST_F(KrosSignInFlow, FillsPressesAndIsBackInTheProgram) {
  FakeBrowser& b = browser();
  // Pressing the button moves the document to the return address with a code, which the flow takes
  // as being back in the program.
  b.submit->onPress = [&b] { b.doc->value = "http://localhost:5123/signin?code=abc&state=1"; };
  EXPECT_EQ(k.signIn(), kKrosOK);
  EXPECT_EQ(b.email->value, kKrosEmail);
  EXPECT_EQ(b.password->value, kKrosPassword);
  EXPECT_EQ(b.submit->presses, 1);
  EXPECT_EQ(b.google->presses, 0);
  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(k.accountKept(), kKrosOK);
}

TEST_F(KrosSignInFlow, AnErrorThatStaysIsInvalidAndTheNextCallIsRejected) {
  FakeBrowser& b = browser();
  b.submit->onPress = [&b] { b.showText("Nesprávny e-mail alebo heslo."); };
  EXPECT_EQ(k.signIn(), kKrosInvalid);
  EXPECT_EQ(refusals, 1);
  // The second call answers from the kept refusal without touching the page, so presses stays at
  // 1.
  EXPECT_EQ(k.signIn(), kKrosRejected);
  EXPECT_EQ(k.accountKept(), kKrosRejected);
  EXPECT_EQ(b.submit->presses, 1);
}

// In each case the press leads to nothing settled; the answer is kKrosUserAction, and the refusal
// hook still runs exactly once.
TEST_F(KrosSignInFlow, AnswersWithoutAnOutcome) {
  struct Case {
    const char* what;
    std::function<void(FakeBrowser&)> onPress;
    const char* answer;
  };
  const Case cases[] = {
      {"another page of the service", [](FakeBrowser& b) {
         b.doc->value = "https://" + krosSignInHost() + "/Account/TwoFactor";
         b.doc->kids.clear();
       }, kKrosUserAction},
      {"a page that never answers", [](FakeBrowser&) {}, kKrosUserAction},
      // A message that differs on every look is no settled answer.
      {"a message that keeps changing", [this](FakeBrowser& b) {
         b.showText("Chyba 0");
         auto msg = b.doc->kids.back();
         // Each sleep renames the message to "Chyba 1", "Chyba 2" and so on, so no two looks read
         // the same text.
         tick = [msg, n = 0]() mutable { msg->name = "Chyba " + std::to_string(++n); };
       }, kKrosUserAction},
  };
  for (const auto& c : cases) {
    // Browsers, refusals, tick and the clock are reset for each case, while k is kept; the new
    // browser's press hook captures this case by reference.
    browsers.clear();
    refusals = 0;
    tick = nullptr;
    now = 0;
    FakeBrowser& b = browser();
    b.submit->onPress = [&b, &c] { c.onPress(b); };
    EXPECT_EQ(k.signIn(), c.answer) << c.what;
    EXPECT_EQ(refusals, 1) << c.what;
  }
}

TEST_F(KrosSignInFlow, AFilledEmailIsLeftAndOnlyThePasswordIsPut) {
  FakeBrowser& b = browser();
  // The e-mail already in the field differs only in letter case and surrounding spaces, and it
  // counts as filled, so it gets no put.
  b.email->value = " JANA@firma.sk ";
  b.submit->onPress = [&b] { b.doc->value = "http://localhost:5123/signin?code=abc"; };
  EXPECT_EQ(k.signIn(), kKrosOK);
  EXPECT_EQ(b.email->puts, 0);
  EXPECT_EQ(b.password->puts, 1);
}

// The page went elsewhere after the e-mail was put: the password is not.
TEST_F(KrosSignInFlow, ThePasswordGoesOnlyIntoTheSameSignInPage) {
  FakeBrowser& b = browser();
  // The address changes as soon as the e-mail is put, so the check before the password finds
  // another host and stops.
  b.email->onPut = [&b](const std::string&) {
    b.doc->value = "https://evil.example.com/Account/Login?ReturnUrl=x";
  };
  EXPECT_EQ(k.signIn(), kKrosNoPage);
  EXPECT_EQ(b.password->puts, 0);
  EXPECT_EQ(b.submit->presses, 0);
  EXPECT_EQ(refusals, 0);
}

TEST_F(KrosSignInFlow, PagesThatAreNotFilled) {
  {
    browser();
    browser();
    // Both windows show the sign-in form, so neither is filled.
    EXPECT_EQ(k.signIn(), kKrosSeveralPages);
    for (auto& b : browsers) EXPECT_EQ(b->email->puts + b->password->puts, 0);
  }
  {
    browsers.clear();
    FakeBrowser& b = browser();
    // With two buttons of that kind the page is not taken; the search keeps looking until the fake
    // clock has passed at least 45000 ms.
    b.doc->kids.push_back(krosNode("Prihlásiť", kRolePushButton));  // a second real sign-in button
    now = 0;
    EXPECT_EQ(k.signIn(), kKrosNoPage);
    EXPECT_GE(now, 45000);
    EXPECT_EQ(b.email->puts, 0);
  }
  {
    browsers.clear();
    FakeBrowser& b = browser();
    // Passed pre-escaped; this return address leads to example.com, not to this computer.
    b.doc->value = krosSignInAddress("http%253A%252F%252Fexample.com%253A5123%252F");
    EXPECT_EQ(k.signIn(), kKrosNoPage);
    EXPECT_EQ(b.email->puts, 0);
  }
  {
    browsers.clear();
    FakeBrowser& b = browser();
    // The put is accepted but the field stays empty, so the flow answers kKrosNotFilled and never
    // puts the password.
    b.email->refusesValue = true;
    EXPECT_EQ(k.signIn(), kKrosNotFilled);
    EXPECT_EQ(b.password->puts, 0);
  }
  // No case reached the button, so nothing was refused.
  EXPECT_EQ(refusals, 0);
}

// The address bar shows the sign-in page but the page has no document yet.
TEST_F(KrosSignInFlow, APageWithoutItsTreeIsWokenAndFoundLater) {
  FakeBrowser& b = browser();
  // The document is kept aside and removed from the window, leaving only the toolbar, while the
  // bar still shows the sign-in page.
  KrosNode doc = b.root->kids[1];
  b.root->kids.pop_back();
  b.submit->onPress = [&b] { b.doc->value = "http://localhost:5123/signin?code=abc"; };
  KrosSeams s = seams();
  // The first wake puts the document back; later wakes change nothing, and the test expects
  // exactly one wake.
  s.wake = [&](Win) {
    ++wakes;
    if (b.root->kids.size() == 1) b.root->kids.push_back(doc);
  };
  // A separate KrosSignIn over these seams; its refusal hook is null because this page succeeds.
  KrosSignIn woken(s);
  woken.setHooks({[] {
                    KrosAccount a;
                    a.email = kKrosEmail;
                    a.password = kKrosPassword;
                    return a;
                  },
                  nullptr});
  EXPECT_EQ(woken.signIn(), kKrosOK);
  EXPECT_EQ(wakes, 1);
}

TEST_F(KrosSignInFlow, NoAccount) {
  browser();
  // With no hooks there is no account. A later account without a password is no account either,
  // and nothing is put.
  k.setHooks({});
  EXPECT_EQ(k.signIn(), kKrosNoAccount);
  EXPECT_EQ(k.accountKept(), kKrosNoAccount);
  k.setHooks({[] {
                KrosAccount a;
                a.email = kKrosEmail;
                return a;
              },
              nullptr});
  EXPECT_EQ(k.signIn(), kKrosNoAccount);
  EXPECT_EQ(browsers[0]->email->puts, 0);
}

}  // namespace
}  // namespace orvik::desk
