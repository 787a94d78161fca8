// The native bridge: the script injected into the server's pages, the key
// that every message from a page must carry, and the rules that turn a
// message into a request of the agent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::window {

// 32 lower-case hex digits from 16 random bytes; drawn anew for every window.
std::string newBridgeKey();

// Runs in every document; only where location.origin equals `origin` does
// it define the eight native* functions, each of which posts
// "kind:key[:argument]" to the agent. The origin and key go in as JSON
// strings, which are JavaScript literals that nothing can leave: quotes,
// backslashes, line ends, U+2028/9, "<" and ">" (so "</script>" stays text)
// are escaped.
std::string bridgeScript(std::string_view origin, std::string_view key);

// One request read from a page's message.
struct BridgeRequest {
  enum class Kind { kAutostart, kFlexi, kONIXAPI, kMRP, kMRPAPI, kLogin, kJournal };
  Kind kind = Kind::kLogin;
  bool on = false;       // kAutostart
  std::string lang;      // every kind but kAutostart (kJournal: may be empty)
  std::string text;      // the Flexi or ONIX API address, the MRP-K/S connection or API setup
  std::string mode;      // kLogin: "login", "none" or "" (remove)
  std::string product;   // kLogin: empty for the chosen program
  bool operator==(const BridgeRequest&) const = default;
};

// The bridge's rules in their order; nullopt for anything to be ignored
// without a trace (a wrong key, an unknown kind, a feature this agent lacks).
std::optional<BridgeRequest> readBridge(std::string_view text, std::string_view key, bool hasAutostart,
                                        bool hasLoginDir);

// What the agent does with the requests. `window` is the agent's window
// (the parent of prompts). Unset members answer nothing.
struct BridgeActions {
  std::function<void(bool on)> setAutostart;  // unset: the agent has no autostart settings
  std::function<void(const std::string& lang, const std::string& address, void* window)> flexiLogin, onixAPILogin;
  std::function<void(const std::string& lang, const std::string& text, void* window)> mrpLogin, mrpAPILogin;
  std::function<void(const std::string& mode, const std::string& product, const std::string& lang, void* window)>
      login;
  // The journal page in the page's language; runs on the window's thread.
  std::function<void(const std::string& lang)> showJournal;
};

// Until the login prompts and setups are built: each of their actions is
// present and only logs which request came (never its text). The autostart
// switch is left unset: the agent sets it to its autostart settings.
BridgeActions pendingBridgeActions();

// The handler for received messages: reads each with `readBridge` and hands
// it on, each request but the autostart switch through `spawn` (a task of its
// own) so the window never waits for a prompt or a server.
std::function<void(const std::string& text)> bridgeHandler(std::string key, BridgeActions actions, bool hasLoginDir,
                                                           std::function<void*()> window,
                                                           std::function<void(std::function<void()>)> spawn);

}  // namespace orvik::window
