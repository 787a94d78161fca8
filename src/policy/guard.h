// The policy guard's state for the chosen program: which program it is,
// which folders calls may read, the one folder they may write, and the
// databases opened for it. One guard serves the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/values.h"
#include "calls/guard_query.h"
#include "policy/call_rules.h"
#include "policy/folders.h"

namespace orvik::policy {

// One process, proof against reuse of its id.
struct ProcID {
  std::uint32_t pid = 0;
  std::int64_t started = 0;  // creation time, Unix nanoseconds
  bool operator<(const ProcID& o) const { return pid != o.pid ? pid < o.pid : started < o.started; }
};

struct Target {
  std::string exe;      // "" while no program is chosen
  std::string product;  // the product key; "" for POHODA
};

// What the call checks ask of the desktop and of the rules built elsewhere.
// The defaults ask Windows and the dispatcher's desktop; tests replace each
// part. A rule whose helper is unset refuses its call.
struct CallSeams {
  // The process behind a window; 0 when there is none.
  std::function<std::uint32_t(Word)> windowProcess;
  // A process of this agent's session: its creation time in Unix ns.
  std::function<std::optional<std::int64_t>(std::uint32_t)> processStarted;
  // The parent id a process snapshot lists; 0 when unknown.
  std::function<std::uint32_t(std::uint32_t)> parentPid;
  // The process's image path; "" when it cannot be read.
  std::function<std::string(std::uint32_t)> image;
  std::function<Word()> foreground;
  std::function<Word(std::int32_t, std::int32_t)> windowAtPoint;
  std::function<std::string()> inputHint;
  // Facts of a window for MRP-K/S's rules: its class name, its title, and
  // whether it is a password field.
  std::function<std::string(Word)> className;
  std::function<std::string(Word)> windowTitle;
  std::function<bool(Word)> passwordField;
  // What decides where a key press lands: the window with the keyboard
  // focus (0 when none), a window's children (all levels) and style, a
  // popup menu shown, the text of the menu item under a point, and the
  // keys held down on the keyboard now.
  std::function<Word()> focused;
  std::function<std::vector<Word>(Word)> children;
  std::function<std::uint32_t(Word)> style;
  std::function<bool()> menuShown;
  std::function<Result<std::string>(Word menuWindow, std::int32_t x, std::int32_t y)> menuItem;
  std::function<bool(std::uint16_t vk)> keyHeld;
  // The database rules: nothing to allow, else the refusal. Unset, the
  // guard's own rules judge (Guard::checkDB, checkSQL of policy/db_policy.h).
  std::function<std::optional<std::string>(const std::string& conn, bool flag)> checkDB;
  std::function<std::optional<std::string>(const std::string& query, bool jet)> checkSQL;
  // This computer's host name, for the SQL Server a connection may reach.
  std::function<std::string()> hostName;
  // A file of a kind the program keeps documents in.
  std::function<bool(const std::string& path)> documentFile;
  // The ONIX API path rule: nothing to allow, else the refusal.
  std::function<std::optional<std::string>(const std::string& method, const std::string& path)> onixPathOK;
  CallSeams();
};

// MRP-K/S's key test: nothing when every event is one its screen engine
// sends, else the refusal.
std::optional<std::string> mrpKeyRefusal(const std::vector<KeybdInput>& keys);
// Keys that reach the Windows shell rather than the program in front: the
// Windows keys, Ctrl+Esc, Ctrl+Shift+Esc, Alt+Tab, Alt+Esc and the keys that
// launch programs. `held` tells whether a key is held down before the first
// event. Nothing when none is among them, else the refusal.
std::optional<std::string> shellKeyRefusal(const std::vector<KeybdInput>& keys,
                                           const std::function<bool(std::uint16_t)>& held);

class Guard {
 public:
  // `workFolder` is the one folder calls may write in; `dataFolder`, the
  // agent's own folder that holds it (and the saved program choice), is
  // never a program's place nor a copy's target ("" names none beyond the
  // work folder).
  explicit Guard(const std::string& workFolder, FolderSeams seams = FolderSeams(), CallSeams calls = CallSeams(),
                 const std::string& dataFolder = "");
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // Makes `exe` the chosen program; answers the ids of the databases opened
  // for the program before, which the caller closes.
  std::vector<std::int64_t> approve(const std::string& exe);
  // A database opened for the chosen program, and whether it is Jet.
  void opened(std::int64_t id, bool jet);
  Target target() const;
  // The database name POHODA or PAMICA expects for a name from the server.
  std::string database(const std::string& name);
  // Whether calls may read the path; takes the lock.
  bool readable(std::string_view path);
  std::string writeFolder() const { return write_; }
  // The agent's data folder; "" when none was given.
  std::string dataFolder() const { return data_; }
  std::vector<std::string> readFolders() const;

  // Nothing when the call may run, else the reason it may not.
  std::optional<std::string> check(const GuardQuery& q);
  // The folder rules for a file already opened, by its final path (links
  // resolved): the file operations judge what they opened with these.
  bool readableFinal(const std::string& call, const std::string& finalPath);
  bool writableFinal(std::string_view finalPath);
  std::optional<std::string> copyTargetFinal(const std::string& finalFolder);
  // Judges the final path of the file or folder a file operation has opened
  // (read through its handle) by the call's rule, so that a link swapped in
  // after the check does not win. For CopyDocument it judges the source.
  // Nothing when the path may be used, else the refusal.
  std::optional<std::string> checkOpened(const std::string& call, const std::string& finalPath);
  // The connection-string rule of DBOpen (policy/db_policy.h): nothing when
  // `conn` may be opened, else the refusal; takes the lock.
  std::optional<std::string> checkDB(const std::string& conn, bool rollback);
  // The process may be touched / the window's process may be touched.
  bool pidAllowed(std::uint32_t pid);
  bool windowAllowed(Word window);
  // The pins in force (PinProcesses); empty when none.
  std::set<std::uint32_t> pinned() const;

  // The bound of the answers kept per process.
  static constexpr size_t kPidCacheLimit = 1000;
  size_t pidCacheSize() const;

 private:
  // --- for the call checks, which hold mu_ themselves ---
  bool readableLocked(std::string_view path);
  std::optional<std::string> checkLocked(const GuardQuery& q);
  std::optional<std::string> checkRule(const GuardQuery& q, Rule rule);
  std::optional<std::string> pin(const GuardQuery& q);
  // The window at the point of the first two arguments; 0 when none.
  Word windowAtPointArg(const GuardQuery& q);
  // The stricter rules that run first when MRP-K/S is chosen.
  std::optional<std::string> checkMRP(const GuardQuery& q);
  // MRP-K/S: a refused button or menu item that the keys or the click would
  // choose.
  std::optional<std::string> mrpPressRefusal(const std::vector<KeybdInput>& keys);
  std::optional<std::string> mrpClickRefusal(Word w, const GuardQuery& q);
  // The title of a button of the classes whose captions are read before a
  // press, when its folded title deletes or sends; else nothing.
  std::optional<std::string> refusedButton(Word w);
  std::optional<ProcID> process(std::uint32_t pid);
  std::uint32_t parentOf(std::uint32_t pid);
  bool pidAllowedLocked(std::uint32_t pid);
  bool windowAllowedLocked(Word window);
  bool copyTargetOK(const std::string& folder);
  std::optional<std::string> checkDBLocked(const std::string& conn, bool rollback);
  // An SQL Server data source on this computer or one the program's
  // settings name.
  bool programServer(std::string_view dataSource);
  // A path on this computer, or on a server it already uses for the program
  // (the share of a readable folder or of a mapped drive): opening any other
  // network path would hand the user's network login to that server.
  bool knownServer(std::string_view path);
  std::optional<std::string> networkRefusal(const std::string& call, const std::string& path);
  // The document argument at `i` is reachable and leads to a document file.
  std::optional<std::string> documentSource(const GuardQuery& q, size_t i, const char* shape);
  bool stormware() const { return product_.empty() || product_ == "pamica"; }

  mutable std::mutex mu_;
  FolderSeams seams_;
  CallSeams calls_;
  std::vector<std::string> exes_;
  std::string product_;
  std::vector<std::string> read_;
  std::string write_;
  std::string data_;
  std::map<ProcID, bool> pidOK_;
  std::set<std::uint32_t> pinned_;
  std::vector<std::string> companies_;
  std::int64_t companiesAt_ = 0;  // Unix ns; 0 while never read
  std::map<std::int64_t, bool> dbs_;
};

}  // namespace orvik::policy
