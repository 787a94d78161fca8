// The session with the service's server and the state every request shares.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "base/task_group.h"
#include "calls/call_guard.h"
#include "exchange/mrp/mrp.h"
#include "exchange/onix/onix_exchange.h"
#include "logins/login.h"
#include "logins/login_texts.h"
#include "platform/clock.h"
#include "platform/credential_prompt.h"
#include "platform/open_file_dialog.h"
#include "platform/websocket.h"
#include "session/msg.h"

namespace orvik {

class Signer;
namespace tpm {
class Attestation;
}
namespace desk {
class LoginDialogs;
}
// The job kinds this agent serves, in `hello`.
const std::vector<std::string>& capabilities();

// The bytes the device key signs for a challenge: "palvendo v1", a zero byte,
// then the nonce.
std::string challengeBytes(std::string_view nonce);

// Recognises a successful "DBOpen" call from its call and reply JSON.
struct OpenedDB {
  std::int64_t id = 0;
  bool jet = false;
};
std::optional<OpenedDB> openedDB(std::string_view call, std::string_view reply);

// The kept ABRA Flexi login as the requests use it.
struct FlexiLogin {
  std::string user, password, url, pin;
};

// "flexi:" + the login's address when it has a user and an address; else "".
std::string flexiTargetOf(const std::optional<FlexiLogin>& login);

// A kept login as the desktop operations get it from the login hooks; the
// secrets are wiped when it goes.
struct KeptAccount {
  std::string user, password;
  // The program (or the KROS sign-in) refused exactly this name and password.
  bool refused = false;
  KeptAccount() = default;
  KeptAccount(const KeptAccount&) = default;
  KeptAccount& operator=(const KeptAccount&) = default;
  ~KeptAccount();
};

// The texts of the program-login watch in the agent's language (cs, en,
// Slovak otherwise), for "pohoda" or "pamica".
struct ProgramLoginTexts {
  std::string caption, text, changed, notFilled, saveFailed;
};
ProgramLoginTexts programLoginTexts(const std::string& lang, const std::string& product);
// A process of the installation at `exe`: in this Windows session, openable,
// and running exactly that image (cleaned, case ignored).
std::function<bool(std::uint32_t pid)> installationPID(const std::string& exe);

class Client {
 public:
  using Connection = std::shared_ptr<platform::WebSocket>;
  using DialFn = std::function<Result<std::unique_ptr<platform::WebSocket>>(const platform::DialOptions&)>;

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- set by start-up before Run ---
  std::string url, version, lang;
  Signer* signer = nullptr;
  std::string saved;     // full path of program.txt; empty keeps no choice
  std::string loginDir;  // empty turns every login feature off
  // The agent's data folder: a program there is never chosen.
  std::string dataFolder;
  std::function<std::string()> pick;
  std::function<void(bool connected, const std::optional<Error>& err)> onState;
  std::function<void(const Msg&)> onMsg;
  std::function<void()> onConnected;
  std::function<void()> quit;
  // TPM attestation: the folder of "ak.blob" when the device key is a TPM
  // key (empty otherwise); `run` loads it once (through `loadAttestation`
  // when set) and every session sends it.
  std::string tpmDir;
  std::function<Result<std::unique_ptr<tpm::Attestation>>(const std::string& dir)> loadAttestation;
  std::shared_ptr<tpm::Attestation> tpm;

  // --- seams that the later subsystems fill ---
  // The executor: runs one call (raw JSON of a Call) and gives the JSON of
  // its Reply. Unset, every call is answered with status "error".
  std::function<std::string(const std::string& call, const CallGuard& guard)> doJSON;
  // Closes one database through the executor (no guard), waiting for it.
  std::function<void(std::int64_t id)> closeDB;
  // The policy guard's Check, asked for every operation of a current call.
  CallGuard policy;
  // The guard's Approve (answers the databases of the previous program) and Opened.
  std::function<std::vector<std::int64_t>(const std::string& exe)> approve;
  std::function<void(std::int64_t id, bool jet)> opened;
  // The device description for `hello`, given the programs found.
  std::function<Device(Signer& signer, const std::vector<std::string>& found)> identity;
  std::function<std::string(const std::string& url)> localIP;
  // The kept logins' messages, sent after the proof and after a change of program.
  std::function<std::vector<Msg>()> loginMsgs;
  // Reports the autostart state once connected, through the function given.
  std::function<void(const std::function<bool(const Msg&)>& send)> autostartReport;
  // The user's autostart choice (Autostart::set); unset: no autostart settings.
  std::function<Status(bool on)> autostartSet;
  // The kept Flexi login, read under loginMu; nothing when none is kept.
  std::function<std::optional<FlexiLogin>()> loadFlexiLogin;
  // Jobs: each runs on a task of its own with its connection and message.
  std::function<void(const Connection&, const Msg&)> xmlJob, mrpJob, flexiJob;

  // --- for tests ---
  platform::Clock* clock = &platform::systemClock();
  DialFn dial = platform::dialWebSocket;
  std::chrono::milliseconds handshakeLimit{30000};

  // The programs found and the chosen one, under pmu.
  void setPrograms(std::vector<std::string> found, std::string target);
  std::vector<std::string> found() const;
  std::string target() const;

  // The session loop; returns once `cancel` fires.
  void run(const CancelToken& cancel);
  // Writes `m` on the current connection; false when none or it fails.
  bool send(const Msg& m);
  void setProgram(const std::string& exe);
  void choose(const std::string& exe);
  std::chrono::nanoseconds idle() const;
  bool paused(const std::function<void()>& f);
  // The window's autostart switch: the choice, then a report of the state
  // that results, on a task of its own (session/client_autostart.cpp).
  void setAutostart(bool on);
  // Writes an answer on `conn` only while it is still the current connection.
  void sendOn(const Connection& conn, const Msg& m);
  // Whether `conn` is still the current connection (a job that waited for
  // the work lock starts nothing for a connection that has ended).
  bool isCurrent(const Connection& conn) { return current(conn); }
  // Marks the start or end of a desktop call or a job.
  void touch();
  // Held shared by calls and Flexi requests, exclusively by program runs.
  std::shared_mutex& work() { return work_; }
  std::mutex& loginMu() { return loginMu_; }

  // --- kept logins (logins/client_logins.cpp) ---
  // The guard's chosen program; unset, the session's own choice stands in.
  std::function<std::string()> chosenProgram;
  // The server was last told that no ABRA Flexi login is kept.
  bool flexiGone() {
    std::lock_guard<std::mutex> l(loginMu_);
    return flexiGone_;
  }
  // The login key of `product` for the chosen program's installation.
  std::string loginKey(const std::string& product);
  // Under loginMu: the key's login has a user name or says none is needed.
  bool loginKept(const std::string& key);
  // The eight "login" messages (the caller holds loginMu); the default of
  // the loginMsgs hook.
  std::vector<Msg> keptLoginMsgs();

  // ABRA Flexi requests and the news about the kept Flexi login.
  struct FlexiResult {
    int code = 0;
    std::string mime, body;
    std::optional<std::string> err;
  };
  void flexi(const Connection& conn, const Msg& m);
  FlexiResult runFlexi(const Connection& conn, const Msg& m);
  void watchFlexiLogin(const CancelToken& cancel);
  void reportFlexiLogin();
  // Under loginMu.
  std::optional<Msg> flexiLoginNews();

  // --- login requests from the window and the login hooks (session/login_requests.cpp) ---
  // Windows' credential prompt; tests put their own in its place.
  std::function<std::optional<platform::TypedLogin>(void* parent, const std::string& caption,
                                                    const std::string& message)>
      promptLogin = platform::promptLogin;
  // Tells the user something: the information box captioned "Orvik".
  std::function<void(const std::string& text)> message = platform::infoBox;

  // The window's "login" (mode "login"), "nologin" ("none") and "logout" ("")
  // for a product key, or "" for the chosen program; `window` parents the prompt.
  void pohodaLogin(const std::string& mode, const std::string& product, const std::string& lang, void* window);
  void krosLogin(const std::string& mode, void* window, const logins::TextChooser& pick);
  // Remove the kept ABRA Flexi login and the MRP-K/S connection (its kept
  // refusals stay).
  void forgetFlexi();
  void forgetMRP(const logins::TextChooser& pick);

  // --- the window's setups (session/mrp_setup.cpp, session/flexi_login.cpp) ---
  // The MRP-K/S command line proved by a test export, and the API service
  // proved by a test call; `text` is the window's JSON.
  void mrpLogin(const std::string& lang, const std::string& text, void* window);
  void mrpAPILogin(const std::string& lang, const std::string& text, void* window);
  // Keeps the API settings of `login` when the kept connection and password
  // are still those it was tested with.
  void mrpSave(const logins::Login& login, const logins::TextChooser& pick);
  // The test export; unset, the chosen program is run (mrpRun).
  std::function<Result<MRPReply>(const std::string& program, const MRPConn& conn, const std::string& password,
                                 const MRPRequest& request)>
      mrpSetupRun;
  // The ABRA Flexi sign-in with the address the user typed.
  void flexiLogin(const std::string& lang, const std::string& address, void* window);

  // The login hooks the desktop operations call; `run` installs them when
  // there is a login folder, and while one is unset no login is kept.
  // The login kept for a product's installation (the None mark gives an
  // empty name), and the record that the program refused a name and password.
  std::function<KeptAccount(const std::string& product)> programAccount;
  std::function<void(const std::string& product, const std::string& user, const std::string& password)>
      refusedLogin;
  // The database server of the MRP-K/S connection kept under a login key.
  std::function<std::string(const std::string& key)> programServer;
  // The KROS account, and the record that the KROS sign-in refused one.
  std::function<KeptAccount()> krosAccount;
  std::function<void(const std::string& email, const std::string& password)> refusedKROSAccount;
  void useProgramAccount();
  void useProgramServer();
  void useKROSAccount();

  // --- the ONIX API (session/client_onix.cpp) ---
  // Installs the request hook of the ONIXAPI operation; `run` calls it when
  // there is a login folder.
  void useONIXAPI();
  // One request under the kept connection, for the connection id the server
  // names.
  onix::ONIXAnswer onixRequest(const std::string& method, const std::string& path, const Bytes& body,
                               const std::string& conn);
  // The window's sign-in with the address the user typed, and the removal.
  void onixAPILogin(const std::string& lang, const std::string& address, void* window);
  void forgetONIXAPI(const logins::TextChooser& pick);

  // --- the program-login watch (session/program_login_watch.cpp) ---
  // The pauses and poll counts of the watch; tests shorten them.
  struct ProgramLoginTiming {
    std::chrono::milliseconds cycle{2000};
    int fillTries = 20;
    std::chrono::milliseconds fillGap{500};
    std::chrono::milliseconds poll{500};
    int inRow = 6;
    int quietPolls = 40;  // without a message seen
    int maxPolls = 240;
    std::chrono::milliseconds focusLimit{5000};
  };
  ProgramLoginTiming programLoginTiming;
  // The login dialogs the watch and the call table fill; unset, the platform's.
  desk::LoginDialogs* loginDialogs = nullptr;
  // Lends the login hooks and the chosen program to the dialog fillings;
  // `run` calls it when there is a login folder.
  void useProgramLogins();
  // Every cycle until `cancel` fires; started by `run`.
  void watchProgramLogin(const CancelToken& cancel);
  // One cycle; `asked` holds the login keys not to ask about again. Its
  // waits end early when `cancel` fires.
  void offerProgramLogin(std::map<std::string, bool>& asked, const CancelToken& cancel = CancelToken());

  // Waits until every task started for requests has ended (tests).
  void waitTasks() { tasks_.wait(); }

 private:
  Error session(const CancelToken& cancel);
  Error serve(const Connection& conn);
  void call(const Connection& conn, const Msg& m);
  bool writeLocked(const Connection& conn, const Msg& m);
  bool current(const Connection& conn);
  void noteLoginMsg(const Msg& m);

  mutable std::mutex pmu_;
  std::vector<std::string> found_;
  std::string target_;
  std::mutex loginMu_;
  // Raised by each ONIX API sign-in check and removal: a sign-in saves only
  // while no other one or a removal began after it.
  std::atomic<std::uint64_t> onixGeneration_{0};
  std::mutex mu_;
  Connection ws_;
  std::shared_mutex work_;
  std::atomic<std::int64_t> lastCall_{0};
  std::atomic<std::int64_t> started_{0};
  std::mutex flexiMu_;
  // Under loginMu: the server was told that no Flexi login is kept, and the
  // stamp of the last login file found without a user.
  bool flexiGone_ = false;
  std::int64_t flexiBadTime_ = 0, flexiBadSize_ = 0;
  // Under loginMu: SHA-256 of name, NUL and password that a program refused,
  // by login key, and of the KROS account the KROS sign-in refused last
  // (empty when none). Memory only.
  std::map<std::string, std::string> programBad_;
  std::string krosBad_;
  // The guard's chosen program; unset, the session's own choice.
  std::string chosenExe();
  TaskGroup tasks_;
};

}  // namespace orvik
