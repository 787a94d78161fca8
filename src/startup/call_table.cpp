// The call table of the agent: every operation that is built, by name. Each
// subsystem adds its entries here as it is built (see calls/action.h for how
// an entry is written); a name that is not here answers "unknown action".
//
// The dispatcher's own facilities (calls/desktop.h) are filled here too when
// the operations behind them exist: Info and quickText for the window chains,
// WindowAtPoint, FocusedWindow, SendKeys for releasing modifiers, and
// InputDesktopReady for the Remote Desktop hint. Fill them at the top of
// buildCallTable, before the entries that depend on them.
#include "startup/call_table.h"

#include "calls/desktop.h"
#include "desktop/acc_tree.h"
#include "desktop/db_calls.h"
#include "desktop/file_calls.h"
#include "desktop/input_calls.h"
#include "desktop/kros_signin.h"
#include "desktop/login_dialogs.h"
#include "desktop/ocr_calls.h"
#include "desktop/process_calls.h"
#include "desktop/program_texts.h"
#include "desktop/status_tree_calls.h"
#include "desktop/text_calls.h"
#include "desktop/window_calls.h"
#include "exchange/onix/onix_call.h"

namespace orvik {

CallTable buildCallTable() {
  CallTable t;
  // Window and control operations (desktop/window_calls.h).
  desk::provideWindowFacilities(desktop(), desk::windows());
  desk::addWindowOperations(t, desk::windows());
  desk::addProcessOperations(t, desk::processes());
  // Menus and program texts, status bars and trees of other processes.
  desk::addMenuOperations(t, desk::programMenus());
  desk::addStatusTreeOperations(t, desk::statusTree());
  // Files and documents (desktop/file_calls.h), judged again by what they open.
  desk::addFileOperations(t, desk::fileCalls());
  // Input, focus and capture (desktop/input_calls.h).
  desk::provideInputFacilities(desktop(), desk::input());
  desk::addInputOperations(t, desk::input());
  desk::addFocusOperations(t, desk::input(), desk::focus());
  desk::addCaptureOperations(t, desk::capture());
  // Database access through ADO (desktop/db_calls.h).
  desk::addDatabaseOperations(t, desk::databases());
  // The programs' own login dialogs, filled with the kept logins.
  desk::addLoginOperations(t, desk::loginDialogs());
  // Text recognition and the locale report (desktop/ocr_calls.h).
  desk::addOcrOperations(t, desk::ocr(), desk::locales());
  // Text drawn with GDI, and glyph sets (desktop/text_calls.h).
  desk::addTextOperations(t, desk::textCalls());
  // Controls that are not windows, through their accessibility.
  desk::addAccessibilityOperations(t, desk::accTree());
  // The KROS account sign-in in the browser, through the same accessibility.
  desk::addKROSOperations(t, desk::krosSignIn());

  const Desktop& d = desktop();

  // The ONIX API, through the hook the session installs (exchange/onix).
  onix::addONIXAPIOperation(t);

  t.add("Caps", [] { return caps(); });
  t.add("RemoteSession", [] { return remoteSession(); });

  // The chains need the window facts of the window operations.
  if (d.info && d.windowAtPoint) t.add("PointChain", pointChain, kChain);
  if (d.info && d.focusedWindow) t.add("FocusChain", focusChain, kChain | kText);

  return t;
}

std::unique_ptr<Executor> newExecutor() { return std::make_unique<Executor>(buildCallTable()); }

void attachExecutor(Client& client, Executor& ex) {
  client.doJSON = [&ex](const std::string& call, const CallGuard& guard) { return ex.doJSON(call, guard); };
  client.closeDB = [&ex](std::int64_t id) { ex.closeDB(id); };
}

}  // namespace orvik
