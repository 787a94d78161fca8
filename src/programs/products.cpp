#include "programs/products.h"

#include "base/ascii.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::programs {
namespace {

bool nameIn(std::string_view name, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (text::equalFold(name, n)) return true;
  return false;
}

}  // namespace

bool isFlexiTarget(std::string_view target) { return target.rfind(kFlexiPrefix, 0) == 0; }

std::string flexiTarget(std::string_view address) { return std::string(kFlexiPrefix) + std::string(address); }

std::string flexiAddress(std::string_view target) {
  if (!isFlexiTarget(target)) return "";
  return std::string(target.substr(std::string_view(kFlexiPrefix).size()));
}

const std::vector<std::string>& programExes() {
  static const std::vector<std::string> names{"Pohoda.exe", "Pamica.exe", "StwPam.exe", "Omega.exe",
                                              "Olymp.exe",  "ONIX.exe",   "mrpks.exe"};
  return names;
}

const std::vector<std::string>& programProcesses() {
  static const std::vector<std::string> names{"Pohoda.exe", "StwPh.exe", "Pamica.exe", "StwPam.exe",
                                              "Omega.exe",  "Olymp.exe", "ONIX.exe"};
  return names;
}

const std::vector<std::string>& productImages(std::string_view p) {
  static const std::vector<std::string> pohoda{"pohoda.exe", "stwph.exe"}, pamica{"pamica.exe", "stwpam.exe"},
      omega{"omega.exe"}, olymp{"olymp.exe"}, mrp{"mrpks.exe"}, none;
  if (p == kPohoda) return pohoda;
  if (p == kPamica) return pamica;
  if (p == kOmega) return omega;
  if (p == kOlymp) return olymp;
  if (p == kMRP) return mrp;
  return none;
}

std::string product(std::string_view path) {
  if (isFlexiTarget(path)) return kFlexi;
  // Image names are ASCII: an ASCII lower case is enough and exact.
  std::string name = lowerAscii(winpath::baseName(path));
  if (name == "mrpks.exe") return kMRP;
  if (name == "olymp.exe") return kOlymp;
  if (name == "omega.exe") return kOmega;
  if (name == "pamica.exe" || name == "stwpam.exe") return kPamica;
  if (name == "onix.exe") return kOnix;
  return "";
}

std::string programLoginProduct(std::string_view path) {
  std::string p = product(path);
  if (p == kMRP || p == kOlymp || p == kOmega || p == kPamica) return p;
  if (p.empty()) return kPohoda;
  return "";
}

bool isProgram(std::string_view path) { return nameIn(winpath::baseName(path), programExes()); }

bool programPlaceAllowed(std::string_view exe, std::string_view dataFolder) {
  if (isFlexiTarget(exe)) return true;
  if (dataFolder.empty()) return true;
  // A ".." is not taken at its word: it may climb out of the folder on one
  // reading and stay inside it on another.
  if (exe.find("..") != std::string_view::npos) return false;
  return !winpath::under(exe, dataFolder);
}

}  // namespace orvik::programs
