// Fetching, checking, downloading and trying releases against the stand-in
// release server: every failure leaves nothing beside the executable but the
// executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/hex.h"
#include "identity/p256.h"
#include "identity/temp_dir.h"
#include "release_standin.h"
#include "standin/release_signing.h"
#include "update/release.h"

namespace orvik::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields no characters
// and the result is empty.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates the file and writes it in binary, so zero bytes and other control bytes in the
// executable image are stored unchanged.
void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Gets the test signing seed from the test data folder, or an empty string when the key file
// cannot be read.
std::string seed() {
  auto s = releasesigning::readSeed(std::string(ORVIK_TEST_DATA) + "/release/test-only-release-key.txt");
  return s ? *s : std::string();
}

// Builds the JSON manifest for exe. The size comes from exe itself, so it agrees with the bytes
// that get published. Version, platform and file name are fixed.
std::string manifestFor(const std::string& exe, std::int64_t build, const std::string& digest) {
  return "{\"version\":\"9.9\",\"build\":" + std::to_string(build) +
         ",\"os\":\"windows\",\"arch\":\"386\",\"file\":\"orvik-mcp.exe\",\"size\":" + std::to_string(exe.size()) +
         ",\"sha256\":\"" + digest + "\"}";
}

// Each test gets two temporary folders. served_ holds what the local release server returns, and
// installed_ holds the running executable, beside which any download must land.
class ReleaseServer : public ::testing::Test {
 protected:
  // This is the build that the published manifest announces. It is larger than the installed build
  // set in SetUp.
  static constexpr std::int64_t kBuild = 20270102030405;

  void SetUp() override {
    server_ = std::make_unique<releasestandin::Server>(releasestandin::Options{.folder = served_.str()});
    writeAll(installed_.file("orvik-mcp.exe"), "the running build");
    exe_ = std::string(300000, '\0');
    // The byte at i is i*7 + i/251, truncated to a char; for example, i = 251 gives 1758, stored
    // as 222. The image is therefore not a repeat of one short block.
    for (size_t i = 0; i < exe_.size(); ++i) exe_[i] = static_cast<char>(i * 7 + i / 251);
    // The served folder must hold the executable, the manifest and the signature before any
    // request, so the release is published here, before the updater is configured.
    publish(manifestFor(exe_, kBuild, hexLower(sha256(exe_))));
    u_.name = "orvik-mcp";
    u_.base = server_->base();
    u_.build = 20261216000000;
    // The updater trusts the public half of the same seed that publish signs with, so verification
    // passes unless a test swaps the manifest or the signature.
    u_.key = releasesigning::publicKeyText(seed());
    u_.exe = installed_.file("orvik-mcp.exe");
  }

  // Writes all three served files. The signature covers both the file name and the given manifest
  // text, so whatever manifest is passed here is validly signed.
  void publish(const std::string& manifest) {
    writeAll(served_.file("orvik-mcp.exe"), exe_);
    writeAll(served_.file("orvik-mcp.json"), manifest);
    writeAll(served_.file("orvik-mcp.json.sig"), releasesigning::signatureText(seed(), "orvik-mcp.exe", manifest));
  }

  // What lies beside the executable besides itself.
  std::vector<std::string> leftovers() const {
    // Lists the install folder by file name, skipping only the executable. After a failure this
    // list must be empty; after a good download it must hold only the update file.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(installed_.str()))
      if (e.path().filename() != "orvik-mcp.exe") out.push_back(e.path().filename().string());
    return out;
  }

  // The release exactly as the published manifest describes it, built directly so that download
  // can be tested without calling latest first. Tests copy it and change fields to force
  // mismatches.
  Release release() const {
    Release r;
    r.build = kBuild;
    r.file = "orvik-mcp.exe";
    r.size = static_cast<std::int64_t>(exe_.size());
    r.sha256 = hexLower(sha256(exe_));
    return r;
  }

  testing::TempDir served_, installed_;
  std::unique_ptr<releasestandin::Server> server_;
  std::string exe_;
  Updater u_;
  CancelToken cancel_;
};

// The path with forward slashes, as the host's file functions take it.
std::string slashed(std::string path) {
  // Paths from the updater may contain backslashes. Turning them into slashes lets std::filesystem
  // on this host split off the file name.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// ".orvik-mcp-update-" + digits + ".exe".
bool updateFileName(const std::string& name) {
  const std::string head = ".orvik-mcp-update-", tail = ".exe";
  // Rejects names that lack the prefix or the suffix, and names too short to hold at least one
  // character between the two.
  if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  // Every character between the prefix and the ".exe" suffix must be an ASCII digit.
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

TEST_F(ReleaseServer, LatestGivesTheSignedRelease) {
  auto r = latest(u_, cancel_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->build, kBuild);
  EXPECT_EQ(r->size, static_cast<std::int64_t>(exe_.size()));
  // The server sees exactly two requests, the manifest first and then its signature. The
  // executable itself is not fetched.
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/download/orvik-mcp.json");
  EXPECT_EQ(seen[1].target, "/download/orvik-mcp.json.sig");
}

TEST_F(ReleaseServer, LatestFailures) {
  struct Case {
    const char* scenario;
    std::string want;
  } cases[] = {
      {"missing", "/download/orvik-mcp.json: 404 Not Found"},
      {"missing-signature", "/download/orvik-mcp.json.sig: 404 Not Found"},
      {"redirect", "update: redirect to another host"},
      {"long-manifest", "release: bad signature"},
      {"redirect-same", ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(server_->setScenario(c.scenario));
    auto r = latest(u_, cancel_);
    // Success is written as an empty message, so the redirect-same row expects latest to succeed,
    // while every other scenario must give its exact error.
    EXPECT_EQ(r ? "" : r.error().message, c.want) << c.scenario;
  }
}

// The manifest is read up to 65536 bytes and no further; what was cut fails
// its signature.
TEST_F(ReleaseServer, TheManifestLimit) {
  std::string base = manifestFor(exe_, kBuild, hexLower(sha256(exe_)));
  for (size_t length : {size_t{65536}, size_t{65537}, size_t{200000}}) {
    // Pads the manifest with spaces to 65536, 65537 and 200000 bytes. Even the 65536-byte text
    // differs from the signed one, so every length fails its signature.
    std::string padded = base + std::string(length - base.size(), ' ');
    writeAll(served_.file("orvik-mcp.json"), padded);
    auto got = fetch(u_, cancel_, manifestPath("orvik-mcp"), kManifestLimit);
    ASSERT_TRUE(got) << got.error().message;
    // The limit cuts the body at exactly 65536 bytes. The manifest of exactly that length comes
    // back whole, and the longer ones come back cut to it.
    EXPECT_EQ(*got, padded.substr(0, 65536)) << length;
    auto r = latest(u_, cancel_);
    EXPECT_EQ(r ? "" : r.error().message, "release: bad signature") << length;
  }
}

TEST_F(ReleaseServer, AnAddressWithoutServerFails) {
  // Both an empty base address and a local port where nothing listens must fail, each with some
  // non-empty message.
  for (std::string base : {"", "http://127.0.0.1:1"}) {
    u_.base = base;
    auto r = latest(u_, cancel_);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
}

// The default verification stays on: a self-signed server is refused.
TEST_F(ReleaseServer, HttpsWithoutATrustedCertificateFails) {
  // A second server runs over the same folder with TLS on, and the updater's base address is
  // pointed at it.
  releasestandin::Server tls({.tls = true, .folder = served_.str()});
  u_.base = tls.base();
  auto r = latest(u_, cancel_);
  ASSERT_FALSE(r);
  // Only the word "tls" is required in the message, not its exact wording.
  EXPECT_NE(r.error().message.find("tls"), std::string::npos) << r.error().message;
}

TEST_F(ReleaseServer, DownloadWritesTheFileBesideTheExecutable) {
  auto path = download(u_, cancel_, release());
  ASSERT_TRUE(path) << path.error().message;
  // Reduces the returned path to its file name, so it can be compared with the listing of the
  // install folder.
  std::string name = fs::path(slashed(*path)).filename().string();
  EXPECT_TRUE(updateFileName(name)) << name;
  // The download must be the only new entry, and the running executable must keep its original
  // contents.
  EXPECT_EQ(leftovers(), std::vector<std::string>{name});
  EXPECT_EQ(readAll(installed_.file(name)), exe_);
  EXPECT_EQ(readAll(installed_.file("orvik-mcp.exe")), "the running build");
}

TEST_F(ReleaseServer, AFailedDownloadLeavesNoFile) {
  const std::int64_t size = static_cast<std::int64_t>(exe_.size());
  Release wrongHash = release();
  // Changes the first hex digit to another valid hex digit. The digest keeps its form and fails
  // only the comparison with the computed hash.
  wrongHash.sha256[0] = wrongHash.sha256[0] == '0' ? '1' : '0';
  Release upperHash = release();
  // An upper-case digest is accepted: the last case downloads with it and expects success.
  for (auto& c : upperHash.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Release shorter = release();
  // The served file is one byte longer than this release expects, so its size check fails.
  shorter.size = size - 1;
  struct Case {
    const char* scenario;
    Release r;
    std::string want;  // "*" any error
  } cases[] = {
      {"longer", release(), "download: " + std::to_string(size + 1) + " bytes, want " + std::to_string(size)},
      {"ok", shorter, "download: " + std::to_string(size) + " bytes, want " + std::to_string(size - 1)},
      {"ok", wrongHash, "download: the SHA-256 does not match the release"},
      {"missing", release(), "download: 404 Not Found"},
      {"redirect-download", release(), "update: redirect to another host"},
      {"cut", release(), "*"},
      {"ok", upperHash, ""},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(server_->setScenario(c.scenario));
    auto path = download(u_, cancel_, c.r);
    if (c.want.empty()) {
      ASSERT_TRUE(path) << path.error().message;
      // Removes the successful download so that the leftovers check, and any later case, start
      // from a folder holding only the executable.
      fs::remove(slashed(*path));
    } else if (c.want == "*") {
      EXPECT_FALSE(path) << c.scenario;
    } else {
      EXPECT_EQ(path ? "" : path.error().message, c.want) << c.scenario;
    }
    // gtest streams this message only when the expectation fails, which is when the list is
    // non-empty, so calling front() here never touches an empty vector.
    EXPECT_TRUE(leftovers().empty()) << c.scenario << ": " << leftovers().front();
  }
}

TEST_F(ReleaseServer, AHangEndsAtTheLimitOrTheCancel) {
  ASSERT_TRUE(server_->setScenario("hang"));
  // The server never answers, so with a 300 ms limit the fetch must fail with a message containing
  // "timed out".
  auto r = fetch(u_, cancel_, manifestPath("orvik-mcp"), kManifestLimit, 300ms);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;

  ASSERT_TRUE(server_->setScenario("hang-download"));
  auto late = download(u_, cancel_, release(), 300ms);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;

  // A separate token is cancelled from another thread after 200 ms. The 60 s limit is far off, so
  // the failure can only come from the cancel, and the partial file must be gone afterwards.
  CancelToken stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.cancel();
  });
  auto cancelled = download(u_, stop, release(), 60s);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled");
  EXPECT_TRUE(leftovers().empty());
}

// The trial run, with shell scripts standing in for the new build.
class TrialRun : public ::testing::Test {
 protected:
  // Writes an executable shell script under a fresh numbered .exe name, so every call gets its own
  // file.
  std::string script(const std::string& body) {
    std::string path = dir_.file("new-" + std::to_string(count_++) + ".exe");
    writeAll(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string run(const std::string& path, std::chrono::milliseconds limit = 10s) {
    // Runs the file with a fresh token and expects it to report build 20270102030405 within the
    // limit. Success is returned as an empty string.
    Status s = runsAs(CancelToken(), path, 20270102030405, limit);
    return s ? "" : s.error().message;
  }
  testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(TrialRun, TheNewFileMustNameItsBuild) {
  // This script answers only when given --version, and puts the build inside parentheses after
  // other text.
  EXPECT_EQ(run(script("[ \"$*\" = --version ] && echo \"orvik-mcp 1.4 (20270102030405)\"")), "");
  // The build number is also accepted when it is printed on standard error.
  EXPECT_EQ(run(script("echo build 20270102030405 >&2")), "");
  // A different build fails. The message quotes the output with its outer white space trimmed and
  // its inner line breaks escaped.
  EXPECT_EQ(run(script("printf '  orvik-mcp 1.3\\n\\tbuild 20261216000000 \\n'")),
            "the new file says \"orvik-mcp 1.3\\n\\tbuild 20261216000000\", want build 20270102030405");
  // Printing the right build is not enough: a nonzero exit status fails the trial.
  EXPECT_EQ(run(script("echo 20270102030405; exit 3")), "the new file does not start: exit status 3");
  EXPECT_EQ(run(script("sleep 30"), 300ms), "the new file does not start: timed out");
  std::string missing = run(dir_.file("absent.exe"));
  // Only the start of the message is checked, because the rest depends on how starting a missing
  // file fails on the host.
  EXPECT_EQ(missing.rfind("the new file does not start: ", 0), 0u) << missing;
}

}  // namespace
}  // namespace orvik::update
