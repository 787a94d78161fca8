/*
 * Turns one "xml" message into a run of the chosen program in its XML mode and sends back its
 * response or an error as "xmlreply". runXML checks the message and then takes the client's work
 * lock exclusively. It loads the kept login under the login mutex, writes request.xml and job.ini
 * into a fresh private folder under the work folder's "xml", runs the program with the login on
 * its command line and reads response.xml. The guards are destroyed in reverse order of
 * construction on every return: the command line is wiped first, then the folder is removed, then
 * the login is wiped, then the client is touched, and the work lock is released last. xmlJob wraps
 * the result, records it in the journal and answers on the connection the message came from.
 * attachXMLJobs installs xmlJob as the client's handler.
 */
#include "exchange/xml_jobs/xml_job.h"

#include <gcrypt.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/format.h"
#include "base/log.h"
#include "base/wipe.h"
#include "exchange/xml_jobs/xml_request.h"
#include "identity/p256.h"
#include "journal/journal.h"
#include "logins/login_store.h"
#include "platform/fs.h"
#include "platform/job_folder.h"
#include "programs/products.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::xmljob {
namespace {

constexpr char kNoLogin[] =
    "no POHODA/PAMICA login for XML is kept in orvik-mcp: ask the user to enter it in the orvik-mcp window (the "
    "program's row, \"Enter login\")";
constexpr char kRefused[] =
    "the program refused to start XML (code %d): the login kept in orvik-mcp is wrong, the user has no right to XML "
    "communication (the program's administrator grants it in its access rights: Prístupové práva, Přístupová "
    "práva), no licence seat is free, or the database cannot be opened. Ask the user to check the user's rights "
    "and, when the password changed, to enter the login again in the orvik-mcp window (the program's row, "
    "\"Change\"); never ask for the password in the chat";

// 16 lower-case hex digits from 8 random bytes.
std::string jobName() {
  // initCrypto runs before the library's random generator is used. Each byte gives two hex digits,
  // high nibble first, so 0xa7 becomes "a7" and the name is always 16 characters.
  initCrypto();
  unsigned char b[8];
  gcry_randomize(b, sizeof b, GCRY_STRONG_RANDOM);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Only the file name of the path is compared, ignoring letter case, so a folder path ending in an
// upper-case form of one of the three names still matches.
bool stormwareExe(std::string_view path) {
  std::string name = winpath::baseName(path);
  for (const char* exe : {"Pohoda.exe", "Pamica.exe", "StwPam.exe"})
    if (text::equalFold(name, exe)) return true;
  return false;
}

// Removes the job folder with everything in it on every way out.
class JobFolder {
 public:
  explicit JobFolder(std::string path) : path_(std::move(path)) {}
  // removeTreePatiently is given a callback that sleeps the current thread for the time it asks
  // for. A failure is only logged, since a destructor has no way to report it.
  ~JobFolder() {
    auto wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    if (auto st = platform::removeTreePatiently(path_, wait); !st)
      log::logf("xml: job folder not removed: %v", st.error());
  }
  // Copies are refused because two objects would each try to remove the same folder.
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  std::string file(std::string_view name) const { return platform::joinPath(path_, name); }

 private:
  std::string path_;
};

// Calls c.touch() when its scope ends, so runXML touches the client both on entry and on every
// return after the lock is taken, early failures included.
struct Touch {
  Client& c;
  ~Touch() { c.touch(); }
};

}  // namespace

Result<std::string> runXML(Client& c, const Client::Connection& conn, const Msg& m, const XMLJobSetup& s) {
  if (c.loginDir.empty()) return fail("XML needs the app's login folder");
  if (!xmlDatabaseNameOK(m.db)) return fail("not a database name");
  // Decoding never needs to see more than the largest request's base64.
  if (m.text.size() > (kRequestMax / 3 + 1) * 4 + 4) return fail("not a request");
  // The bound above works out to (8388608 / 3 + 1) * 4 + 4 = 11184816 characters. Base64 length
  // only bounds the decoded size from above, so the decoded bytes are checked against kRequestMax
  // again.
  auto request = base64Decode(m.text);
  if (!request || request->size() > kRequestMax) return fail("not a request");

  // The exclusive work lock lets only one job per client hold it and keeps it through the program
  // run until runXML returns.
  std::unique_lock<std::shared_mutex> work(c.work());
  c.touch();
  Touch touchAtEnd{c};
  // The answer could no longer reach the server, which would then send the
  // request again: run nothing for it.
  if (conn && !c.isCurrent(conn)) return fail("the connection this request came from ended: nothing done");

  // With no target callback the Target is default-built, and its empty exe fails the next check.
  policy::Target target = s.target ? s.target() : policy::Target{};
  if (target.exe.empty()) return fail("no program is chosen in the app");
  // When the message names an executable, it must match the chosen one ignoring case, so a job is
  // not run after the chosen program was switched.
  if (!m.exe.empty() && !text::equalFold(m.exe, target.exe)) return fail("the active program changed before XML started");
  bool pamica = target.product == programs::kPamica;
  // Passes only when the product is empty or programs::kPamica, the executable's file name is one
  // of the three known names and its path is absolute.
  if ((!target.product.empty() && !pamica) || !stormwareExe(target.exe) || !winpath::isAbs(target.exe))
    return fail("XML works only with POHODA and PAMICA");
  // The database callback can map the message's name to the one the program expects; without it
  // the name goes through as sent.
  std::string database = s.database ? s.database(m.db) : m.db;

  logins::Login login;
  {
    std::lock_guard<std::mutex> l(c.loginMu());
    // The product picks which kept login is read, the programs::kPamica one or the
    // programs::kPohoda one.
    login = logins::loadLogin(c.loginDir, c.loginKey(pamica ? programs::kPamica : programs::kPohoda));
  }
  // LoginWipe is set up right after loading, so it covers every later return, including the
  // no-login one.
  logins::LoginWipe wipeLogin(login);
  if (!login.kept()) return fail(kNoLogin);

  std::string folder = platform::joinPath(platform::joinPath(s.workFolder, "xml"), jobName());
  // A partly created folder is removed here, because JobFolder only takes charge of it once
  // creation has succeeded.
  if (auto st = platform::createPrivateDirs(folder); !st) {
    (void)platform::removeTree(folder);
    return st.error();
  }
  JobFolder job(folder);
  const std::string requestPath = job.file("request.xml"), responsePath = job.file("response.xml"),
                    iniPath = job.file("job.ini");
  // report.pdf in the job folder is the path that replaces a print request's placeholder.
  auto prepared = prepareXMLRequest(*request, job.file("report.pdf"));
  if (!prepared) return prepared.error();
  if (auto st = platform::writePrivateFile(requestPath, *prepared); !st) return st.error();
  auto ini = jobIni(requestPath, responsePath, database);
  if (!ini) return ini.error();
  if (auto st = platform::writePrivateFile(iniPath, *ini); !st) return st.error();

  const std::string flag = pamica ? "/XMLn" : "/XML";
  // Argument positions matter to programCmdLine's error text: index 2 is the user name ("@" when
  // the login has none) and index 3 is the password.
  auto cmd = programCmdLine({target.exe, flag, login.none ? "@" : login.user, login.password, iniPath});
  if (!cmd) return cmd.error();
  // The command line holds the password, so it gets its own WipeOnExit.
  WipeOnExit wipeCmd(*cmd);
  // The program runs with its own folder as the working folder and s.limit as its time limit.
  platform::ProgramRun run = s.run(target.exe, *cmd, winpath::folder(target.exe), s.limit);
  log::logf("xml: %s %s into %s: exit %d %v", winpath::baseName(target.exe), flag, database, run.exitCode, run.error);

  // On a timeout no response file is read, and the result is reported as outcome_unknown.
  if (run.timedOut) return fail("outcome_unknown: the program did not end in 5 minutes and was stopped");
  auto size = platform::regularFileSize(responsePath);
  // A non-empty response.xml within kResponseMax is returned whatever the exit code. An oversize
  // one is reported in whole MiB, so 35651584 bytes >> 20 shows as 34.
  if (size && *size > kResponseMax)
    return fail(fmt("the XML response is too large (%d MiB): narrow the filter or export fewer records",
                    static_cast<std::int64_t>(*size >> 20)));
  if (size && *size > 0) {
    auto bytes = platform::readFile(responsePath);
    if (bytes && !bytes->empty()) return std::move(*bytes);
  }
  // Only when there is no response are exit codes 551 to 557 turned into the login and rights
  // message; any other code gives outcome_unknown.
  if (run.exitCode >= 551 && run.exitCode <= 557) return fail(fmt(kRefused, run.exitCode));
  return fail(fmt("outcome_unknown: the program gave no response (exit code %d)", run.exitCode));
}

void xmlJob(Client& c, const Client::Connection& conn, const Msg& m, const XMLJobSetup& s) {
  auto start = std::chrono::steady_clock::now();
  auto res = runXML(c, conn, m, s);
  Msg reply;
  reply.type = "xmlreply";
  // The reply carries the request's seq. Success puts the base64 response in text, and failure
  // sets only err.
  reply.seq = m.seq;
  if (res) reply.text = base64Encode(*res);
  else reply.err = res.error().message;
  // The journal entry gets the database name, the error text only on failure, and the elapsed
  // microseconds.
  journal::record(journal::jobEntry(journal::kXML, "XML", m.db, res ? nullptr : &reply.err, journal::microsSince(start)));
  c.sendOn(conn, reply);
}

void attachXMLJobs(Client& c, XMLJobSetup s) {
  // The handler owns its copy of the setup but captures c by reference, so c must outlive it.
  c.xmlJob = [&c, s = std::move(s)](const Client::Connection& conn, const Msg& m) { xmlJob(c, conn, m, s); };
}

}  // namespace orvik::xmljob
