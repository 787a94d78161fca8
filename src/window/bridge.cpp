/*
 * Draws the bridge key, builds the script that gives the server's pages their native* functions,
 * and reads what those functions post. A message is "kind:key" with optional colon-separated
 * arguments; readBridge tries the exact autostart forms, then the four setups, then the journal,
 * then the login forms, and yields nothing for a wrong key, an unknown kind or product, or a
 * feature this agent lacks. bridgeHandler binds the key and the actions to that parser: the
 * autostart switch and the journal run in the handler itself, every other request in a task from
 * spawn.
 */
#include "window/bridge.h"

#include <gcrypt.h>

#include <array>
#include <tuple>

#include "base/json_text.h"
#include "base/log.h"
#include "identity/p256.h"

namespace orvik::window {
namespace {

// Digits for newBridgeKey's high-nibble-first encoding.
constexpr char kHex[] = "0123456789abcdef";

// Exactly `prefix` + key + ":"; gives what follows.
std::optional<std::string_view> after(std::string_view text, std::string_view kind, std::string_view key) {
  // For kind "mrp" and key K the head is "mrp:K:", so "mrpapi:K:x" does not match it, and
  // "flexi:K" with no argument matches no setup at all.
  std::string head = std::string(kind) + ":" + std::string(key) + ":";
  if (text.substr(0, head.size()) != head) return std::nullopt;
  return text.substr(head.size());
}

// Splits at the first ":" (all of it before when there is none).
std::pair<std::string, std::string> cut(std::string_view s) {
  // "a:b:c" gives {"a", "b:c"}; only the first colon splits, so later parts keep theirs.
  size_t c = s.find(':');
  if (c == std::string_view::npos) return {std::string(s), std::string()};
  return {std::string(s.substr(0, c)), std::string(s.substr(c + 1))};
}

bool loginProduct(std::string_view p) {
  // The empty product is accepted: a login message without one means the chosen program.
  for (const char* known : {"", "pohoda", "pamica", "omega", "olymp", "kros", "flexi", "onixapi", "mrp"})
    if (p == known) return true;
  return false;
}

}  // namespace

std::string newBridgeKey() {
  // initCrypto is called first so the library is ready before gcry_randomize.
  initCrypto();
  std::array<unsigned char, 16> bytes{};
  gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
  std::string key;
  // Each byte gives two digits, high nibble first: 0xa5 becomes "a5", so 16 bytes give 32
  // characters.
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::string bridgeScript(std::string_view origin, std::string_view key) {
  // Origin and key enter the script only as JSON string literals.
  std::string script = "(function () {\n  var origin = ";
  script += jsonString(origin);
  script += ", key = ";
  script += jsonString(key);
  // The posted text has no trailing colon when the argument is undefined, null or empty, which is
  // what readBridge's "kind:key" forms expect.
  script += R"(;
  if (location.origin !== origin) return;
  var kinds = {
    nativeLogin: "login", nativeNoLogin: "nologin", nativeLogout: "logout", nativeAutostart: "autostart",
    nativeFlexi: "flexi", nativeONIXAPI: "onixapi", nativeMRP: "mrp", nativeMRPAPI: "mrpapi",
    nativeJournal: "journal"
  };
  Object.keys(kinds).forEach(function (name) {
    var kind = kinds[name];
    window[name] = function (arg) {
      var text = kind + ":" + key;
      if (arg !== undefined && arg !== null && String(arg) !== "") text += ":" + String(arg);
      window.chrome.webview.postMessage(text);
    };
  });
})();
)";
  return script;
}

std::optional<BridgeRequest> readBridge(std::string_view text, std::string_view key, bool hasAutostart,
                                        bool hasLoginDir) {
  using Kind = BridgeRequest::Kind;
  std::string k(key);
  // Only these two exact texts count; "autostart:K:yes" falls through to the login forms, where
  // kind "autostart" is refused.
  if (text == "autostart:" + k + ":on" || text == "autostart:" + k + ":off") {
    if (!hasAutostart) return std::nullopt;
    BridgeRequest r;
    r.kind = Kind::kAutostart;
    // Both literals end in three characters, ":on" or "off", so this tells them apart.
    r.on = text.substr(text.size() - 3) == ":on";
    return r;
  }
  struct Setup {
    const char* kind;
    Kind as;
  };
  for (Setup s : {Setup{"flexi", Kind::kFlexi}, Setup{"onixapi", Kind::kONIXAPI}, Setup{"mrp", Kind::kMRP},
                  Setup{"mrpapi", Kind::kMRPAPI}}) {
    auto rest = after(text, s.kind, key);
    // Without a login folder a matching setup is skipped; the later forms cannot match it either,
    // since its kind is not journal or a login kind.
    if (!rest || !hasLoginDir) continue;
    BridgeRequest r;
    r.kind = s.as;
    // "sk:addr:8080" gives lang "sk" and text "addr:8080": colons after the first stay in the
    // text.
    std::tie(r.lang, r.text) = cut(*rest);
    return r;
  }
  // journal:key[:language]; the journal is the user's own, with or without logins.
  const std::string padded = std::string(text) + ":";
  if (auto rest = after(padded, "journal", key)) {
    BridgeRequest r;
    r.kind = Kind::kJournal;
    r.lang = std::string(rest->substr(0, rest->size() - 1));
    // "journal:K:cs:x" leaves lang "cs:x", which is refused.
    if (r.lang.find(':') != std::string::npos) return std::nullopt;
    return r;
  }
  // kind:key[:product[:language]]
  auto [kind, tail] = cut(text);
  auto [givenKey, tail2] = cut(tail);
  // "login:K:p:cs" gives product "p" and lang "cs"; "nologin:K" leaves both empty. Any further
  // colons stay inside lang.
  auto [product, lang] = cut(tail2);
  BridgeRequest r;
  r.kind = Kind::kLogin;
  if (kind == "login") r.mode = "login";
  else if (kind == "nologin") r.mode = "none";
  else if (kind != "logout") return std::nullopt;
  // The key is checked here, after the kind, for the three login kinds only; every earlier form
  // carries it in its fixed head.
  if (givenKey != key || !hasLoginDir || !loginProduct(product)) return std::nullopt;
  r.product = product;
  r.lang = lang;
  return r;
}

BridgeActions pendingBridgeActions() {
  // Only the kind goes to the log, never the request's arguments.
  auto pending = [](const char* kind) { log::logf("window: %s request: not served by this agent yet", kind); };
  BridgeActions a;
  a.flexiLogin = [pending](const std::string&, const std::string&, void*) { pending("flexi"); };
  a.onixAPILogin = [pending](const std::string&, const std::string&, void*) { pending("onixapi"); };
  a.mrpLogin = [pending](const std::string&, const std::string&, void*) { pending("mrp"); };
  a.mrpAPILogin = [pending](const std::string&, const std::string&, void*) { pending("mrpapi"); };
  a.login = [pending](const std::string& mode, const std::string&, const std::string&, void*) {
    // Maps the mode back to the message kind it came from: "" (logout) logs as "logout".
    pending(mode == "login" ? "login" : mode == "none" ? "nologin" : "logout");
  };
  return a;
}

std::function<void(const std::string& text)> bridgeHandler(std::string key, BridgeActions actions, bool hasLoginDir,
                                                           std::function<void*()> window,
                                                           std::function<void(std::function<void()>)> spawn) {
  return [key = std::move(key), a = std::move(actions), hasLoginDir, window = std::move(window),
          spawn = std::move(spawn)](const std::string& text) {
    // An unset setAutostart makes readBridge refuse autostart messages, so the switch below always
    // has a target.
    auto r = readBridge(text, key, static_cast<bool>(a.setAutostart), hasLoginDir);
    if (!r) return;
    using Kind = BridgeRequest::Kind;
    // The task copies the action and its arguments, and window() is asked now, on the handler's
    // thread; an unset action drops the request.
    auto later = [&](auto& fn, auto... args) {
      if (fn) spawn([fn, args..., w = window()] { fn(args..., w); });
    };
    switch (r->kind) {
      // Called directly on the handler's thread, not through spawn.
      case Kind::kAutostart: a.setAutostart(r->on); break;
      case Kind::kFlexi: later(a.flexiLogin, r->lang, r->text); break;
      case Kind::kONIXAPI: later(a.onixAPILogin, r->lang, r->text); break;
      case Kind::kMRP: later(a.mrpLogin, r->lang, r->text); break;
      case Kind::kMRPAPI: later(a.mrpAPILogin, r->lang, r->text); break;
      case Kind::kLogin: later(a.login, r->mode, r->product, r->lang); break;
      case Kind::kJournal:
        // Runs in the handler too, and an unset showJournal drops the request.
        if (a.showJournal) a.showJournal(r->lang);
        break;
    }
  };
}

}  // namespace orvik::window
