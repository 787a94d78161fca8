// The window's part of the agent's life: it opens the window, runs the
// session loop beside it and returns when the window closes.
#pragma once

#include <string>

#include "window/bridge.h"

namespace orvik {

class Client;

struct WindowSetup {
  std::string dataFolder;  // the per-user data folder: "webview" and its starting marker live here
  window::BridgeActions actions;
};

// Runs on the main thread. Installs the client's onMsg, onState and quit,
// runs `Client::run` on a task of its own, dispatches the window's messages
// until it closes, then ends the session loop. Returns at once after telling
// the user that no WebView2 runtime is installed or the window could not be
// opened.
void RunWindow(Client& client, const WindowSetup& setup);

}  // namespace orvik
