// One HTTPS exchange with an ABRA Flexi server under the kept login.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvik::flexi {

inline constexpr std::size_t kMaxRequest = 8u << 20;
inline constexpr std::size_t kMaxAnswer = 16u << 20;

struct FlexiAnswer {
  int code = 0;
  std::string mime, body;
  std::string pinSeen;             // of the server's certificate, when it was pinned
  std::optional<std::string> err;  // the text for the server
};

// The request within the rules, on a connection of its own: for a local host
// the server's leaf certificate must match `pin` (any passes when it is empty),
// otherwise the usual verification applies.
FlexiAnswer flexiDo(std::chrono::milliseconds deadline, const std::string& server, const std::string& user,
                    const std::string& password, const std::string& pin, const std::string& method,
                    const std::string& path, const std::string& body);

}  // namespace orvik::flexi
