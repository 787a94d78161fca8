/*
 * Fills the accounting products' login dialogs with a kept login by messages to their controls.
 * programLogin is the entry point: it takes the account from the hooks, checks the window with
 * isProgramLogin and its process with installation, then hands off to mrpLogin, krosLogin or
 * stormwareLogin by product. Each of these finds the edits with loginEdits and fieldsOf, sets the
 * name with setAndCheck, posts the password as characters through postPassword and presses the
 * button. After an "ok", the pair is remembered in kept_ so that keptLoginRefused can later pass
 * it to the refusedLogin hook and wipe it. The hooks and kept_ each have their own mutex.
 */
#include "desktop/login_dialogs.h"

#include <algorithm>
#include <thread>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/wipe.h"
#include "calls/action.h"
#include "calls/failure.h"
#include "desktop/input_calls.h"
#include "exchange/mrp/mrp.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/process_facts.h"
#include "programs/products.h"
#include "text/fold.h"
#include "text/winpath.h"

namespace orvik::desk {
namespace {

constexpr std::uint32_t kLoginWsChild = 0x40000000;
constexpr std::uint32_t kLoginWsDisabled = 0x08000000;
constexpr std::uint32_t kLoginEsPasswordStyle = 0x0020;
constexpr std::uint32_t kLoginWmKeyDown = 0x0100;
constexpr std::uint32_t kLoginWmKeyUp = 0x0101;
constexpr std::uint32_t kLoginWmChar = 0x0102;
constexpr std::uint32_t kLoginWmLButtonDown = 0x0201;
constexpr std::uint32_t kLoginWmLButtonUp = 0x0202;
constexpr std::uint32_t kLoginWmGetTextLen = 0x000E;
constexpr Word kLoginMkLButton = 1;
constexpr Word kLoginVkReturn = 13;
constexpr std::uint32_t kLoginTextLengthMs = 300;
constexpr char kLoginCredentialHost[] = "Credential Dialog Xaml Host";

// The edit style bit for a password field; fieldsOf and stormwareLogin use it to tell the password
// edit from the name edit.
bool loginPasswordStyled(std::uint32_t style) { return (style & kLoginEsPasswordStyle) != 0; }

// The stores go through a volatile pointer, so zeroing the password's UTF-16 copy cannot be
// dropped as dead stores before the string is emptied.
void wipeLoginUnits(std::u16string& s) {
  volatile char16_t* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Edges on the outer rectangle count as inside; loginEdits keeps only controls lying wholly within
// the dialog.
bool insideLoginRect(const Rect& inner, const Rect& outer) {
  return inner.l >= outer.l && inner.t >= outer.t && inner.r <= outer.r && inner.b <= outer.b;
}

// Only these two products are served by stormwareLoginDialog and stormwareLoginWith.
bool stormwareLoginProduct(const std::string& product) {
  return product == programs::kPohoda || product == programs::kPamica;
}

}  // namespace

ProgramAccount::~ProgramAccount() {
  wipe(user);
  wipe(password);
}

std::string mrpOtherServer(const std::string& title) {
  return "MRP-K/S's login dialog (" + title + ") does not name the server of orvik-mcp's connection: not logged in";
}

LoginSeams::LoginSeams()
    : image([](std::uint32_t pid) { return platform::processImagePath(pid); }),
      inSession([](std::uint32_t pid) { return platform::sessionProcessStarted(pid).has_value(); }),
      sleep([](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      nowMs([] { return platform::systemClock().nowNs() / 1000000; }),
      foreground([] { return platform::inputPort().foreground(); }),
      raise([](Win h) {
        platform::inputPort().setTopmost(h, true);
        try {
          focus().focusWindow(h);
        } catch (const Failure&) {
        }
      }) {}

// Example: "&OK >" loses the "&" to give "OK >", is trimmed to "OK", then folded for comparison
// with "ok". A caption made only of "<", ">" and spaces gives "".
std::string buttonCaption(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '&') s += c;
  size_t b = s.find_first_not_of("<> ");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of("<> ");
  return text::fold(std::string_view(s).substr(b, e - b + 1));
}

// kMRP accepts either word anywhere in the folded title, kOlymp needs the whole folded title, and
// kOmega a substring; every other product goes to text::stormwareLogin.
bool loginTitle(const std::string& product, std::string_view title) {
  if (product == programs::kMRP) {
    std::string f = text::fold(title);
    return f.find("prihlasenie") != std::string::npos || f.find("prihlaseni") != std::string::npos;
  }
  if (product == programs::kOlymp) return text::fold(title) == "prihlasenie uzivatela";
  if (product == programs::kOmega) return text::fold(title).find("prihlasenie uzivatela k databaze") != std::string::npos;
  return text::stormwareLogin(title);
}

LoginDialogs::LoginDialogs(platform::WindowPort& port, LoginSeams seams)
    : p_(port), w_(port), s_(std::move(seams)) {}

void LoginDialogs::setHooks(LoginHooks hooks) {
  std::lock_guard<std::mutex> l(hooksMu_);
  hooks_ = std::move(hooks);
}

LoginHooks LoginDialogs::hooks() {
  std::lock_guard<std::mutex> l(hooksMu_);
  return hooks_;
}

// Refuses missing, hidden and child windows, then checks the title, and last the lower-cased base
// name of the process image against the product's images; an unreadable image gives an empty name
// and fails.
bool LoginDialogs::isProgramLogin(Win h, const std::string& product) {
  if (!h || !p_.visible(h) || (p_.style(h) & kLoginWsChild)) return false;
  if (!loginTitle(product, p_.title(h))) return false;
  const auto& images = programs::productImages(product);
  std::string name = lowerAscii(winpath::baseName(s_.image(p_.processId(h))));
  return !name.empty() && std::find(images.begin(), images.end(), name) != images.end();
}

// A zero pid, an empty exe or a process outside the session is refused before the image is read.
bool LoginDialogs::installation(std::uint32_t pid, const std::string& exe) {
  if (pid == 0 || exe.empty() || !s_.inSession(pid)) return false;
  std::string image = s_.image(pid);
  return !image.empty() && winpath::same(image, exe);
}

// Keeps visible children of the dialog's own process whose class passes classTest and that lie
// inside the dialog, ordered top to bottom; stable_sort keeps enumeration order for equal tops.
std::vector<Win> LoginDialogs::loginEdits(Win h, const std::function<bool(const std::string&)>& classTest) {
  std::uint32_t pid = p_.processId(h);
  Rect outer = p_.rect(h);
  std::vector<std::pair<std::int32_t, Win>> found;
  for (Win c : p_.enumChildWindows(h)) {
    if (!classTest(p_.className(c)) || !p_.visible(c) || p_.processId(c) != pid) continue;
    Rect r = p_.rect(c);
    if (insideLoginRect(r, outer)) found.emplace_back(r.t, c);
  }
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<Win> out;
  for (auto& [top, c] : found) out.push_back(c);
  return out;
}

// The last password-styled edit wins. The name is the first other edit, but with
// nameBeforePassword only one before the first password edit counts. Example: for [P, B] with P
// the password, true gives no name and false gives B.
LoginDialogs::Fields LoginDialogs::fieldsOf(const std::vector<Win>& edits, bool nameBeforePassword) {
  Fields f;
  bool passwordSeen = false;
  for (Win e : edits) {
    if (loginPasswordStyled(p_.style(e))) {
      f.password = e;
      passwordSeen = true;
    } else if (!f.name && !(nameBeforePassword && passwordSeen)) {
      f.name = e;
    }
  }
  return f;
}

// With orDisabled false, the first visible, enabled child of the same process with that caption is
// returned whatever its class. With true, disabled ones also pass, but the class must look like a
// button. An empty Win means none was found.
Win LoginDialogs::buttonNamed(Win h, const std::string& name, bool orDisabled) {
  std::uint32_t pid = p_.processId(h);
  for (Win c : p_.enumChildWindows(h)) {
    if (buttonCaption(p_.title(c)) != name) continue;
    if (!p_.visible(c) || p_.processId(c) != pid) continue;
    if (!orDisabled) {
      if (p_.style(c) & kLoginWsDisabled) continue;
      return c;
    }
    std::string cls = p_.className(c);
    if (lowerAscii(cls).find("button") != std::string::npos || cls == "TBitBtn" || cls == "TcxButton") return c;
  }
  return Win();
}

bool LoginDialogs::clickAt(Win button) {
  if (!button) return false;
  Rect r = p_.rect(button);
  // The centre in client coordinates goes in lParam, x in the low word and y in the high word: a
  // 75×23 button gives x 37, y 11. If the button-down post fails, the button-up is not posted.
  Word x = static_cast<Word>(static_cast<std::uint16_t>((r.r - r.l) / 2));
  Word y = static_cast<Word>(static_cast<std::uint16_t>((r.b - r.t) / 2));
  Word lp = x | (y << 16);
  return p_.post(button, kLoginWmLButtonDown, kLoginMkLButton, lp) && p_.post(button, kLoginWmLButtonUp, 0, lp);
}

bool LoginDialogs::clickButton(Win h, const std::string& name) { return clickAt(buttonNamed(h, name, false)); }

// Clears the field first so the characters are not appended to older text. Each UTF-16 unit is
// posted to this control alone; posts are asynchronous, so the field may not yet hold the text on
// return, which is why mrpLogin polls its length.
void LoginDialogs::postPassword(Win field, const std::string& password) {
  w_.setControlText(field, "");
  std::u16string units = utf16Units(password);
  for (char16_t u : units) p_.post(field, kLoginWmChar, static_cast<Word>(u), 1);
  wipeLoginUnits(units);
}

// At most waitChecks tries, with a sleep after every failed one, including the last; the defaults
// give 50 × 100 ms, about 5 s.
bool LoginDialogs::waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < s_.waitChecks; ++i) {
    if (condition()) return true;
    s_.sleep(s_.waitMs);
  }
  return false;
}

// The name is set as text so it can be read back to confirm; the password never is.
bool LoginDialogs::setAndCheck(Win field, const std::string& text) {
  w_.setControlText(field, text);
  return w_.controlText(field) == text;
}

// The order of refusals: no hook or an empty user gives no_account, a pair refused before gives
// rejected without touching the window, and only then are the window and process checked.
std::string LoginDialogs::programLogin(Win h, const std::string& product) {
  LoginHooks hk = hooks();
  if (!hk.programAccount) return kNoAccount;
  ProgramAccount account = hk.programAccount(product);
  if (account.user.empty()) return kNoAccount;
  if (account.refused) return kRejected;
  if (!isProgramLogin(h, product)) return kNotLogin;
  // The guard lets through any process in the program's folder; the password
  // goes only to the chosen program itself.
  if (!hk.chosenProgram || !installation(p_.processId(h), hk.chosenProgram())) return kNotLogin;
  std::string answer;
  if (product == programs::kMRP) {
    answer = mrpLogin(h, account.user, account.password);
  } else if (product == programs::kOlymp || product == programs::kOmega) {
    answer = krosLogin(h, product, account.user, account.password);
  } else {
    answer = stormwareLogin(h, account.user, account.password);
  }
  // Only a successful filling replaces the remembered pair, and the old strings are wiped before
  // they are overwritten.
  if (answer == kLoginOK) {
    std::lock_guard<std::mutex> l(keptMu_);
    auto& pair = kept_[product];
    wipe(pair.first);
    wipe(pair.second);
    pair = {account.user, account.password};
  }
  return answer;
}

// The pair is swapped out and erased under the lock, so the hook runs without keptMu_ held and a
// second call for the product answers false. This answers true even when no refusedLogin hook is
// set.
bool LoginDialogs::keptLoginRefused(const std::string& product) {
  std::pair<std::string, std::string> pair;
  {
    std::lock_guard<std::mutex> l(keptMu_);
    auto it = kept_.find(product);
    if (it == kept_.end()) return false;
    pair.swap(it->second);
    kept_.erase(it);
  }
  if (LoginHooks hk = hooks(); hk.refusedLogin) hk.refusedLogin(product, pair.first, pair.second);
  wipe(pair.first);
  wipe(pair.second);
  return true;
}

// Needs exactly two edits with the lower one password-styled; Enter is posted to the password
// field as key down, character and key up.
std::string LoginDialogs::stormwareLogin(Win h, const std::string& user, const std::string& password) {
  auto edits = loginEdits(h, [](const std::string& cls) { return lowerAscii(cls) == "edit"; });
  if (edits.size() != 2 || !loginPasswordStyled(p_.style(edits[1]))) return kNotLogin;
  if (!setAndCheck(edits[0], user)) return kNotFilled;
  postPassword(edits[1], password);
  p_.post(edits[1], kLoginWmKeyDown, kLoginVkReturn, 1);
  p_.post(edits[1], kLoginWmChar, kLoginVkReturn, 1);
  p_.post(edits[1], kLoginWmKeyUp, kLoginVkReturn, 0xC0000001);
  return kLoginOK;
}

// For kOlymp the dialog has two steps: the name, then "dalej" shows the password field. A password
// step showing another name is first undone with "spat" and a wait until the password field is
// gone. kOmega fills both fields at once.
std::string LoginDialogs::krosLogin(Win h, const std::string& product, const std::string& user,
                                    const std::string& password) {
  auto krosEdit = [](const std::string& cls) { return lowerAscii(cls).find(".edit.") != std::string::npos; };
  auto find = [&] { return fieldsOf(loginEdits(h, krosEdit), false); };
  Fields f = find();
  const bool olymp = product == programs::kOlymp;
  if (olymp) {
    if (f.name && f.password && w_.controlText(f.name) != user) {
      // Another user's password step: back to the name step first.
      if (!clickButton(h, "spat")) return kNotFilled;
      if (!waitFor([&] { return !find().password; })) return kNotFilled;
      f = find();
    }
    if (!f.password) {
      if (!f.name) return kNotLogin;
      if (!setAndCheck(f.name, user) || !clickButton(h, "dalej")) return kNotFilled;
      if (!waitFor([&] {
            f = find();
            return static_cast<bool>(f.password);
          }))
        return kNotFilled;
    }
  }
  // For kOlymp the name is not set again here; the field must already hold this user from the name
  // step.
  if (!f.name || !f.password || (olymp && w_.controlText(f.name) != user)) return kNotLogin;
  if (!buttonNamed(h, "ok", false)) return kNotLogin;
  if (!olymp && !setAndCheck(f.name, user)) return kNotFilled;
  postPassword(f.password, password);
  if (clickButton(h, "ok")) return kLoginOK;
  // If the click could not be posted, the typed password is cleared from the field.
  w_.setControlText(f.password, "");
  return kNotLogin;
}

std::string LoginDialogs::mrpLogin(Win h, const std::string& user, const std::string& password) {
  // These two user names are refused as no_account before any window is touched.
  if (lowerAscii(user) == "mrpdba" || lowerAscii(user) == "sysdba") return kNoAccount;
  if (p_.className(h) != "TInUsrLogForm") return kNotMRPDialog;
  std::string title = p_.title(h);
  LoginHooks hk = hooks();
  // The title must name the server kept for kMRP; otherwise the sentence from mrpOtherServer is
  // returned.
  if (!hk.programServer || !mrpLoginServer(title, hk.programServer(programs::kMRP))) return mrpOtherServer(title);
  {
    // The account is read again just before filling; if it changed since programLogin read it,
    // nothing is typed.
    ProgramAccount again = hk.programAccount ? hk.programAccount(programs::kMRP) : ProgramAccount();
    if (again.user != user || again.password != password) return kMRPLoginChanged;
  }
  Fields f = fieldsOf(loginEdits(h, [](const std::string& cls) { return cls == "TEdit"; }), true);
  if (!f.name || !f.password || !buttonNamed(h, "ok", true)) return kNotLogin;
  if (!setAndCheck(f.name, user)) return kNotFilled;
  postPassword(f.password, password);
  // The number of UTF-16 units the field must report once every posted character has arrived; the
  // copy used to count them is wiped at once.
  Word units = 0;
  {
    std::u16string typed = utf16Units(password);
    units = typed.size();
    wipeLoginUnits(typed);
  }
  Win ok;
  // Up to mrpChecks polls, mrpMs apart after the first, each with a 300 ms send. It stops once the
  // field's length equals units and an enabled OK exists. Example: the password "abc" gives 3, so
  // OK is clicked only once the field reports 3.
  for (int i = 0; i < s_.mrpChecks && !ok; ++i) {
    if (i > 0) s_.sleep(s_.mrpMs);
    platform::Sent len = p_.send(f.password, kLoginWmGetTextLen, 0, 0, kLoginTextLengthMs);
    Win button = buttonNamed(h, "ok", false);
    if (button && len.ok && len.result == units) ok = button;
  }
  if (!ok) {
    w_.setControlText(f.password, "");
    return kNotFilled;
  }
  if (clickAt(ok)) return kLoginOK;
  w_.setControlText(f.password, "");
  return kNotLogin;
}

// Returns the first enabled top-level window that is the product's login dialog and whose process
// accept approves; other products get an empty Win.
Win LoginDialogs::stormwareLoginDialog(const std::string& product,
                                       const std::function<bool(std::uint32_t pid)>& accept) {
  if (!stormwareLoginProduct(product)) return Win();
  for (Win h : p_.enumTopWindows())
    if (p_.enabled(h) && isProgramLogin(h, product) && accept(p_.processId(h))) return h;
  return Win();
}

std::string LoginDialogs::stormwareLoginWith(Win h, const std::string& product, const std::string& user,
                                             const std::string& password) {
  if (!stormwareLoginProduct(product) || !isProgramLogin(h, product)) return kNotLogin;
  return stormwareLogin(h, user, password);
}

// Among pid's visible top windows, a login dialog still showing gives "", and a #32770 dialog with
// exactly one visible button gives message. Otherwise "" while the original dialog still exists in
// pid, else in.
std::string LoginDialogs::stormwareLoginAnswer(std::uint32_t pid, Win dialog, const std::string& product) {
  for (Win h : p_.enumTopWindows()) {
    if (!p_.visible(h) || p_.processId(h) != pid) continue;
    if (isProgramLogin(h, product)) return "";
    if (p_.className(h) != "#32770") continue;
    int buttons = 0;
    for (Win c : p_.enumChildWindows(h))
      if (p_.visible(c) && lowerAscii(p_.className(c)) == "button") ++buttons;
    if (buttons == 1) return kAnswerMessage;
  }
  if (p_.isWindow(dialog) && p_.processId(dialog) == pid) return "";
  return kAnswerIn;
}

// Every 100 ms, each top window of pid not in seen is raised, as is a credential host window even
// if it was seen; the first to become foreground gives true. A zero timeout still makes one pass.
bool LoginDialogs::focusNewWindow(std::uint32_t pid, const std::set<Word>& seen, std::chrono::milliseconds timeout) {
  const std::int64_t end = s_.nowMs() + timeout.count();
  for (;;) {
    for (Win h : w_.topWindows({pid})) {
      if (seen.count(h.h) && p_.className(h) != kLoginCredentialHost) continue;
      s_.raise(h);
      if (s_.foreground() == h) return true;
    }
    if (s_.nowMs() >= end) return false;
    s_.sleep(100);
  }
}

// A function-local static, built on the first call over the platform window port.
LoginDialogs& loginDialogs() {
  static LoginDialogs d(platform::windowPort());
  return d;
}

// The lambdas hold d by reference, so d must outlive the table.
void addLoginOperations(CallTable& t, LoginDialogs& d) {
  t.add("ProgramLogin", [&d](Win h, const std::string& product) { return d.programLogin(h, product); });
  t.add("KeptLoginRefused", [&d](const std::string& product) { return d.keptLoginRefused(product); });
}

}  // namespace orvik::desk
