#include "programs/pick.h"

#include "base/log.h"
#include "platform/env.h"
#include "platform/file_search.h"
#include "programs/products.h"
#include "startup/startup.h"

namespace orvik::programs {

PickTexts pickTexts(const std::string& lang) {
  if (lang == "en")
    return {"Where is the program? Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe",
            "Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe."};
  if (lang == "cs")
    return {"Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe",
            "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe."};
  return {"Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe",
          "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe."};
}

platform::OpenFileRequest pickRequest(const std::string& lang) {
  platform::OpenFileRequest r;
  r.title = pickTexts(lang).title;
  r.filterName =
      "POHODA, PAMICA, Omega, Olymp, ONIX, MRP-K/S (Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe, mrpks.exe)";
  r.filterPattern = "Pohoda.exe;Pamica.exe;StwPam.exe;Omega.exe;Olymp.exe;ONIX.exe;mrpks.exe";
  r.flags = 0x00081800;  // OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST
  r.room = 1024;
  return r;
}

PickSeams::PickSeams()
    : dialog(platform::openFileDialog),
      message(platform::infoBox),
      uncPath([](const std::string& p) { return platform::systemFiles().uncPath(p); }) {}

std::string pickProgram(const PickSeams& seams) {
  std::string lang = seams.lang.empty() ? languageOf(platform::userDefaultUILanguage()) : seams.lang;
  auto picked = seams.dialog(pickRequest(lang));
  if (!picked || picked->empty()) return "";
  std::string path = seams.uncPath(*picked);
  if (isProgram(path)) {
    log::logf("program chosen: %s", path);
    return path;
  }
  seams.message(pickTexts(lang).notProgram);
  return "";
}

}  // namespace orvik::programs
