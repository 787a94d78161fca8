/*
 * Finds, holds and re-checks the processes of named programs within a Windows session, starts
 * programs, and chooses the user's desktop session. sessionProcesses lists processes, walks their
 * parents within the session, and opens each one not yet held. It then validates every held entry
 * again by creation time, so processes held by earlier listings or by startProcess are reported
 * too. release empties the held set. desktopSession narrows the user's sessions with a series of
 * tests and falls back to its own session.
 */
#include "desktop/processes.h"

#include <algorithm>
#include <functional>
#include <set>

#include "base/format.h"
#include "calls/failure.h"
#include "base/ascii.h"

namespace orvik::desk {
namespace {

bool oneOf(const std::string& name, const std::vector<std::string>& names) {
  // Names match ignoring ASCII case: "Prog.EXE" equals "prog.exe".
  std::string l = lowerAscii(name);
  for (auto& n : names)
    if (lowerAscii(n) == l) return true;
  return false;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  // Splits on either kind of slash: "C:\x/y\app.exe" gives "app.exe", and a name with no slash
  // comes back whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void unverified(std::string msg) { breakOff(kStatusError, std::move(msg)); }

constexpr std::uint32_t kWtsActive = 0;
constexpr std::uint32_t kWtsDisconnected = 4;

}  // namespace

std::string programsName(const std::vector<std::string>& names) {
  // The first spelling is kept: {"A.exe", "a.EXE", "b.exe"} gives "A.exe, b.exe".
  std::vector<std::string> kept;
  for (auto& n : names)
    if (!oneOf(n, kept)) kept.push_back(n);
  if (kept.empty()) return "program";
  std::string out;
  for (auto& n : kept) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::optional<std::uint32_t> digitsOf(const std::string& text) {
  std::uint64_t v = 0;
  bool any = false;
  for (char c : text) {
    // Non-digits are skipped rather than ending the number, so "rdp#12" gives 12 and "1a2" gives
    // 12.
    if (c < '0' || c > '9') continue;
    any = true;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v never gets near the limit of its 64-bit type.
    if (v > UINT32_MAX) return std::nullopt;  // not a session number
  }
  if (!any) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string quoteArgument(const std::string& path) {
  // A path with no space, tab or quote is returned unquoted; an empty path becomes "".
  if (!path.empty() && path.find_first_of(" \t\"") == std::string::npos) return path;
  // The usual rules: backslashes before a quote, or before the closing
  // quote, are doubled; quotes are escaped.
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : path) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') out.append(slashes * 2 + 1, '\\');
    else out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<Proc> Processes::sessionProcesses(const std::vector<std::string>& names, std::uint32_t session) {
  const std::string prog = programsName(names);
  auto wts = p_.wtsProcesses();
  if (!wts) unverified(fmt("cannot enumerate %s processes: running state is unverified", prog));
  auto parents = p_.parentTable();
  if (!parents) unverified(fmt("cannot read %s process tree: %v", prog, parents.error()));

  // Only processes listed in the requested session are considered, keyed by pid.
  std::map<std::uint32_t, std::string> inSession;
  for (auto& w : *wts)
    if (w.session == session) inSession[w.pid] = w.name;

  // The named processes and, within the session, their ancestors.
  std::set<std::uint32_t> named, ancestors;
  for (auto& [pid, name] : inSession) {
    if (!oneOf(name, names)) continue;
    named.insert(pid);
  }
  for (std::uint32_t pid : named) {
    std::set<std::uint32_t> seen{pid};
    auto it = parents->find(pid);
    while (it != parents->end()) {
      std::uint32_t up = it->second;
      // The climb stops at pid 0, at a pid already seen (a loop in the parent table), or at a
      // parent outside the session.
      if (up == 0 || seen.count(up) || !inSession.count(up)) break;
      seen.insert(up);
      // A named process met on the way up stays named and is not also counted as an ancestor.
      if (!named.count(up)) ancestors.insert(up);
      it = parents->find(up);
    }
  }

  auto parentOf = [&](std::uint32_t pid) {
    auto it = parents->find(pid);
    return it == parents->end() ? 0u : it->second;
  };
  for (std::uint32_t pid : named) {
    // A pid already held keeps its earlier handle and record; the final check below still
    // validates it.
    if (held_.count(pid)) continue;
    auto h = p_.open(pid);
    if (!h) {
      if (h.error().not_exist) continue;  // gone since the listing
      unverified(fmt("cannot read %s image for pid %d: %v", prog, pid, h.error()));
    }
    auto t = (*h)->times();
    if (!t) unverified(fmt("cannot read %s creation time for pid %d: %v", prog, pid, t.error()));
    std::string exe = (*h)->image();
    if (exe.empty()) {
      // An unreadable image is accepted only for a process that has exited, checked a second time
      // in case it exited just now; otherwise the listing fails.
      bool exited = t->exited != 0;
      if (!exited) {
        auto again = (*h)->times();
        exited = again && again->exited != 0;
      }
      if (exited) continue;
      unverified(fmt("cannot read %s image for pid %d", prog, pid));
    }
    // The image opened must still carry one of the names, which catches a pid taken by another
    // program since the listing.
    if (!oneOf(baseName(exe), names)) unverified(fmt("process changed during discovery: pid %d", pid));
    held_[pid] = Held{std::move(*h), Proc{pid, parentOf(pid), exe, t->created, t->exited}};
  }
  for (std::uint32_t pid : ancestors) {
    if (held_.count(pid)) continue;
    auto h = p_.open(pid);
    // Ancestors are held on a best-effort basis, with no image name; failures to open or read them
    // are skipped.
    if (!h) continue;
    auto t = (*h)->times();
    if (!t) continue;
    held_[pid] = Held{std::move(*h), Proc{pid, parentOf(pid), "", t->created, t->exited}};
  }

  std::vector<Proc> out;
  for (auto& [pid, held] : held_) {
    auto t = held.h->times();
    // A held process whose creation time no longer matches fails the whole call instead of being
    // dropped; its exit time is refreshed.
    if (!t || t->created != held.p.created)
      unverified(fmt("cannot validate the selected %s process identity: pid %d", prog, pid));
    held.p.exited = t->exited;
    out.push_back(held.p);
  }
  return out;
}

std::string Processes::processImage(std::uint32_t pid) {
  auto h = p_.open(pid);
  return h ? (*h)->image() : "";
}

std::tuple<Proc, ErrorValue> Processes::startProcess(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // "C:\x\app.exe" gives the folder "C:\x", "C:\app.exe" keeps "C:\", and a bare name gives "".
  if (dir.size() > 1 && dir.size() != 3) dir.pop_back();  // "C:\" keeps its backslash
  auto started = p_.start(path, quoteArgument(path), dir);
  if (!started) return {Proc{}, started.error()};
  auto t = started->proc->times();
  if (!t) return {Proc{}, t.error()};
  // A started process is recorded with parent 0 and with the path as given.
  Proc p{started->pid, 0, path, t->created, t->exited};
  // Holding the started process keeps its pid from being reused, and any earlier entry for that
  // pid is replaced.
  held_[p.pid] = Held{std::move(started->proc), p};
  return {p, std::nullopt};
}

std::uint32_t Processes::mySession() {
  auto s = p_.mySession();
  if (!s) breakOff(kStatusError, kSessionUnreadable);
  return *s;
}

std::tuple<std::uint32_t, std::vector<std::uint32_t>> Processes::desktopSession(
    const std::vector<std::string>& names) {
  std::uint32_t s = mySession();
  // Outside SSH, a non-zero own session is the answer; session 0 or an SSH login goes on to the
  // search.
  if (!p_.env("SSH_CONNECTION") && s != 0) return {s, {}};
  // An environment value containing digits forces that session number.
  if (auto forced = p_.env("PALVENDO_SESSION"))
    if (auto n = digitsOf(*forced)) return {*n, {}};
  auto sessions = p_.wtsSessions();
  if (!sessions) return {s, {}};
  std::string user = lowerAscii(p_.env("USERNAME").value_or(""));
  struct Candidate {
    std::uint32_t id;
    bool active;
  };
  std::vector<Candidate> cands;
  for (auto& w : *sessions) {
    // Candidates are non-zero sessions in the active or disconnected state that belong to the same
    // user, ignoring case; an unknown user leaves none.
    if (w.id == 0 || (w.state != kWtsActive && w.state != kWtsDisconnected)) continue;
    if (user.empty() || lowerAscii(w.user) != user) continue;
    cands.push_back({w.id, w.state == kWtsActive});
  }
  if (cands.size() == 1) return {cands[0].id, {}};

  std::map<std::uint32_t, std::vector<std::string>> running;
  if (auto procs = p_.wtsProcesses())
    for (auto& w : *procs) running[w.session].push_back(w.name);
  auto runs = [&](std::uint32_t id, const std::vector<std::string>& wanted) {
    for (auto& n : running[id])
      if (oneOf(n, wanted)) return true;
    return false;
  };
  // The tests run in order, each narrowing the candidates: running one of the named programs,
  // running explorer.exe, then being active.
  std::vector<std::function<bool(const Candidate&)>> tests = {
      [&](const Candidate& c) { return runs(c.id, names); },
      [&](const Candidate& c) { return runs(c.id, {"explorer.exe"}); },
      [&](const Candidate& c) { return c.active; },
  };
  for (auto& test : tests) {
    std::vector<Candidate> pass;
    for (auto& c : cands)
      if (test(c)) pass.push_back(c);
    if (pass.size() == 1) return {pass[0].id, {}};
    // A test that no candidate passes leaves the candidates as they were, so it cannot rule out
    // every session.
    if (!pass.empty()) cands = std::move(pass);
  }
  std::vector<std::uint32_t> ids;
  for (auto& c : cands) ids.push_back(c.id);
  // With no single winner, the own session is returned with the remaining candidate ids, which may
  // be empty.
  return {s, ids};
}

Processes& processes() {
  static Processes p(platform::processPort());
  return p;
}

}  // namespace orvik::desk
