#include "window/run_window.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/cancel.h"
#include "base/log.h"
#include "identity/device_description.h"
#include "platform/com_apartment.h"
#include "platform/fs.h"
#include "platform/remove_tree.h"
#include "platform/web_view.h"
#include "session/client.h"
#include "window/app_window.h"
#include "window/pages.h"
#include "window/texts.h"

namespace orvik {

using window::Text;
using window::windowText;

namespace {

// A leftover starting marker: the last opening never finished, perhaps
// because of the view's own data. That data goes.
void recoverFromFailedStart(const std::string& folder, const std::string& marker, const std::string& lang) {
  if (!platform::readFile(marker)) return;
  if (auto st = platform::removeTree(folder); !st) log::logf("window: %v", st.error());
  (void)platform::removeFile(marker);
  log::write("window: the last opening did not finish; the view's data was deleted");
  window::message(windowText(Text::kDidNotStart, lang));
}

}  // namespace

void RunWindow(Client& client, const WindowSetup& setup) {
  platform::ComApartment com;
  if (!platform::webView().runtimeVersion()) {
    log::write("window: no WebView2 runtime is installed");
    window::message(windowText(Text::kRuntimeMissing, client.lang));
    return;
  }
  std::string folder = platform::joinPath(setup.dataFolder, "webview");
  std::string marker = platform::joinPath(setup.dataFolder, "webview-starting");
  recoverFromFailedStart(folder, marker, client.lang);

  std::string key = window::newBridgeKey();
  (void)platform::writePrivateFile(marker, "");
  std::string origin = serverOrigin(client.url);

  void* handle = nullptr;  // set once the window exists; read on its thread
  window::AppWindow* journalIn = nullptr;  // likewise
  window::BridgeActions actions = setup.actions;
  actions.showJournal = [&journalIn](const std::string& lang) {
    if (journalIn) journalIn->toggleJournal(lang);
  };
  auto handler = window::bridgeHandler(
      key, std::move(actions), !client.loginDir.empty(), [&handle] { return handle; },
      [](std::function<void()> f) { std::thread(std::move(f)).detach(); });
  auto opened = window::AppWindow::open(folder, std::move(handler), window::bridgeScript(origin, key), origin);
  (void)platform::removeFile(marker);
  if (!opened) {
    log::logf("window: could not open: %v", opened.error());
    window::message(windowText(Text::kCouldNotOpen, client.lang) + opened.error().message);
    return;
  }
  window::AppWindow& win = **opened;
  handle = win.handle();
  win.useJournal(setup.dataFolder, client.lang);
  journalIn = &win;
  win.showStatus(windowText(Text::kConnecting, client.lang));

  // Whether a page of the server has been shown; from then on it stays.
  auto shown = std::make_shared<std::atomic<bool>>(false);
  client.onMsg = [&win, shown, origin](const Msg& m) {
    if (m.type != "ui") return;
    if (window::allowedPage(m.text, origin, false) && m.text.rfind("http", 0) == 0) {
      shown->store(true);
      win.navigate(m.text);
      return;
    }
    log::logf("window: not the server's page: %q", m.text);
  };
  std::string lang = client.lang;
  client.onState = [&win, shown, lang](bool connected, const std::optional<Error>&) {
    if (!connected && !shown->load()) win.showStatus(windowText(Text::kServerUnavailable, lang));
  };
  client.quit = [&win] { win.close(); };

  CancelToken cancel;
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> sessionEnded = ended->get_future();
  std::thread session([&client, cancel, ended] {
    client.run(cancel);
    ended->set_value();
  });
  win.runLoop();
  log::write("window: closed");
  cancel.cancel();
  // Cancelling ends the session at once; one held up in a system call must
  // not keep the agent alive after its window has gone.
  if (sessionEnded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    log::write("window: the session did not end; the agent ends now");
    std::_Exit(0);
  }
  session.join();
  // The session has ended; nothing may reach the window after this.
  client.onMsg = nullptr;
  client.onState = nullptr;
}

}  // namespace orvik
