/*
 * Checks for, verifies and downloads a signed release of the running program over HTTP. latest
 * fetches the manifest and its detached signature. verifyRelease then checks an Ed25519 signature
 * over the program name and the manifest's bytes with the built-in key, and only after that parses
 * the JSON and checks it against this build. download streams the named file into a new dot-named
 * file beside the running executable, hashing it on the way, and keeps it only if its size and
 * SHA-256 match. runsAs then starts that file to confirm its build. Every request goes through
 * ReleaseClient::get, which refuses a redirect to another scheme, host or port.
 */
#include "update/release.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/json_fields.h"
#include "base/json_text.h"
#include "identity/p256.h"
#include "platform/file_handles.h"
#include "platform/fs.h"
#include "platform/http_url.h"
#include "platform/program_output.h"
#include "release_key.h"
#include "text/winpath.h"

namespace orvik::update {
namespace {

using platform::HttpResponse;

// 60000 stays below the 65535 that a 16-bit length allows, which leaves room for libgcrypt's own
// framing around the atom.
constexpr std::size_t kLongestSignedMessage = 60000;

// Deleter, so that each S-expression built in ed25519Verifies is released on every return path
// once it exists.
struct ReleaseSexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using ReleaseSexp = std::unique_ptr<gcry_sexp, ReleaseSexpFree>;

// The signed message: the program's name, a line feed, the manifest's bytes
// as served; verified as a pure Ed25519 signature (no prehash).
bool ed25519Verifies(std::string_view publicKey, std::string_view signature, std::string_view exeName,
                     std::string_view manifest) {
  // An Ed25519 public key is 32 bytes and a signature 64: the first 32 bytes are r and the last 32
  // are s, split that way at the signature's build below.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  // libgcrypt keeps an atom of an S-expression with a 16-bit length and
  // breaks on a longer one (and on one near it, once its own framing is
  // added): such a message is never verified.
  if (exeName.size() + 1 + manifest.size() > kLongestSignedMessage) return false;
  initCrypto();
  std::string message;
  message.reserve(exeName.size() + 1 + manifest.size());
  message.append(exeName).append("\n").append(manifest);
  gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
  if (gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()))
    return false;
  ReleaseSexp keyOwner(key);
  if (gcry_sexp_build(&sig, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32, signature.data() + 32))
    return false;
  ReleaseSexp sigOwner(sig);
  if (gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()))
    return false;
  ReleaseSexp dataOwner(data);
  // gcry_pk_verify gives 0 only for a good signature; any error code counts as a rejection.
  return gcry_pk_verify(sig, data, key) == 0;
}

// The manifest's fields; keys match without regard to case, others are
// ignored, and a member of the wrong type is an error.
Result<Release> parseRelease(std::string_view text) {
  using namespace jsonfields;
  constexpr int kMaxDepth = 32;
  // Depth is measured on the raw text before parsing, so deeply nested input is refused before the
  // parser ever sees it.
  if (jsonDepth(text, kMaxDepth) > kMaxDepth) return fail("nested too deeply");
  // Parsing with exceptions off: malformed text gives a discarded value instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("not a JSON object");
  Release r;
  try {
    // The read helpers throw JsonFieldError for a member of the wrong type, which the first catch
    // turns into that field's error; any other json exception becomes a generic error.
    eachMember(j, "release", [&](const std::string& k, const json& v) {
      if (keyIs(k, "version")) readText(v, k, r.version);
      else if (keyIs(k, "build")) readInt(v, k, r.build);
      else if (keyIs(k, "os")) readText(v, k, r.os);
      else if (keyIs(k, "arch")) readText(v, k, r.arch);
      else if (keyIs(k, "file")) readText(v, k, r.file);
      else if (keyIs(k, "size")) readInt(v, k, r.size);
      else if (keyIs(k, "sha256")) readText(v, k, r.sha256);
    });
  } catch (const JsonFieldError& e) {
    return fail(e.what);
  } catch (const json::exception&) {
    return fail("not a release manifest");
  }
  return r;
}

// Two digits per byte in either case, e.g. "0aFF" gives the bytes 0x0A and 0xFF. An odd length or
// any non-hex character gives nullopt, and "" gives an empty string.
std::optional<std::string> hexBytes(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Compared without regard to ASCII case, so "APP.EXE" passes.
bool endsWithExe(std::string_view name) {
  return name.size() >= 4 && equalFoldAscii(name.substr(name.size() - 4), ".exe");
}

// The network's own error for a failed exchange, unchanged.
Error exchangeError(const HttpResponse& r) { return Error(r.error); }

// For example "404 Not Found", or just "404" when the server sent no reason phrase.
std::string statusLine(const HttpResponse& r) {
  std::string line = std::to_string(r.status);
  if (!r.reason.empty()) line += " " + r.reason;
  return line;
}

// Four nonce bytes read as an unsigned 32-bit number, so 1 to 10 decimal digits; used only to vary
// temporary file names.
std::string randomDigits() {
  initCrypto();
  std::uint32_t n = 0;
  gcry_create_nonce(&n, sizeof n);
  return std::to_string(n);
}

// Owns a libgcrypt SHA-256 handle. ok() is false when opening failed, and then add and hex must
// not be called. hex reads the final digest, so every add must come before it.
class Sha256Stream {
 public:
  Sha256Stream() {
    initCrypto();
    if (gcry_md_open(&h_, GCRY_MD_SHA256, 0)) h_ = nullptr;
  }
  ~Sha256Stream() {
    if (h_) gcry_md_close(h_);
  }
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  bool ok() const { return h_ != nullptr; }
  void add(std::string_view bytes) { gcry_md_write(h_, bytes.data(), bytes.size()); }
  std::string hex() {
    const unsigned char* d = gcry_md_read(h_, GCRY_MD_SHA256);
    // The 32-byte digest becomes 64 lowercase hex characters, the form download compares with the
    // manifest's value after lowering it.
    return hexLower(std::string_view(reinterpret_cast<const char*>(d), 32));
  }

 private:
  gcry_md_hd_t h_ = nullptr;
};

}  // namespace

std::string_view builtInReleaseKey() { return ORVIK_RELEASE_KEY; }

// For a name "app": "/download/app.json", and "/download/app.json.sig" below.
std::string manifestPath(std::string_view name) { return "/download/" + std::string(name) + ".json"; }
std::string signaturePath(std::string_view name) { return "/download/" + std::string(name) + ".json.sig"; }

bool redirectAllowed(std::string_view base, std::string_view url) {
  auto from = platform::parseHttpUrl(base);
  // A base without a host allows no redirect at all.
  if (!from || from->host.empty()) return false;
  auto to = platform::parseHttpUrl(url);
  if (!to) return false;
  // Exact string comparison of the parsed parts, so a redirect from an https base to an http URL
  // on the same host is refused.
  return to->scheme == from->scheme && to->host == from->host && to->port == from->port;
}

Result<HttpResponse> ReleaseClient::get(const CancelToken& cancel, std::string_view path, std::size_t maxBody,
                                        std::chrono::milliseconds limit,
                                        std::function<bool(std::string_view)> sink,
                                        std::function<bool(const HttpResponse&)> header) const {
  platform::HttpRequest rq;
  rq.method = "GET";
  rq.url = base_ + std::string(path);
  rq.limit = limit;
  // The connection limit is never longer than the whole exchange's limit.
  rq.connectLimit = std::min(rq.connectLimit, limit);
  rq.maxBody = maxBody;
  rq.onBody = std::move(sink);
  rq.onHeader = std::move(header);
  rq.cancel = cancel;
  bool refused = false;
  // Any redirect off the base's scheme, host or port is recorded and refused.
  HttpResponse r = platform::exchangeHttp(rq, [&](const std::string& url, int) {
    if (redirectAllowed(base_, url)) return true;
    refused = true;
    return false;
  });
  // Checked before the exchange's failure, so a refused redirect is reported as one whatever else
  // the exchange returned.
  if (refused) return fail("update: redirect to another host");
  if (r.failure != HttpResponse::Failure::kNone) return exchangeError(r);
  return r;
}

ReleaseClient client(const Updater& u) { return ReleaseClient(u.base); }

Result<std::string> fetch(const Updater& u, const CancelToken& cancel, std::string_view path, std::size_t limit,
                          std::chrono::milliseconds timeLimit) {
  // Only the first `limit` bytes are taken; the rest is never read.
  std::string body;
  // Only a 200 answer's body is read: a redirect's page never joins it.
  auto r = client(u).get(
      cancel, path, limit, timeLimit,
      [&](std::string_view piece) {
        // substr clamps each piece to the bytes still wanted. With limit 10, 8 already held and a
        // piece of 5, 2 bytes are appended, and the sink returns false to stop the body.
        body.append(piece.substr(0, limit - body.size()));
        return body.size() < limit;
      },
      [](const HttpResponse& answer) { return answer.status == 200; });
  if (!r) return r.error();
  // A non-200 answer names the path and status, e.g. "/download/app.json: 404 Not Found".
  if (r->status != 200) return fail(fmt("%s: %s", path, statusLine(*r)));
  return body;
}

Result<Release> verifyRelease(std::string_view manifest, std::string_view signature, std::string_view key,
                              std::string_view platform, std::string_view exeName) {
  auto publicKey = base64Decode(key);
  // An empty key, or one that does not decode to 32 bytes, means this build cannot verify any
  // release.
  if (key.empty() || !publicKey || publicKey->size() != 32) return fail("no valid update key in this build");
  // Surrounding ASCII white space, such as a trailing line feed in the signature file, is trimmed
  // before base64 decoding.
  auto sig = base64Decode(trimAsciiSpace(signature));
  if (!sig) return fail("release: bad signature");
  // The signature is verified before the manifest is parsed, so unsigned JSON never reaches the
  // parser.
  if (!ed25519Verifies(*publicKey, *sig, exeName, manifest)) return fail("release: bad signature");
  auto parsed = parseRelease(manifest);
  if (!parsed) return parsed.error().wrap("release");
  Release r = std::move(*parsed);
  // Exactly 64 hex digits in either case.
  auto digest = hexBytes(r.sha256);
  if (!digest || digest->size() != 32) return fail("release: bad SHA-256");
  if (r.os + "/" + r.arch != platform) return fail(fmt("the release is for %s/%s, this app is %s", r.os, r.arch, platform));
  // A bare name only: no separator, no drive colon, no leading dot, and ending in ".exe".
  if (r.file.empty() || r.file.find_first_of("/\\:") != std::string::npos || r.file[0] == '.' || !endsWithExe(r.file))
    return fail(fmt("release: bad file name %q", r.file));
  // Compared as Windows compares names (sameName), so "App.exe" matches "app.exe".
  if (!winpath::sameName(r.file, exeName)) return fail(fmt("the release names %q, this app is %q", r.file, exeName));
  if (r.size < 1 || r.size > kMaxReleaseSize) return fail(fmt("release: bad size %d", r.size));
  // The build must be above kLowestBuild; a build equal to it is refused.
  if (r.build <= kLowestBuild) return fail(fmt("release: bad build %d", r.build));
  return r;
}

Result<Release> latest(const Updater& u, const CancelToken& cancel, std::chrono::milliseconds timeLimit) {
  auto manifest = fetch(u, cancel, manifestPath(u.name), kManifestLimit, timeLimit);
  if (!manifest) return manifest.error();
  auto signature = fetch(u, cancel, signaturePath(u.name), kSignatureLimit, timeLimit);
  if (!signature) return signature.error();
  // The exe name is part of the signed message, so a manifest signed for another program's name
  // fails verification.
  return verifyRelease(*manifest, *signature, u.key, kPlatform, u.name + ".exe");
}

Result<std::string> download(const Updater& u, const CancelToken& cancel, const Release& release,
                             std::chrono::milliseconds timeLimit) {
  if (u.exe.empty()) return fail("download: the running executable's path is not known");
  // The new file goes in the same folder as the running executable.
  const std::string folder = winpath::folder(u.exe);
  // verifyRelease bounds release.size to 1..kMaxReleaseSize, so the cast is not negative.
  const auto want = static_cast<std::size_t>(release.size);

  // The file is made only once the server has answered 200, and the body is
  // copied into it as it comes: at most `size` + 1 bytes.
  auto& files = platform::systemFileHandles();
  std::unique_ptr<platform::OpenFile> file;
  std::string path;
  Status copied;
  std::size_t count = 0;
  Sha256Stream hash;
  // Checked up front, because the sink adds to the hash on every piece.
  if (!hash.ok()) return fail("download: SHA-256 is not available");
  auto create = [&]() -> Status {
    Error last;
    // A name already taken (an earlier download left behind) draws again.
    for (int attempt = 0; attempt < 16; ++attempt) {
      // For name "app" and digits "123": "<folder>\.app-update-123.exe". Each attempt draws new
      // digits; after 16 failures the last error is kept.
      path = winpath::join(folder, "." + u.name + "-update-" + randomDigits() + ".exe");
      auto made = files.createNew(path);
      if (made) {
        file = std::move(*made);
        return {};
      }
      last = made.error();
    }
    return last;
  };
  auto header = [&](const HttpResponse& answer) {
    // No file is created for a non-200 answer, and a failed create also stops the body.
    if (answer.status != 200) return false;
    copied = create();
    return copied.has_value();
  };
  auto sink = [&](std::string_view piece) {
    // Each piece is clamped so count never exceeds want + 1. With want 100, count 98 and a 10-byte
    // piece, 3 bytes are kept and count becomes 101; the sink then returns false, and the size
    // check later reports "101 bytes, want 100".
    piece = piece.substr(0, want + 1 - count);
    count += piece.size();
    hash.add(piece);
    copied = file->write(piece);
    return copied.has_value() && count <= want;
  };
  // want is also passed as maxBody, the request's body limit.
  auto r = client(u).get(cancel, "/download/" + release.file, want, timeLimit, sink, header);

  // Whatever ends here without success takes the file with it.
  auto discard = [&](Error e) -> Result<std::string> {
    // If remove fails, the file is closed and then removed by its path.
    if (file && !file->remove()) {
      (void)file->close();
      (void)platform::removeFile(path);
    }
    file.reset();
    return e;
  };
  // The checks run in this order: exchange, status, copy, flush, size, hash and close. Each one
  // that fails discards the file, and only a file that passes them all is returned by path.
  if (!r) return discard(r.error());
  if (r->status != 200) return discard(Error(fmt("download: %s", statusLine(*r))));
  if (!copied) return discard(copied.error());
  if (Status flushed = file->flush(); !flushed) return discard(flushed.error());
  if (count != want) return discard(Error(fmt("download: %d bytes, want %d", count, release.size)));
  // The manifest's digest may use upper case, so it is lowered before the comparison.
  if (hash.hex() != lowerAscii(release.sha256)) return discard(Error("download: the SHA-256 does not match the release"));
  if (Status closed = file->close(); !closed) return discard(closed.error());
  file.reset();
  return path;
}

Status runsAs(const CancelToken& cancel, const std::string& path, std::int64_t build,
              std::chrono::milliseconds timeLimit) {
  // Runs the new file with "--version" under the time limit and the cancel token.
  auto run = platform::runForOutput(path, {"--version"}, timeLimit, cancel);
  if (!run) return run.error().wrap("the new file does not start");
  if (run->exitCode != 0) {
    // A timeout is reported as such, and any other failure by its exit status.
    std::string why = run->timedOut ? "timed out" : fmt("exit status %d", run->exitCode);
    return fail(fmt("the new file does not start: %s", why));
  }
  std::string digits = std::to_string(build);
  // The build's decimal digits may appear anywhere in the output.
  if (run->output.find(digits) == std::string::npos)
    return fail(fmt("the new file says %q, want build %d", trimAsciiSpace(run->output), build));
  return {};
}

}  // namespace orvik::update
