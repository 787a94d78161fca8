// What the call policy learns about processes and windows from Windows: the
// process behind a window, a process's identity within this session, its
// parent and its image. The host has no Windows processes: its stand-ins
// answer as for processes that do not exist, so the policy refuses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvik::platform {

// GetWindowThreadProcessId; 0 for a null window or when it fails.
std::uint32_t windowProcessId(std::uintptr_t hwnd);
// The creation time in Unix nanoseconds of a process in this agent's own
// Windows session (the session read once, at the first use); nullopt for a
// process in another session or one that cannot be opened with
// PROCESS_QUERY_LIMITED_INFORMATION.
std::optional<std::int64_t> sessionProcessStarted(std::uint32_t pid);
// The parent process id as a process snapshot lists it; 0 when the process
// is not listed or the snapshot fails. The id may since have been reused.
std::uint32_t parentProcessId(std::uint32_t pid);
// The full image path (QueryFullProcessImageNameW); "" when it cannot be read.
std::string processImagePath(std::uint32_t pid);

// Windows file time (100 ns since 1601) as Unix nanoseconds.
constexpr std::int64_t fileTimeToUnixNs(std::uint64_t ft) {
  constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;
  return (static_cast<std::int64_t>(ft) - kEpochDiff100ns) * 100;
}

}  // namespace orvik::platform
