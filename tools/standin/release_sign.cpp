// Signs release manifests with a test key, for the tests and the stand-in
// release server (never the makers' key, which is not kept here):
//
//   release-sign --key FILE [--name NAME] MANIFEST
//       writes MANIFEST.sig: the signature over NAME.exe, a line feed and
//       the manifest's bytes (NAME: orvik-mcp)
//   release-sign --key FILE [--name NAME] --publish DIR --exe FILE --build N
//                [--version V] [--os OS] [--arch ARCH]
//       copies the executable to DIR/NAME.exe and writes the manifest that
//       describes it, DIR/NAME.json, and its signature, DIR/NAME.json.sig
//   release-sign --key FILE --public
//       prints the key's public half as the build setting takes it
//
// The key file holds the 32-byte seed in base64 on its one line that is not
// a "#" comment (tests/data/release/test-only-release-key.txt).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/hex.h"
#include "base/json_text.h"
#include "identity/p256.h"
#include "release_signing.h"

namespace {

bool readAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

int usage() {
  std::fprintf(stderr,
               "usage: release-sign --key FILE [--name NAME] MANIFEST\n"
               "       release-sign --key FILE [--name NAME] --publish DIR --exe FILE --build N [--version V]"
               " [--os OS] [--arch ARCH]\n"
               "       release-sign --key FILE --public\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keyPath, name = "orvik-mcp", manifestPath, publish, exe, build, version, os = "windows", arch = "386";
  bool showPublic = false;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    bool ok = true;
    if (!std::strcmp(argv[i], "--key")) ok = value(keyPath);
    else if (!std::strcmp(argv[i], "--name")) ok = value(name);
    else if (!std::strcmp(argv[i], "--publish")) ok = value(publish);
    else if (!std::strcmp(argv[i], "--exe")) ok = value(exe);
    else if (!std::strcmp(argv[i], "--build")) ok = value(build);
    else if (!std::strcmp(argv[i], "--version")) ok = value(version);
    else if (!std::strcmp(argv[i], "--os")) ok = value(os);
    else if (!std::strcmp(argv[i], "--arch")) ok = value(arch);
    else if (!std::strcmp(argv[i], "--public")) showPublic = true;
    else if (argv[i][0] != '-' && manifestPath.empty()) manifestPath = argv[i];
    else ok = false;
    if (!ok) return usage();
  }
  if (keyPath.empty()) return usage();
  auto seed = releasesigning::readSeed(keyPath);
  if (!seed) {
    std::fprintf(stderr, "release-sign: %s\n", seed.error().message.c_str());
    return 1;
  }
  if (showPublic) {
    std::cout << releasesigning::publicKeyText(*seed) << std::endl;
    return 0;
  }
  const std::string exeName = name + ".exe";
  if (!publish.empty()) {
    std::string bytes;
    if (exe.empty() || build.empty() || !readAll(exe, bytes)) return usage();
    std::string manifest = "{\"version\":" + orvik::jsonString(version.empty() ? build : version) +
                           ",\"build\":" + build + ",\"os\":" + orvik::jsonString(os) +
                           ",\"arch\":" + orvik::jsonString(arch) + ",\"file\":" + orvik::jsonString(exeName) +
                           ",\"size\":" + std::to_string(bytes.size()) +
                           ",\"sha256\":\"" + orvik::hexLower(orvik::sha256(bytes)) + "\"}\n";
    std::string sig = releasesigning::signatureText(*seed, exeName, manifest);
    if (sig.size() < 2 || !writeAll(publish + "/" + exeName, bytes) || !writeAll(publish + "/" + name + ".json", manifest) ||
        !writeAll(publish + "/" + name + ".json.sig", sig)) {
      std::fprintf(stderr, "release-sign: cannot publish into %s\n", publish.c_str());
      return 1;
    }
    return 0;
  }
  std::string manifest;
  if (manifestPath.empty() || !readAll(manifestPath, manifest)) return usage();
  std::string sig = releasesigning::signatureText(*seed, exeName, manifest);
  if (sig.size() < 2 || !writeAll(manifestPath + ".sig", sig)) {
    std::fprintf(stderr, "release-sign: cannot sign %s\n", manifestPath.c_str());
    return 1;
  }
  return 0;
}
