/*
 * Runs the agent from its command line to the end of its window, in a fixed order. It handles the
 * options first (help, bad options and -version end at once), then the private data folder and its
 * log, then the updater, which may end this process. Next come stopping other copies, autostart,
 * the device key, the choice of program, the guard and the journal. It then wires the executor,
 * guard, autostart and jobs into the Client through callbacks that refer to locals, starts the
 * update loop on its own thread and runs the window; the thread is joined before those locals go
 * away.
 */
#include "startup/startup.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "autostart/autostart.h"
#include "base/ascii.h"
#include "base/log.h"
#include "calls/executor.h"
#include "desktop/file_calls.h"
#include "desktop/guarded_files.h"
#include "exchange/mrp/mrp_job.h"
#include "exchange/xml_jobs/xml_job.h"
#include "identity/device_description.h"
#include "identity/device_key.h"
#include "journal/journal.h"
#include "logins/login_store.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/older_copies.h"
#include "policy/guard.h"
#include "programs/discover.h"
#include "programs/pick.h"
#include "programs/products.h"
#include "session/client.h"
#include "startup/call_table.h"
#include "startup/options.h"
#include "update/updater.h"
#include "window/app_window.h"
#include "window/run_window.h"

#ifndef ORVIK_DEFAULT_SERVER
// Used when the build defines none. It is the -server default, the default shown in the usage text
// and, through serverOrigin, the base the updater uses.
#define ORVIK_DEFAULT_SERVER "wss://server.orvik.invalid/ws"
#endif

namespace orvik {
namespace {

// The kept ABRA Flexi login as the requests use it; nothing when none is kept.
std::optional<FlexiLogin> keptFlexiLogin(const std::string& folder) {
  // The fields are copied into the returned login before wipeSecrets clears the loaded record.
  logins::Login kept = logins::loadLogin(folder, programs::kFlexi);
  if (!kept.kept()) return std::nullopt;
  FlexiLogin login{kept.user, kept.password, kept.url, kept.pin};
  kept.wipeSecrets();
  return login;
}

}  // namespace

Result<std::string> dataFolderPath() {
  std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  // An unset variable would put the folder wherever the process was started.
  if (base.empty()) return fail("LOCALAPPDATA is not set");
  return platform::joinPath(base, "Palvendo");
}

std::string languageOf(unsigned short langid) {
  // The low ten bits of a Windows LANGID are its primary language, so the sublanguage is ignored:
  // 0x041B and 0x081B both give 27, "sk".
  switch (langid & 0x3FF) {
    case 5: return "cs";
    case 27: return "sk";
    default: return "en";
  }
}

void stopOld() {
  // Every other copy of this user, under the current or the earlier name.
  // The owner is judged by the process's own account, not by USERNAME, which
  // any process can set.
  (void)platform::endOtherCopies({"agent-mcp.exe", "orvik-mcp.exe"});
}

std::string savedProgram(const std::string& path) {
  auto text = platform::readFile(path);
  return text ? trimAsciiSpace(*text) : std::string();
}

int runAgent(const std::vector<std::string>& args, const BuildInfo& info, const StartupIO& io,
             const CancelToken& stop) {
  const std::string defaultServer = ORVIK_DEFAULT_SERVER;
  ParsedOptions parsed = parseOptions(args, defaultServer);
  if (parsed.outcome == ParsedOptions::Outcome::kHelp) {
    io.err(usageText(defaultServer));
    return 0;
  }
  if (parsed.outcome == ParsedOptions::Outcome::kBad) {
    io.err(parsed.error + "\n" + usageText(defaultServer));
    return 2;
  }
  const Options& opt = parsed.options;
  if (opt.version) {
    io.out(info.version + " " + info.build + "\n");
    return 0;
  }

  auto dir = dataFolderPath();
  if (dir) {
    // A folder that cannot be created replaces the path with its error, so the check below reports
    // both this case and an unset LOCALAPPDATA.
    if (auto st = platform::createPrivateDirs(*dir); !st) dir = st.error();
  }
  if (!dir) {
    io.err("data folder: " + dir.error().message + "\n");
    return 1;
  }

  std::string logPath = platform::joinPath(*dir, "mcp.log");
  std::shared_ptr<platform::AppendFile> logFile;
  // Without a log file the run goes on. The sink's lambda holds a share of the file, so it stays
  // open after this block.
  if (auto f = platform::AppendFile::openPrivate(logPath)) {
    logFile = std::move(*f);
    log::setSink([logFile](std::string_view line) { logFile->write(line); });
    platform::redirectStderr(logPath);
  }

  // The updater settles a swap before anything else runs: this process may
  // have to hand over to another build at once.
  update::Updater updaterRecord;
  updaterRecord.name = "orvik-mcp";
  updaterRecord.base = serverOrigin(opt.server);
  // Parsed as an integer, since yyyymmddhhmmss fits an int64; a build string with no leading
  // digits gives 0.
  updaterRecord.build = std::strtoll(info.build.c_str(), nullptr, 10);
  updaterRecord.key = std::string(update::builtInReleaseKey());
  updaterRecord.dir = *dir;
  updaterRecord.args = args;
  auto updates = std::make_shared<update::UpdateRuns>(std::move(updaterRecord));
  // A true answer from either begin or atStart ends this process with status 0, before other
  // copies are stopped or the key is loaded.
  if (updates->begin(opt.afterUpdate)) return 0;
  if (updates->atStart()) return 0;

  stopOld();

  Autostart autostart(*dir);
  // The Autostart object lives on whatever the option says, because the client reports and changes
  // the setting through it.
  if (opt.autostart) autostart.apply();

  // The device key; one that cannot be loaded stops the start, and its file
  // stays in place.
  auto signer = loadSigner(*dir);
  // This failure goes only to the log, not to io.err.
  if (!signer) {
    log::logf("%v", signer.error());
    return 1;
  }

  std::vector<std::string> found = programs::discover();
  // An ABRA Flexi server signed in to earlier counts as a program found.
  if (std::string flexi = flexiTargetOf(keptFlexiLogin(*dir)); !flexi.empty()) found.push_back(flexi);
  std::string saved = platform::joinPath(*dir, "program.txt");
  programs::Computer computer;
  computer.dataFolder = *dir;
  // The saved choice in program.txt is read only when -exe is empty, so an -exe value overrides
  // it.
  std::string target =
      programs::settleProgram(found, opt.exe, opt.exe.empty() ? savedProgram(saved) : "", computer);

  std::string work = platform::joinPath(*dir, "work");
  (void)platform::createPrivateDirs(work);

  policy::Guard guard(work, policy::FolderSeams(), policy::CallSeams(), *dir);
  // With no program settled, nothing is approved now; one can be approved later through
  // client.approve.
  if (!target.empty()) guard.approve(target);
  desk::setWorkFolder(work);
  desk::ScopedFileBounds fileBounds(desk::guardedFiles(guard));

  log::logf("orvik-mcp %s, key %s, program %q of %q, server %s", info.version, (*signer)->kind(), target, found,
            opt.server);

  std::string lang = languageOf(platform::userDefaultUILanguage());

  // What the agent does for the server, for the user to read; it outlives
  // everything that writes to it.
  journal::Journal journalFile(*dir);
  // Installed for the rest of the run. journalFile is declared first, so it is destroyed after the
  // installation.
  journal::Installed journalInstalled(&journalFile);
  journal::noteProgram(target);

  // The executor outlives the session that hands it calls.
  auto executor = newExecutor();
  Client client;
  attachExecutor(client, *executor);
  client.url = opt.server;
  client.version = info.version;
  client.lang = lang;
  client.signer = signer->get();
  // Only a device key held in the TPM comes with the TPM's attestation.
  if ((*signer)->kind() == "tpm") client.tpmDir = *dir;
  client.identity = [](Signer& key, const std::vector<std::string>& programs) { return identity(key, programs); };
  client.localIP = [](const std::string& url) { return localIP(url); };
  client.saved = saved;
  client.loginDir = *dir;
  client.dataFolder = *dir;
  client.loadFlexiLogin = [folder = *dir] { return keptFlexiLogin(folder); };
  client.setPrograms(found, target);
  client.pick = [] { return programs::pickProgram(); };
  // These callbacks capture guard and autostart by reference; both locals outlive the window run
  // and the joined update thread.
  client.approve = [&guard](const std::string& exe) { return guard.approve(exe); };
  client.opened = [&guard](std::int64_t id, bool jet) { guard.opened(id, jet); };
  client.policy = [&guard](const GuardQuery& q) { return guard.check(q); };
  client.chosenProgram = [&guard] { return guard.target().exe; };
  client.autostartReport = [&autostart](const std::function<bool(const Msg&)>& send) { autostart.report(send); };
  client.autostartSet = [&autostart](bool on) { return autostart.set(on); };
  xmljob::XMLJobSetup xml;
  xml.target = [&guard] { return guard.target(); };
  xml.database = [&guard](const std::string& name) { return guard.database(name); };
  xml.workFolder = guard.writeFolder();
  xmljob::attachXMLJobs(client, std::move(xml));

  MRPJobSeams mrp;
  mrp.target = [&guard] {
    auto t = guard.target();
    return std::pair<std::string, std::string>{t.exe, t.product};
  };
  // Without a login folder, the MRP job gets no loadLogin or saveDenied callback.
  if (!client.loginDir.empty()) {
    mrp.loadLogin = [folder = client.loginDir]() -> std::optional<MRPKept> {
      logins::Login kept = logins::loadLogin(folder, "mrp");
      if (!kept.kept()) return std::nullopt;
      return MRPKept{kept.mrpConn(), kept.password, kept.mrpDenied, kept.apiKey};
    };
    mrp.saveDenied = [folder = client.loginDir](const std::vector<std::string>& denied) {
      return logins::saveMRPDenied(folder, denied);
    };
  }
  serveMRP(client, std::move(mrp));
  client.onConnected = [updates] { updates->connected(); };
  mrpCleanupAtStart(client);

  CancelToken updateStop;
  // updateStop is copied into the thread. The loop asks the client whether it is idle, hands
  // functions to client.paused, and calls client.quit only when it is set.
  std::thread updateLoop([updates, updateStop, &client] {
    updates->loop(
        updateStop, [&client] { return client.idle(); },
        [&client](const std::function<void()>& f) { return client.paused(f); },
        [&client] {
          if (client.quit) client.quit();
        });
  });

  // The window runs the session and ends the agent when it closes.
  WindowSetup windowSetup{*dir, window::pendingBridgeActions()};
  windowSetup.actions.login = [&client](const std::string& mode, const std::string& product, const std::string& lang,
                                        void* window) { client.pohodaLogin(mode, product, lang, window); };
  client.message = window::message;
  windowSetup.actions.setAutostart = [&client](bool on) { client.setAutostart(on); };
  windowSetup.actions.onixAPILogin = [&client](const std::string& lang, const std::string& address, void* window) {
    client.onixAPILogin(lang, address, window);
  };
  windowSetup.actions.flexiLogin = [&client](const std::string& lang, const std::string& address, void* window) {
    client.flexiLogin(lang, address, window);
  };
  windowSetup.actions.mrpLogin = [&client](const std::string& lang, const std::string& text, void* window) {
    client.mrpLogin(lang, text, window);
  };
  windowSetup.actions.mrpAPILogin = [&client](const std::string& lang, const std::string& text, void* window) {
    client.mrpAPILogin(lang, text, window);
  };
  // A cancelled stop calls client.quit when it is set; the registration is removed only after the
  // update thread is joined.
  int stopped = stop.onCancel([&client] {
    if (client.quit) client.quit();
  });
  RunWindow(client, windowSetup);
  // The loop is cancelled and joined before returning because its lambdas refer to client, a local
  // of this function.
  updateStop.cancel();
  updateLoop.join();
  stop.removeCallback(stopped);
  return 0;
}

}  // namespace orvik
