/*
 * Keeps one process-wide Desktop of replaceable functions, filled on first use with the platform's
 * class-name, style, remote-session and foreground-window reads, and builds window rules and hints
 * on top of it. Each helper first checks that the function it needs is set: the hints and the
 * password test then answer no, while the chain calls break off with an error status.
 */
#include "calls/desktop.h"

#include "calls/failure.h"
#include "platform/machine_facts.h"
#include "platform/window_facts.h"
#include "base/ascii.h"

namespace orvik {
namespace {

constexpr std::uint32_t kEsPassword = 0x0020;
// Bounds the walk up the parents even when the parents never reach a null handle.
constexpr size_t kChainLength = 8;

}  // namespace

Desktop platformDesktop() {
  Desktop d;
  d.className = [](Win h) { return platform::windowClassName(h.h); };
  d.windowStyle = [](Win h) { return platform::windowStyle(h.h); };
  d.remoteSession = [] { return platform::remoteSession(); };
  d.foregroundWindow = [] { return Win(platform::foregroundWindow()); };
  return d;
}

Desktop& desktop() {
  // Built once on the first call; ScopedDesktop moves it out and back, so any replacement changes
  // what every helper here sees.
  static Desktop d = platformDesktop();
  return d;
}

std::vector<std::string> caps() {
  return {"batch",   "chain",    "calm",        "pin",   "exportview", "lbtexts",      "sessionprograms",
          "onixapi", "documents", "krosaccount", "raise", "monitordpi", "programwords", "readdocument"};
}

// An unset remoteSession reads as not remote.
bool remoteSession() { return desktop().remoteSession && desktop().remoteSession(); }

std::string remoteDesktopHint() {
  return ". This is a Remote Desktop session: ask the user to restore or reconnect the Remote Desktop window on "
         "their own computer. So that it also works while that window is minimized, the user runs once on their "
         "own Windows computer that runs Remote Desktop Connection (mstsc), not on the server, then closes Remote "
         "Desktop and connects again: reg add \"HKCU\\Software\\Microsoft\\Terminal Server Client\" /v "
         "RemoteDesktop_SuppressWhenMinimized /t REG_DWORD /d 2 /f. A change cut off this way may have happened: "
         "read the record before trying it again";
}

std::string inputHint() {
  if (!remoteSession()) return "";
  const Desktop& d = desktop();
  // Each test counts only when its function is set, so unset facilities never produce the hint.
  bool noForeground = d.foregroundWindow && !d.foregroundWindow();
  bool notReady = d.inputDesktopReady && !d.inputDesktopReady();
  if (!noForeground && !notReady) return "";
  return remoteDesktopHint();
}

bool passwordField(Win h) {
  const Desktop& d = desktop();
  if (!d.windowStyle || !d.className) return false;
  if ((d.windowStyle(h) & kEsPassword) == 0) return false;
  // The class name is lowercased first, so any class containing edit matches: RichEdit20W becomes
  // richedit20w and passes.
  return lowerAscii(d.className(h)).find("edit") != std::string::npos;
}

std::vector<WinInfo> chainOf(Win h) {
  std::vector<WinInfo> chain;
  const Desktop& d = desktop();
  if (!d.info) breakOff(kStatusError, "window facts are not available in this build");
  // A null start gives an empty chain; otherwise each step records a window and moves to its
  // parent, so a window whose parent's parent is null yields two entries.
  while (h && chain.size() < kChainLength) {
    chain.push_back(d.info(h));
    h = chain.back().parent;
  }
  return chain;
}

std::tuple<Win, std::vector<WinInfo>> pointChain(std::int32_t x, std::int32_t y) {
  const Desktop& d = desktop();
  if (!d.windowAtPoint) breakOff(kStatusError, "window facts are not available in this build");
  Win h = d.windowAtPoint(x, y);
  return {h, chainOf(h)};
}

std::tuple<Win, bool, std::vector<WinInfo>> focusChain() {
  const Desktop& d = desktop();
  if (!d.focusedWindow) breakOff(kStatusError, "window facts are not available in this build");
  auto [h, found] = d.focusedWindow();
  // No focus, or a null focused handle, gives a null window, false and no chain, without asking
  // for window facts.
  if (!found || !h) return {Win(), false, {}};
  return {h, true, chainOf(h)};
}

}  // namespace orvik
