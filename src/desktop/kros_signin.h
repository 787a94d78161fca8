// The KROS account sign-in in the user's browser: a KROS program opens the
// account's sign-in page in Google Chrome or Microsoft Edge and waits for the
// browser to come back to it. KROSSignIn fills that page with the KROS
// account the user keeps in the agent, through the browser's accessibility
// interface, presses its sign-in button and watches for the way back; the
// server never gets the password. The page is recognised by its address
// alone (desktop/kros_address.h), and the e-mail and password go only into a
// page whose address is checked again right before each is put, in a
// browser process whose image lies in the browsers' own folders. Every
// outcome is a status word. Executor's thread only (COM in a single-threaded
// apartment).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/values.h"
#include "desktop/kros_address.h"
#include "platform/accessibility.h"

namespace orvik {
class CallTable;
}

namespace orvik::desk {

// The answers.
inline constexpr const char* kKrosOK = "ok";
inline constexpr const char* kKrosNoAccount = "no_account";
inline constexpr const char* kKrosRejected = "rejected";
inline constexpr const char* kKrosSeveralPages = "several_pages";
inline constexpr const char* kKrosNoPage = "no_page";
inline constexpr const char* kKrosNotFilled = "not_filled";
inline constexpr const char* kKrosInvalid = "invalid";
inline constexpr const char* kKrosUserAction = "user_action";

// The kept KROS account as the session's hook gives it; wiped when it goes.
struct KrosAccount {
  std::string email, password;
  bool refused = false;  // exactly this e-mail and password were refused before
  KrosAccount() = default;
  KrosAccount(const KrosAccount&) = default;
  KrosAccount& operator=(const KrosAccount&) = default;
  ~KrosAccount();
};

// What the session lends the sign-in; unset hooks mean no account is kept.
struct KrosHooks {
  std::function<KrosAccount()> account;
  std::function<void(const std::string& email, const std::string& password)> refused;
};

// A look every `everyMs` for at most `totalMs`.
struct KrosWait {
  std::int64_t totalMs;
  std::uint32_t everyMs;
};

// The browsers, the pauses and the time limits; the defaults ask Windows.
// Tests shorten the limits.
struct KrosSeams {
  std::function<std::vector<Win>()> browsers;    // the browser windows to look in
  std::function<platform::AccRef(Win)> root;     // a window's client object; empty when none
  std::function<void(Win)> wake;                 // makes a page build its accessibility
  std::function<void(std::uint32_t ms)> sleep;
  std::function<std::int64_t()> nowMs;
  KrosWait findPage{45000, 500};
  KrosWait settle{2000, 100};
  KrosWait outcome{25000, 700};
  int maxDepth = 40;  // levels below the start of each walk
  KrosSeams();
};

// One sign-in page in a browser. The references go with it.
struct KrosPage {
  Win window;  // the browser window showing it
  platform::AccRef doc, email, password, submit;
  int passwords = 0, submits = 0;
  std::vector<std::string> texts;  // the static texts, trimmed, in tree order
  std::string url;
  KrosUrl redirect;
};

// The accessibility roles and the state the sign-in reads.
inline constexpr std::int64_t kRoleDocument = 15, kRoleStaticText = 41, kRoleText = 42, kRolePushButton = 43;
inline constexpr std::uint32_t kStateProtected = 0x20000000;

// The visible "Chrome_WidgetWin_1" top-level windows of the chrome.exe and
// msedge.exe processes of this session whose images lie in the browsers'
// folders under the Program Files folders. Throws the process listing's
// Failure.
std::vector<Win> krosBrowsers();
// The window found at the centre of w's rectangle belongs to w's process.
bool onTop(Win w);
// Shows a minimised window without activating it, raises one that is
// covered, and asks UI Automation for its whole tree.
void wakePage(Win w);
// Sets an element's value; the copies made on the way are zeroed.
bool put(const platform::AccRef& r, const std::string& text);

class KrosSignIn {
 public:
  explicit KrosSignIn(KrosSeams seams = KrosSeams()) : s_(std::move(seams)) {}

  // Installs the hooks (empty ones remove them); any thread.
  void setHooks(KrosHooks hooks);

  // The call-table operations.
  std::string accountKept();
  std::string signIn();

  // The building blocks.
  using Visitor = std::function<bool(const platform::AccRef&)>;
  // Calls the visitor for ref and, while it answers true, for each child in
  // order, one level deeper; nothing deeper than the seams' maxDepth.
  void visitAcc(const platform::AccRef& ref, int depth, const Visitor& visit);
  std::vector<KrosPage> krosPages();
  bool browserAt(const std::function<bool(const std::string& address)>& test);
  std::string krosOtherPage();
  bool settled(const std::function<bool()>& test);

 private:
  KrosHooks hooks();
  KrosPage readPage(Win w, platform::AccRef doc, std::string url, KrosUrl redirect);
  bool stillTheSame(const KrosPage& page);
  std::string outcome(const KrosPage& page);

  KrosSeams s_;
  std::mutex hooksMu_;
  KrosHooks hooks_;
};

// The platform's sign-in, made once.
KrosSignIn& krosSignIn();

// Adds KROSAccountKept and KROSSignIn (no arguments → status word).
void addKROSOperations(CallTable& t, KrosSignIn& k);

}  // namespace orvik::desk
