// Filling the accounting programs' own login dialogs with a login the user
// keeps in the agent, so that the server never needs the password. The
// dialogs are filled by messages sent or posted to their controls, never by
// synthesised keyboard input: a password can only land in the field it is
// meant for, whatever window has the focus. Every outcome is a short status
// word (the MRP-K/S checks answer with sentences).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/values.h"
#include "desktop/windows.h"
#include "platform/windows_read.h"

namespace orvik {
class CallTable;
}

namespace orvik::desk {

// The answers of the fillings.
inline constexpr const char* kLoginOK = "ok";
inline constexpr const char* kNoAccount = "no_account";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kNotLogin = "not_login";
inline constexpr const char* kNotFilled = "not_filled";
inline constexpr const char* kNotMRPDialog = "not MRP-K/S's own login dialog";
inline constexpr const char* kMRPLoginChanged =
    "the connection changed in orvik-mcp's window during the login: not logged in";
// What StormwareLoginAnswer sees after a filling.
inline constexpr const char* kAnswerMessage = "message";
inline constexpr const char* kAnswerIn = "in";

// The MRP-K/S refusal for a dialog whose title names another server.
std::string mrpOtherServer(const std::string& title);

// A login kept for a program, as the hooks give it; wiped when it goes.
struct ProgramAccount {
  std::string user, password;
  bool refused = false;  // the program refused exactly this name and password before
  ProgramAccount() = default;
  ProgramAccount(const ProgramAccount&) = default;
  ProgramAccount& operator=(const ProgramAccount&) = default;
  ~ProgramAccount();
};

// What the session lends the fillings. While a hook is unset the operations
// behave as if no login were kept.
struct LoginHooks {
  std::function<ProgramAccount(const std::string& product)> programAccount;
  std::function<void(const std::string& product, const std::string& user, const std::string& password)>
      refusedLogin;
  // The server of the MRP-K/S connection kept for the product; "" when none.
  std::function<std::string(const std::string& product)> programServer;
  // The chosen program's path: a password goes only into a process running
  // exactly that image, never one that merely shares its file name.
  std::function<std::string()> chosenProgram;
};

// The facts and pauses the fillings need beside the window messages; the
// defaults ask Windows. Tests shorten the waits.
struct LoginSeams {
  // The process's full image path; "" when it cannot be read.
  std::function<std::string(std::uint32_t pid)> image;
  // The process runs in this agent's Windows session and can be opened.
  std::function<bool(std::uint32_t pid)> inSession;
  std::function<void(std::uint32_t ms)> sleep;
  std::function<std::int64_t()> nowMs;
  std::function<Win()> foreground;
  // SetWindowPos to HWND_TOPMOST, then FocusWindow (its failures ignored).
  std::function<void(Win)> raise;
  // waitFor: checks and the pause after each failed one.
  int waitChecks = 50;
  std::uint32_t waitMs = 100;
  // MRP-K/S: how long the OK button may take to become ready.
  int mrpChecks = 40;
  std::uint32_t mrpMs = 50;
  LoginSeams();
};

// A folded caption as the buttons are named by: "&" removed, "<", ">" and
// spaces trimmed at both ends, then folded ("< &Späť" gives "spat").
std::string buttonCaption(std::string_view text);
// The title test of a product's login dialog, on the title as shown.
bool loginTitle(const std::string& product, std::string_view title);

class LoginDialogs {
 public:
  explicit LoginDialogs(platform::WindowPort& port, LoginSeams seams = LoginSeams());

  // Installs the hooks (empty ones remove them); any thread.
  void setHooks(LoginHooks hooks);

  // The call-table operations; executor's thread.
  std::string programLogin(Win h, const std::string& product);
  bool keptLoginRefused(const std::string& product);

  // For the program-login watch.
  Win stormwareLoginDialog(const std::string& product, const std::function<bool(std::uint32_t pid)>& accept);
  std::string stormwareLoginWith(Win h, const std::string& product, const std::string& user,
                                 const std::string& password);
  // "" while the program still asks, "message" or "in".
  std::string stormwareLoginAnswer(std::uint32_t pid, Win dialog, const std::string& product);
  bool focusNewWindow(std::uint32_t pid, const std::set<Word>& seen, std::chrono::milliseconds timeout);

  bool isProgramLogin(Win h, const std::string& product);
  // The process's path equals `exe` (both cleaned, case ignored) and it runs
  // in this session.
  bool installation(std::uint32_t pid, const std::string& exe);
  const LoginSeams& seams() const { return s_; }
  Windows& windows() { return w_; }

 private:
  struct Fields {
    Win name, password;
  };
  LoginHooks hooks();
  std::vector<Win> loginEdits(Win h, const std::function<bool(const std::string&)>& classTest);
  Fields fieldsOf(const std::vector<Win>& edits, bool nameBeforePassword);
  Win buttonNamed(Win h, const std::string& name, bool orDisabled);
  bool clickAt(Win button);
  bool clickButton(Win h, const std::string& name);
  void postPassword(Win field, const std::string& password);
  bool waitFor(const std::function<bool()>& condition);
  bool setAndCheck(Win field, const std::string& text);
  std::string stormwareLogin(Win h, const std::string& user, const std::string& password);
  std::string krosLogin(Win h, const std::string& product, const std::string& user, const std::string& password);
  std::string mrpLogin(Win h, const std::string& user, const std::string& password);

  platform::WindowPort& p_;
  Windows w_;
  LoginSeams s_;
  std::mutex hooksMu_;
  LoginHooks hooks_;
  // The pair last filled with "ok" per product; memory only.
  std::mutex keptMu_;
  std::map<std::string, std::pair<std::string, std::string>> kept_;
};

// The platform's dialogs, made once.
LoginDialogs& loginDialogs();

// Adds ProgramLogin (window, product) → status and KeptLoginRefused (product) → bool.
void addLoginOperations(CallTable& t, LoginDialogs& d);

}  // namespace orvik::desk
