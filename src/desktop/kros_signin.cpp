/*
 * Signs in to the account service by filling the sign-in page of a running browser through its
 * accessibility tree. krosPages walks each browser window's tree for documents whose address is
 * the desktop sign-in, and readPage collects their texts, password field, e-mail field and sign-in
 * button. signIn takes the stored account from the hooks and waits for exactly one usable page. It
 * fills the e-mail, then the password, and checks before each step that the page is unchanged.
 * outcome then presses the button and watches for the return address with a code, a repeated new
 * message, or another page of the service. Timing, browser discovery and tree access all go
 * through the seams in s_.
 */
#include "desktop/kros_signin.h"

#include <chrono>
#include <set>
#include <thread>

#include "base/ascii.h"
#include "base/log.h"
#include "base/wipe.h"
#include "calls/action.h"
#include "desktop/acc_tree.h"
#include "desktop/processes.h"
#include "desktop/windows.h"
#include "platform/env.h"
#include "platform/input.h"
#include "text/name_case.h"
#include "text/simple_case.h"
#include "text/winpath.h"

namespace orvik::desk {

using platform::AccNumber;
using platform::AccRef;
using platform::AccText;

namespace {

constexpr const char* kBrowserClass = "Chrome_WidgetWin_1";

// Keeps a second ref to the same accessible element by asking its object to share itself; an empty
// ref stays empty.
AccRef shareRef(const AccRef& r) {
  AccRef out;
  if (r.obj) out.obj = r.obj->share();
  out.child = r.child;
  return out;
}

std::int64_t roleOf(const AccRef& r) { return acc::num(r, AccNumber::role); }

std::uint32_t stateOf(const AccRef& r) {
  std::int64_t s = acc::num(r, AccNumber::state);
  // A negative state is read as no state bits set.
  return s < 0 ? 0 : static_cast<std::uint32_t>(s);
}

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// The sign-in button's name begins with "Prihlásiť"; the buttons of the other
// providers ("Prihlásiť cez Google") do not count.
bool signInButton(const std::string& name) {
  return name.rfind("Prihlásiť", 0) == 0 && name.find("cez") == std::string::npos;
}

// The texts of `now` that `before` did not hold, joined with single spaces.
std::string newTexts(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  // Texts are matched as a multiset, so a text shown more often now adds only the extra copies.
  // For example, before {a, a} and now {a, a, a, b} gives "a b".
  std::multiset<std::string> old(before.begin(), before.end());
  std::string out;
  for (const auto& t : now) {
    if (auto it = old.find(t); it != old.end()) {
      old.erase(it);
      continue;
    }
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Calls the refused hook when the sign-in ends with anything but "ok".
class RefusalOnExit {
 public:
  RefusalOnExit(const KrosHooks& hooks, const KrosAccount& account) : hooks_(hooks), account_(account) {}
  ~RefusalOnExit() {
    // Nothing happens when the sign-in ended ok or no refused hook is set; an exception from the
    // hook is logged instead of leaving the destructor.
    if (ok || !hooks_.refused) return;
    try {
      hooks_.refused(account_.email, account_.password);
    } catch (const std::exception& e) {
      log::logf("kros sign-in: keeping the refusal failed: %v", e.what());
    }
  }
  RefusalOnExit(const RefusalOnExit&) = delete;
  RefusalOnExit& operator=(const RefusalOnExit&) = delete;
  bool ok = false;

 private:
  const KrosHooks& hooks_;
  const KrosAccount& account_;
};

std::vector<std::string> browserFolders() {
  std::vector<std::string> out;
  // Each of the three program-folder variables that is set adds two install folders. Both are
  // lower-cased and end in a backslash, so the prefix test cannot match a sibling folder with a
  // longer name.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    auto base = platform::getEnv(var);
    if (!base || base->empty()) continue;
    out.push_back(lowerText(winpath::join(*base, "Google\\Chrome\\Application")) + "\\");
    out.push_back(lowerText(winpath::join(*base, "Microsoft\\Edge\\Application")) + "\\");
  }
  return out;
}

}  // namespace

// Each account copy wipes its e-mail and password when destroyed, so the copies in signIn and
// accountKept are cleared on every way out.
KrosAccount::~KrosAccount() {
  wipe(email);
  wipe(password);
}

KrosSeams::KrosSeams()
    : browsers(krosBrowsers),
      root([](Win h) {
        std::uint32_t code = 0;
        return platform::accessibleRoot(h.h, code);
      }),
      wake(wakePage),
      sleep([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      nowMs([] {
        // Steady-clock milliseconds, so wall-clock changes do not move the deadlines built on
        // them.
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      }) {}

std::vector<Win> krosBrowsers() {
  const std::vector<std::string> folders = browserFolders();
  Processes& p = processes();
  std::set<std::uint32_t> pids;
  // Only this session's processes with one of the two browser names count, and only if their image
  // path starts with one of the install folders.
  for (const Proc& proc : p.sessionProcesses({"chrome.exe", "msedge.exe"}, p.mySession())) {
    if (proc.exe.empty()) continue;
    const std::string image = lowerText(winpath::clean(proc.exe));
    for (const auto& f : folders)
      if (image.rfind(f, 0) == 0) pids.insert(proc.pid);
  }
  std::vector<Win> out;
  if (pids.empty()) return out;
  Windows& w = windows();
  // Of those processes' top windows, only ones with the browser's frame class are returned.
  for (Win h : w.topWindows(pids))
    if (w.port().className(h) == kBrowserClass) out.push_back(h);
  return out;
}

bool onTop(Win w) {
  Windows& ws = windows();
  Rect r = ws.port().rect(w);
  // A window counts as on top when the window at its centre belongs to the same process, so one of
  // its own popups over the middle still counts.
  Win at = ws.windowAtPoint(r.l + (r.r - r.l) / 2, r.t + (r.b - r.t) / 2);
  return at && ws.port().processId(at) == ws.port().processId(w);
}

void wakePage(Win w) {
  platform::InputPort& in = platform::inputPort();
  // A minimised window is shown without activation. A covered one is lifted by setting and
  // clearing topmost, then asked for the foreground, before the whole accessibility tree is
  // requested.
  if (in.iconic(w)) platform::showWithoutActivating(w.h);
  if (!onTop(w)) {
    in.setTopmost(w, true);
    in.setTopmost(w, false);
    in.setForeground(w);
  }
  platform::askWholeTree(w.h);
}

bool put(const AccRef& r, const std::string& text) {
  if (!r.obj) return false;
  std::string copy = text;
  // The copy is wiped on return whatever putValue answers; a null object fails before any copy is
  // made.
  WipeOnExit wiped(copy);
  return r.obj->putValue(r.child, copy);
}

void KrosSignIn::setHooks(KrosHooks hooks) {
  // Hooks are copied in and out under hooksMu_, so signIn works on a snapshot taken at its start
  // while setHooks may run on another thread.
  std::lock_guard<std::mutex> l(hooksMu_);
  hooks_ = std::move(hooks);
}

KrosHooks KrosSignIn::hooks() {
  std::lock_guard<std::mutex> l(hooksMu_);
  return hooks_;
}

void KrosSignIn::visitAcc(const AccRef& ref, int depth, const Visitor& visit) {
  // Depth counts from 0 at the root, so elements deeper than maxDepth are never visited. A false
  // from visit skips that element's children but not its siblings.
  if (depth > s_.maxDepth) return;
  if (!visit(ref)) return;
  auto children = acc::kids(ref);
  for (auto& child : children) {
    if (child) visitAcc(child, depth + 1, visit);
    child = {};  // released before the next sibling is walked
  }
}

KrosPage KrosSignIn::readPage(Win w, AccRef doc, std::string url, KrosUrl redirect) {
  KrosPage page;
  page.window = w;
  page.url = std::move(url);
  page.redirect = std::move(redirect);
  visitAcc(doc, 0, [&page](const AccRef& r) {
    const std::int64_t role = roleOf(r);
    if (role == kRoleStaticText) {
      std::string name = trimmed(acc::str(r, AccText::name));
      if (!name.empty()) page.texts.push_back(std::move(name));
    } else if (role == kRoleText) {
      // Every protected text field is counted as a password, so signIn can insist on exactly one;
      // only the first is kept.
      if (stateOf(r) & kStateProtected) {
        if (page.passwords++ == 0) page.password = shareRef(r);
      } else if (!page.email && text::equalFold(trimmed(acc::str(r, AccText::name)), "Email")) {
        page.email = shareRef(r);
      }
    } else if (role == kRolePushButton) {
      // Only buttons whose name passes signInButton are counted, and the first of them is kept.
      if (signInButton(trimmed(acc::str(r, AccText::name))) && page.submits++ == 0) page.submit = shareRef(r);
    }
    return true;
  });
  page.doc = std::move(doc);
  return page;
}

std::vector<KrosPage> KrosSignIn::krosPages() {
  std::vector<KrosPage> pages;
  for (Win w : s_.browsers()) {
    AccRef root = s_.root(w);
    if (!root) continue;
    struct Found {
      AccRef doc;
      std::string url;
      KrosUrl redirect;
    };
    std::vector<Found> found;
    bool barShows = false;
    visitAcc(root, 0, [&](const AccRef& r) {
      const std::int64_t role = roleOf(r);
      if (role == kRoleDocument) {
        std::string url = acc::str(r, AccText::value);
        // A document's own subtree is not walked here; its address decides whether it is a sign-in
        // page, and readPage walks it afterwards.
        if (auto redirect = loginRedirect(url)) found.push_back({shareRef(r), std::move(url), std::move(*redirect)});
        return false;
      }
      if (role == kRoleText && barShowsSignIn(acc::str(r, AccText::value))) barShows = true;
      return true;
    });
    // When the bar shows the sign-in but no document qualified, the window is woken so that a
    // later look can find the page.
    if (found.empty() && barShows) s_.wake(w);
    for (auto& f : found) pages.push_back(readPage(w, std::move(f.doc), std::move(f.url), std::move(f.redirect)));
  }
  return pages;
}

bool KrosSignIn::browserAt(const std::function<bool(const std::string&)>& test) {
  bool matched = false;
  for (Win w : s_.browsers()) {
    AccRef root = s_.root(w);
    if (!root) continue;
    visitAcc(root, 0, [&](const AccRef& r) {
      // Once matched, each further element returns false, which ends the walk of this window's
      // tree early.
      if (matched) return false;
      if (roleOf(r) == kRoleDocument && test(acc::str(r, AccText::value))) matched = true;
      return !matched;
    });
    if (matched) return true;
  }
  return false;
}

std::string KrosSignIn::krosOtherPage() {
  std::string last;
  for (Win w : s_.browsers()) {
    AccRef root = s_.root(w);
    if (!root) continue;
    visitAcc(root, 0, [&](const AccRef& r) {
      if (roleOf(r) == kRoleDocument)
        if (auto path = krosOtherPath(acc::str(r, AccText::value))) last = std::move(*path);
      return true;
    });
  }
  return last;
}

bool KrosSignIn::settled(const std::function<bool()>& test) {
  // test runs at least once even with a totalMs of 0, and sleeps everyMs between tries until the
  // deadline.
  const std::int64_t end = s_.nowMs() + s_.settle.totalMs;
  for (;;) {
    if (test()) return true;
    if (s_.nowMs() >= end) return false;
    s_.sleep(s_.settle.everyMs);
  }
}

// The document the page was found in still shows that sign-in address, and
// it is still the one sign-in page open, in the same browser window.
bool KrosSignIn::stillTheSame(const KrosPage& page) {
  const std::string now = acc::str(page.doc, AccText::value);
  // The address is read afresh from the document. A changed address, or one that is no longer a
  // sign-in address, stops the fill before any value is put.
  if (now != page.url || !loginRedirect(now)) return false;
  auto pages = krosPages();
  return pages.size() == 1 && pages[0].url == page.url && pages[0].window == page.window;
}

std::string KrosSignIn::accountKept() {
  KrosHooks hk = hooks();
  if (!hk.account) return kKrosNoAccount;
  KrosAccount a = hk.account();
  // The same account checks that begin signIn, without looking at any page.
  if (a.email.empty() || a.password.empty()) return kKrosNoAccount;
  return a.refused ? kKrosRejected : kKrosOK;
}

std::string KrosSignIn::signIn() {
  KrosHooks hk = hooks();
  if (!hk.account) return kKrosNoAccount;
  KrosAccount a = hk.account();
  if (a.email.empty() || a.password.empty()) return kKrosNoAccount;
  if (a.refused) return kKrosRejected;

  // The page: exactly one, with one password field, one sign-in button and an
  // e-mail field.
  KrosPage page;
  bool found = false;
  const std::int64_t findEnd = s_.nowMs() + s_.findPage.totalMs;
  while (!found) {
    auto pages = krosPages();
    // Several sign-in pages make the target ambiguous, so the sign-in stops at once instead of
    // waiting.
    if (pages.size() > 1) return kKrosSeveralPages;
    if (pages.size() == 1 && pages[0].passwords == 1 && pages[0].submits == 1 && pages[0].email) {
      page = std::move(pages[0]);
      found = true;
      break;
    }
    // A single page without exactly one password field and one button, or without an e-mail field,
    // is looked for again until findPage.totalMs runs out.
    if (s_.nowMs() >= findEnd) return kKrosNoPage;
    s_.sleep(s_.findPage.everyMs);
  }

  // The e-mail, unless the field holds it already.
  auto emailThere = [&] { return text::equalFold(trimmed(acc::str(page.email, AccText::value)), a.email); };
  // An e-mail already present, ignoring case and surrounding spaces, is left as it is.
  if (!emailThere()) {
    if (!stillTheSame(page)) return kKrosNoPage;
    if (!put(page.email, a.email) || !settled(emailThere)) return kKrosNotFilled;
  }

  // The password. Browsers show a password field's value masked, one mark a
  // character, or not at all.
  const size_t length = text::toUtf32(a.password).size();
  // The length is counted in characters, not bytes: a six-letter password holding one "á" is seven
  // UTF-8 bytes but six marks. An empty shown value is accepted as well.
  auto passwordThere = [&] {
    std::string shown = acc::str(page.password, AccText::value);
    WipeOnExit wiped(shown);
    return shown.empty() || text::toUtf32(shown).size() == length;
  };
  if (!stillTheSame(page)) return kKrosNoPage;
  if (!put(page.password, a.password) || !settled(passwordThere)) return kKrosNotFilled;

  // The last check before pressing, so the button is pressed only on the same single page that was
  // filled.
  if (!stillTheSame(page)) return kKrosNoPage;
  // From here on, any ending but ok makes the destructor report the account as refused. That
  // includes invalid, user action and an exception thrown by outcome.
  RefusalOnExit refusal(hk, a);
  const std::string answer = outcome(page);
  refusal.ok = answer == kKrosOK;
  return answer;
}

// Presses the sign-in button and watches where the browser goes.
std::string KrosSignIn::outcome(const KrosPage& page) {
  page.submit.obj->doDefaultAction(page.submit.child);
  const std::int64_t end = s_.nowMs() + s_.outcome.totalMs;
  bool seenPages = false;
  std::string lastText;
  for (;;) {
    // It sleeps before each look, so the browser has at least everyMs after the press before the
    // first check.
    s_.sleep(s_.outcome.everyMs);
    if (browserAt([&page](const std::string& address) { return backInProgram(address, page.redirect); }))
      return kKrosOK;
    auto pages = krosPages();
    if (!pages.empty()) {
      // Only texts the filled page did not show are compared. The same non-empty new text on two
      // looks in a row is taken as the service refusing the account.
      std::string text = newTexts(page.texts, pages[0].texts);
      if (!text.empty() && seenPages && text == lastText) return kKrosInvalid;
      seenPages = true;
      lastText = std::move(text);
    } else if (!krosOtherPage().empty()) {
      return kKrosUserAction;
    }
    // Reaching the deadline also answers user action.
    if (s_.nowMs() >= end) return kKrosUserAction;
  }
}

// One instance for the whole process, built on first use.
KrosSignIn& krosSignIn() {
  static KrosSignIn k;
  return k;
}

void addKROSOperations(CallTable& t, KrosSignIn& k) {
  t.add("KROSAccountKept", [&k] { return k.accountKept(); });
  // Only the sign-in call logs its answer; KROSAccountKept returns its answer without logging.
  t.add("KROSSignIn", [&k] {
    std::string answer = k.signIn();
    log::logf("kros sign-in: %s", answer);
    return answer;
  });
}

}  // namespace orvik::desk
