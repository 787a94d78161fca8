// The program-login watch: when POHODA or PAMICA shows its own login dialog
// and no login is kept for that installation, the agent offers to sign in
// for the user, fills the dialog while no call runs, and keeps the login for
// the XML jobs only once the program has let it in.
#include <set>

#include "base/log.h"
#include "base/wipe.h"
#include "desktop/login_dialogs.h"
#include "logins/login.h"
#include "logins/login_keys.h"
#include "logins/login_store.h"
#include "platform/env.h"
#include "programs/products.h"
#include "session/client.h"

namespace orvik {
namespace {

// The product's names as the watch's sentences need them.
struct WatchNames {
  // The grammatical forms the three sentences need, plus the phrase for signing in directly in the
  // program.
  std::string nominative, genitive, accusative, place;
};

WatchNames watchNames(const logins::TextChooser& pick, bool pamica) {
  // Each pick call lists its three language variants in the same order, and lang selects one of
  // them.
  if (pamica)
    return {"PAMICA", pick("PAMICY", "PAMICE", "PAMICA"), pick("PAMICU", "PAMICU", "PAMICA"),
            pick("v PAMICE", "v PAMICI", "directly in PAMICA")};
  return {"POHODA", pick("POHODY", "POHODY", "POHODA"), pick("POHODU", "POHODU", "POHODA"),
          pick("v POHODĚ", "v POHODE", "directly in POHODA")};
}

}  // namespace

// Any product other than kPamica gets POHODA's names.
ProgramLoginTexts programLoginTexts(const std::string& lang, const std::string& product) {
  logins::TextChooser pick(lang);
  WatchNames n = watchNames(pick, product == programs::kPamica);
  ProgramLoginTexts t;
  t.caption = pick("Orvik – přihlášení do ", "Orvik – prihlásenie do ", "Orvik – sign-in to ") + n.genitive;
  t.text = pick(n.nominative + " žádá přihlášení. Zadejte jméno a heslo, kterými se do ní přihlašujete. Orvik jimi "
                                "přihlásí " + n.accusative +
                    " a použije je i pro XML import a export. Heslo se ukládá zašifrované jen v tomto počítači, "
                    "server dostane pouze jméno. Chcete-li se přihlásit přímo " + n.place + ", zvolte Zrušit.",
                n.nominative + " žiada prihlásenie. Zadajte meno a heslo, ktorými sa do nej prihlasujete. Orvik s "
                               "nimi prihlási " + n.accusative +
                    " a použije ich aj na XML import a export. Heslo sa ukladá zašifrované len v tomto počítači, "
                    "server dostane iba meno. Ak sa chcete prihlásiť priamo " + n.place + ", zvoľte Zrušiť.",
                n.nominative + " asks for a sign-in. Enter the name and password you sign in to " + n.nominative +
                    " with. Orvik signs " + n.accusative +
                    " in with them and also uses them for XML import and export. The password is stored encrypted "
                    "on this computer only; the server receives only the name. To sign in " + n.place +
                    ", choose Cancel.");
  t.changed = pick("Program se mezitím změnil nebo se už přihlásil. Přihlášení se neuložilo.",
                   "Program sa medzitým zmenil alebo sa už prihlásil. Prihlásenie sa neuložilo.",
                   "The program has changed or signed in meanwhile. The sign-in was not saved.");
  t.notFilled = pick("Přihlašovací okno " + n.genitive + " se nepodařilo vyplnit. Přihlaste se přímo " + n.place + ".",
                     "Prihlasovacie okno " + n.genitive + " sa nepodarilo vyplniť. Prihláste sa priamo " + n.place +
                         ".",
                     "The sign-in window of " + n.nominative + " could not be filled in. Sign in " + n.place + ".");
  t.saveFailed = pick("Přihlášení se nepodařilo uložit: ", "Prihlásenie sa nepodarilo uložiť: ",
                      "The sign-in could not be saved: ");
  return t;
}

std::function<bool(std::uint32_t pid)> installationPID(const std::string& exe) {
  // exe is captured by value, so the predicate stays valid after the caller's string is gone.
  return [exe](std::uint32_t pid) { return desk::loginDialogs().installation(pid, exe); };
}

// Hands the login dialogs four hooks built on the client's own optional functions. Each hook
// returns an empty result when its function is unset. An injected loginDialogs replaces the global
// one.
void Client::useProgramLogins() {
  desk::LoginHooks h;
  h.programAccount = [this](const std::string& product) {
    desk::ProgramAccount a;
    if (!programAccount) return a;
    KeptAccount kept = programAccount(product);
    // The user and password move out of the kept account without a copy.
    a.user.swap(kept.user);
    a.password.swap(kept.password);
    a.refused = kept.refused;
    return a;
  };
  h.refusedLogin = [this](const std::string& product, const std::string& user, const std::string& password) {
    if (refusedLogin) refusedLogin(product, user, password);
  };
  // MRP-K/S keeps one connection, under its product key.
  h.programServer = [this](const std::string& product) {
    if (!programServer) return std::string();
    return programServer(product == programs::kMRP ? product : loginKey(product));
  };
  h.chosenProgram = [this] { return chosenExe(); };
  (loginDialogs ? *loginDialogs : desk::loginDialogs()).setHooks(std::move(h));
}

void Client::watchProgramLogin(const CancelToken& cancel) {
  std::map<std::string, bool> asked;
  // Runs once per cycle until cancelled. asked lives across cycles, so a declined installation is
  // not offered again while this watch runs. An exception only ends the current cycle.
  while (!cancel.waitFor(programLoginTiming.cycle)) {
    try {
      offerProgramLogin(asked, cancel);
    } catch (const std::exception& e) {
      log::logf("program login: %v", e.what());
    }
  }
}

// Offers to sign in for a POHODA or PAMICA login dialog. It prompts, fills the dialog while calls
// are paused, then polls the program's answers. The login is kept only once the program shows it
// is in, and after rechecking under loginMu_ that nothing changed.
void Client::offerProgramLogin(std::map<std::string, bool>& asked, const CancelToken& cancel) {
  desk::LoginDialogs& d = loginDialogs ? *loginDialogs : desk::loginDialogs();
  const ProgramLoginTiming& t = programLoginTiming;
  const std::string exe = chosenExe();
  const std::string product = programs::programLoginProduct(exe);
  if (product != programs::kPohoda && product != programs::kPamica) return;
  const std::string key = loginKey(product);
  // Asked installations are passed over before any window is looked at: the
  // enumeration is the whole cost of an idle cycle.
  if (asked.count(key)) return;
  auto accept = [&d, &exe](std::uint32_t pid) { return d.installation(pid, exe); };
  const Win dialog = d.stormwareLoginDialog(product, accept);
  // The dialog is looked for first. The kept-login check, which may read the store, runs only when
  // a dialog exists.
  if (!dialog || loginKept(key)) return;
  platform::WindowPort& port = d.windows().port();
  const std::uint32_t pid = port.processId(dialog);
  const ProgramLoginTexts texts = programLoginTexts(lang, product);

  // The prompt opens behind the program's dialog unless brought forward.
  const auto me = static_cast<std::uint32_t>(platform::processId());
  // The windows this process already shows are recorded. The background task can then bring
  // forward the first new one within focusLimit. seen is copied into the task.
  std::set<Word> seen;
  for (Win w : d.windows().topWindows({me})) seen.insert(w.h);
  tasks_.spawn([&d, me, seen, limit = t.focusLimit] { d.focusNewWindow(me, seen, limit); });

  log::logf("program login: %s asks for a login, asking the user", product);
  auto typed = promptLogin(nullptr, texts.caption, texts.text);
  if (!typed) {
    log::logf("program login: the user cancelled; %s's login is left to the user", product);
    // A cancelled prompt is not offered again for this installation during this watch.
    asked[key] = true;
    return;
  }
  logins::Login given;
  logins::LoginWipe wiped(given);
  logins::takeTyped(*typed, given);

  std::string answer;
  bool ran = false, changed = false;
  // Up to fillTries attempts, with fillGap between them. paused tells whether its body ran. If no
  // attempt runs, answer stays empty and the notFilled path follows.
  for (int i = 0; i < t.fillTries && !ran; ++i) {
    if (i > 0 && cancel.waitFor(t.fillGap)) return;
    ran = paused([&] {
      // Rechecked while paused: the program, the login key, the kept login, the same dialog and
      // the same process. Any difference skips the fill.
      if (chosenExe() != exe || loginKey(product) != key || loginKept(key) ||
          d.stormwareLoginDialog(product, accept) != dialog || port.processId(dialog) != pid) {
        changed = true;
        return;
      }
      answer = d.stormwareLoginWith(dialog, product, given.user, given.password);
    });
  }
  if (ran && changed) {
    message(texts.changed);
    return;
  }
  if (answer != desk::kLoginOK) {
    asked[key] = true;
    message(texts.notFilled);
    return;
  }

  int inRow = 0;
  bool messageSeen = false, letIn = false;
  // inRow counts consecutive "in" answers, and any other answer resets it. For example, with
  // t.inRow of 3, three "in" answers in a row while the process still runs let the login in.
  for (int poll = 1;; ++poll) {
    if (cancel.waitFor(t.poll)) return;
    std::string a = d.stormwareLoginAnswer(pid, dialog, product);
    if (a == desk::kAnswerIn) {
      ++inRow;
    } else if (a == desk::kAnswerMessage) {
      inRow = 0;
      messageSeen = true;
    } else {
      inRow = 0;
      // A message followed by the dialog showing again means the login was refused.
      if (messageSeen && d.stormwareLoginDialog(product, accept)) {
        // Not marked as asked: the next cycle offers the sign-in again.
        log::logf("program login: %s refused the login and asks again", product);
        return;
      }
    }
    // The process counts as running while its image can still be found.
    const bool runs = !d.seams().image(pid).empty();
    if (inRow >= t.inRow && runs) {
      letIn = true;
      break;
    }
    // Stops when the process is gone, when no message has come by quietPolls, or at maxPolls.
    if (!runs || (!messageSeen && poll >= t.quietPolls) || poll >= t.maxPolls) break;
  }
  if (!letIn) {
    log::logf("program login: %s did not let the login in (message %v): not kept", product, messageSeen);
    return;
  }

  std::lock_guard<std::mutex> l(loginMu_);
  // The program or key may have changed during the polling. The login is then dropped unsaved.
  if (chosenExe() != exe || loginKey(product) != key) return;
  {
    logins::Login now = logins::loadLogin(loginDir, key);
    const bool kept = now.kept();
    // The loaded login's secrets are wiped before the kept-check decides.
    now.wipeSecrets();
    if (kept) return;
  }
  if (auto st = logins::saveLogin(loginDir, key, given); !st) {
    // Shown before the lock goes, as every login save's failure is.
    message(texts.saveFailed + st.error().message);
    return;
  }
  // A saved login drops this key's entry from programBad_. Only the shown form of the login is
  // sent.
  programBad_.erase(key);
  log::logf("program login: %s let the login in: kept for XML", product);
  send(loginMsg(product, given.shown()));
}

}  // namespace orvik
