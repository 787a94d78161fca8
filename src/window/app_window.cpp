/*
 * Builds the agent's window and routes every page change through the window's own thread. open
 * creates the data folder, the native window with its event callbacks and the web view, and wires
 * in the navigation limits, the injected script and the journal shortcut before showing anything.
 * showStatus, navigate and toggleJournal post their work with run, so journalShown_, coveredUrl_
 * and coveredStatus_ are only touched on that thread. While the journal shows, the other two only
 * record the page to go back to. limitNavigation and openOutside keep the view on allowed pages
 * and hand the user's other links to the system.
 */
#include "window/app_window.h"

#include <thread>

#include "base/log.h"
#include "journal/journal.h"
#include "platform/fs.h"
#include "window/geometry.h"
#include "window/journal_page.h"
#include "window/pages.h"
#include "window/texts.h"

namespace orvik::window {

Result<std::unique_ptr<AppWindow>> AppWindow::open(const std::string& folder,
                                                   std::function<void(const std::string&)> handler,
                                                   const std::string& script, const std::string& origin) {
  // The view is later created with this folder for its data, so it must exist first; a failure
  // ends open with that error.
  if (auto st = platform::createPrivateDirs(folder); !st) return st.error();
  // The view's colour before the first page paints.
  platform::setProcessEnv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FFFAFAFA");

  // The constructor is private, hence a plain new rather than make_unique.
  std::unique_ptr<AppWindow> w(new AppWindow());
  // The callbacks capture this raw pointer, so they depend on the AppWindow outliving native_; the
  // destructor keeps that order.
  AppWindow* self = w.get();
  platform::NativeWindow::Events events;
  events.moved = [self] {
    // The native window exists and may move before view_ is assigned below, hence the null check.
    if (self->view_) self->view_->parentMoved();
  };
  events.resized = [self] { self->fitView(); };
  events.activated = [self] { self->giveFocus(); };
  // After a dpi change the suggested rectangle is clamped into the work area of the monitor it
  // lands on.
  events.placeAtNewDpi = [](const Rect& suggested) { return within(suggested, platform::workAreaOf(suggested)); };
  // The first rectangle is docked at the right of the primary work area at the system dpi.
  auto native = platform::NativeWindow::create(docked(platform::systemDpi(), platform::primaryWorkArea()), events);
  if (!native) return native.error();
  w->native_ = std::move(*native);

  auto view = platform::webView().newView();
  if (!view) return fail("WebView2 did not start");
  // The handler moves into the view; the detailed error only goes to the log, and open returns the
  // same generic failure as above.
  if (auto st = view->create(*w->native_, folder, std::move(handler)); !st) {
    log::logf("window: the view did not start: %v", st.error());
    return fail("WebView2 did not start");
  }
  if (auto st = view->restrictSettings(); !st) log::logf("window: view settings: %v", st.error());
  // Unlike the settings and the script, a failure here ends open.
  if (auto st = limitNavigation(*view, origin); !st) return st.error();
  if (auto st = view->addScriptOnDocumentCreated(script); !st) log::logf("window: bridge script: %v", st.error());
  // Only Ctrl with kJournalKey, without Shift or Alt, and only once useJournal has set a folder;
  // returning false leaves every other key to the view.
  if (auto st = view->onAcceleratorKey([self](unsigned key, bool ctrl, bool shift, bool alt) {
        if (key != kJournalKey || !ctrl || shift || alt || self->journalFolder_.empty()) return false;
        self->toggleJournal("");
        return true;
      });
      !st)
    log::logf("window: journal shortcut: %v", st.error());
  // view_ is set only after all the wiring, so fitView before this does nothing and giveFocus only
  // marks focus as owed.
  w->view_ = std::move(view);

  w->native_->show();
  w->view_->setVisible(true);
  w->fitView();
  w->giveFocus();
  return w;
}

AppWindow::~AppWindow() {
  // The view goes before the window that holds it.
  view_.reset();
  native_.reset();
}

void AppWindow::fitView() {
  if (view_) view_->setBounds(native_->clientArea());
}

void AppWindow::giveFocus() {
  // focusWhenReady_ turns true when there is no view yet or it refused focus, and false once focus
  // was given.
  focusWhenReady_ = !(view_ && view_->focus());
}

void AppWindow::run(std::function<void()> f) { native_->post(std::move(f)); }

void AppWindow::showStatus(const std::string& text) {
  // statusPage runs on the calling thread; the task only receives the finished page.
  run([this, page = statusPage(text)] {
    coveredStatus_ = page;
    // A status page replaces any covered server address, so leaving the journal brings back the
    // status rather than an older page.
    coveredUrl_.clear();
    // The journal stays while the user reads it; the page comes back after.
    if (journalShown_) return;
    if (auto st = view_->navigateToString(page); !st) log::logf("window: status page: %v", st.error());
  });
}

void AppWindow::navigate(const std::string& url) {
  run([this, url] {
    coveredUrl_ = url;
    if (journalShown_) return;
    if (auto st = view_->navigate(url); !st) log::logf("window: navigate: %v", st.error());
  });
}

void AppWindow::useJournal(const std::string& folder, const std::string& lang) {
  journalFolder_ = folder;
  journalLang_ = lang;
}

void AppWindow::toggleJournal(const std::string& lang) {
  run([this, lang] {
    if (journalFolder_.empty()) return;
    if (journalShown_) {
      journalShown_ = false;
      // An empty coveredUrl_ means the last request was a status page.
      Status st = coveredUrl_.empty() ? view_->navigateToString(coveredStatus_) : view_->navigate(coveredUrl_);
      if (!st) log::logf("window: back from the journal: %v", st.error());
      return;
    }
    // The journal is read anew on each opening, so it lists the entries present at that moment.
    std::string page = journalPage(journal::readJournal(journalFolder_), lang.empty() ? journalLang_ : lang);
    // On failure journalShown_ stays false, so the next toggle tries the journal again instead of
    // navigating back.
    if (auto st = view_->navigateToString(page); !st) {
      log::logf("window: journal page: %v", st.error());
      return;
    }
    journalShown_ = true;
  });
}

void AppWindow::close() { native_->close(); }

void AppWindow::runLoop() { native_->runLoop(); }

void* AppWindow::handle() const { return native_->handle(); }

Status limitNavigation(platform::WebView& view, const std::string& origin) {
  // The lambda holds its own copy of origin, and the same check serves page and frame navigations.
  auto check = [origin](platform::NavigationEvent& e) {
    if (allowedPage(e.uri, origin, e.userInitiated)) return;
    e.cancel = true;
    // Refused navigations the page started are dropped silently; only the user's own go to the
    // system.
    if (e.userInitiated) openOutside(e.uri);
  };
  if (auto st = view.onNavigationStarting(check); !st) return st;
  if (auto st = view.onFrameNavigationStarting(check); !st) return st;
  return view.onNewWindowRequested([](platform::NewWindowEvent& e) {
    // Every request is marked handled, so the view never opens a window of its own.
    e.handled = true;
    if (e.userInitiated) openOutside(e.uri);
  });
}

void openOutside(const std::string& url) {
  if (!openableOutside(url)) return;
  // A result above 32 counts as opened; anything else leads to the message.
  if (platform::webView().openUrl(url) > 32) return;
  // message returns only when the user closes the box, so it runs on a detached thread and
  // openOutside returns at once.
  std::thread([url] { message(windowText(Text::kLinkNotOpened, "") + url); }).detach();
}

void message(const std::string& text) { platform::webView().message(text); }

}  // namespace orvik::window
