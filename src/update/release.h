// Releases published by the service's server: the signed manifest that
// describes the newest build, its check against the release key built into
// this program, and the download and trial run of the executable it names.
// Nothing here touches the running executable; the update runs (updater.h)
// decide what to do with a checked download.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "platform/http_client.h"

namespace orvik::update {

// What the update machinery knows of this program; set up at start-up.
struct Updater {
  std::string name;               // the program's base name, "orvik-mcp"
  std::string base;               // the server's web origin ("https://host[:port]"); see serverOrigin
  std::int64_t build = 0;         // this executable's build, yyyymmddhhmmss as a number
  std::string key;                // the release-signing public key, 44 characters of base64
  std::string dir;                // the per-user data folder
  std::vector<std::string> args;  // this process's arguments, without the program path
  std::string exe;                // the running executable's full path; empty until resolved
};

// A release manifest that passed every check of verifyRelease.
struct Release {
  std::string version;  // for the log only
  std::int64_t build = 0;
  std::string os;
  std::string arch;
  std::string file;    // the executable's file name, on the server and on disk
  std::int64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits, as the manifest wrote them
};

inline constexpr std::string_view kPlatform = "windows/386";
inline constexpr std::size_t kManifestLimit = 65536;
inline constexpr std::size_t kSignatureLimit = 4096;
inline constexpr std::int64_t kMaxReleaseSize = 64 << 20;
inline constexpr std::int64_t kLowestBuild = 20260100999999;  // builds must be greater
inline constexpr std::chrono::milliseconds kFetchLimit{10'000};
inline constexpr std::chrono::milliseconds kDownloadLimit{600'000};
inline constexpr std::chrono::milliseconds kTrialLimit{30'000};

// The release key this build carries (the build setting ORVIK_RELEASE_KEY).
std::string_view builtInReleaseKey();

// The manifest's server path, "/download/<name>.json", and its signature's.
std::string manifestPath(std::string_view name);
std::string signaturePath(std::string_view name);

// The one redirect rule of every release request: a redirect is followed only
// to the same scheme, host and port (as written) as `base`; never when `base`
// does not read as an address.
bool redirectAllowed(std::string_view base, std::string_view url);

// The HTTP client of the release requests: the default transport and TLS
// settings with the redirect rule above. A refused redirect fails the
// request with "update: redirect to another host".
class ReleaseClient {
 public:
  explicit ReleaseClient(std::string base) : base_(std::move(base)) {}
  const std::string& base() const { return base_; }
  // GET `base` + `path`: an answer (any status) or the network's error.
  // `sink`, when given, takes the body piece by piece instead of the
  // answer's `body` (returning false stops the read); `header` then sees each
  // answer's status first and may leave its body unread.
  Result<platform::HttpResponse> get(const CancelToken& cancel, std::string_view path, std::size_t maxBody,
                                     std::chrono::milliseconds limit,
                                     std::function<bool(std::string_view)> sink = {},
                                     std::function<bool(const platform::HttpResponse&)> header = {}) const;

 private:
  std::string base_;
};

ReleaseClient client(const Updater& u);

// The body of GET `base` + `path`, at most `limit` bytes (anything beyond is
// not read); a status other than 200 fails "<path>: <status line>".
Result<std::string> fetch(const Updater& u, const CancelToken& cancel, std::string_view path, std::size_t limit,
                          std::chrono::milliseconds timeLimit = kFetchLimit);

// Checks a manifest and its signature text: the signature over `exeName`, a
// line feed and the manifest's bytes with `key`, then every field. The
// errors are the texts the log and the tests expect, in the order checked.
Result<Release> verifyRelease(std::string_view manifest, std::string_view signature, std::string_view key,
                              std::string_view platform, std::string_view exeName);

// The verified manifest of the newest release on the server.
Result<Release> latest(const Updater& u, const CancelToken& cancel, std::chrono::milliseconds timeLimit = kFetchLimit);

// Downloads the release's executable into a new file beside `u.exe`
// (".<name>-update-<digits>.exe") and gives its path once its size and
// SHA-256 match; the file is removed on every failure.
Result<std::string> download(const Updater& u, const CancelToken& cancel, const Release& release,
                             std::chrono::milliseconds timeLimit = kDownloadLimit);

// Runs `path --version` without a window and fails unless it ends well and
// its output names `build`.
Status runsAs(const CancelToken& cancel, const std::string& path, std::int64_t build,
              std::chrono::milliseconds timeLimit = kTrialLimit);

}  // namespace orvik::update
