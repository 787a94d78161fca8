/*
 * Lists the processes, keeps those named notepad.exe that belong to this session and were created
 * no earlier than `seconds` before now, and then posts a close message to each of their top-level
 * windows whose lower-cased title shows the exported file's name. It returns how many posts
 * succeeded, and 0 when the snapshot or the session cannot be read.
 */
#include "desktop/export_view.h"
#include "base/ascii.h"

#include <set>

namespace orvik::desk {
namespace {

constexpr std::uint32_t kWmClose = 0x0010;
constexpr std::uint64_t kTicksPerSecond = 10000000;

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::int32_t closeExportView(platform::ProcessPort& procs, Windows& wins, const std::string& path,
                             std::int32_t seconds) {
  auto snap = procs.snapshot();
  if (!snap) return 0;
  auto mine = procs.mySession();
  if (!mine) return 0;
  std::uint64_t now = procs.now();
  // Times are counted in 100 ns ticks, so seconds = 30 gives back = 300,000,000. A `seconds` of
  // zero or less gives 0, so only processes created at now or later qualify. The threshold stops
  // at 0 instead of wrapping below it.
  std::uint64_t back = seconds > 0 ? static_cast<std::uint64_t>(seconds) * kTicksPerSecond : 0;
  std::uint64_t threshold = now > back ? now - back : 0;
  std::set<std::uint32_t> pids;
  for (auto& p : *snap)
    if (p.known && lowerAscii(p.name) == "notepad.exe" && p.session == *mine && p.created >= threshold) pids.insert(p.pid);
  if (pids.empty()) return 0;

  size_t slash = path.find_last_of("\\/");
  std::string name = lowerAscii(slash == std::string::npos ? path : path.substr(slash + 1));
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::int32_t closed = 0;
  for (Win h : wins.topWindows(pids)) {
    std::string title = lowerAscii(wins.port().title(h));
    // For C:\out\report.txt, the titles "report.txt", "report.txt x" and "report - x" match.
    if (title == name || startsWith(title, name + " ") || startsWith(title, stem + " - ")) {
      if (wins.port().post(h, kWmClose, 0, 0)) ++closed;
    }
  }
  return closed;
}

}  // namespace orvik::desk
