#include "policy/guard.h"

#include <cctype>

#include "programs/products.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::policy {
namespace {

constexpr std::int64_t kCompaniesMaxAgeNs = 10LL * 1000 * 1000 * 1000;

bool mainDatabaseName(const std::string& v) {
  if (v.empty() || v.size() > 100) return false;
  for (unsigned char c : v)
    if (!(std::isalnum(c) && c < 0x80) && c != '_') return false;
  return true;
}

bool isFile(platform::FileSearch& files, const std::string& path) {
  auto facts = files.stat(path);
  return facts && !facts->dir;
}

}  // namespace

Guard::Guard(const std::string& workFolder, FolderSeams seams, CallSeams calls, const std::string& dataFolder)
    : seams_(std::move(seams)),
      calls_(std::move(calls)),
      write_(winpath::clean(workFolder)),
      data_(dataFolder.empty() ? std::string() : winpath::clean(dataFolder)) {}

std::vector<std::int64_t> Guard::approve(const std::string& exe) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::int64_t> previous;
  for (const auto& [id, jet] : dbs_) previous.push_back(id);
  dbs_.clear();
  companies_.clear();
  companiesAt_ = 0;
  pidOK_.clear();
  if (programs::product(exe) == programs::kFlexi) {
    exes_ = {exe};
    product_ = programs::kFlexi;
    read_ = {write_};
    return previous;
  }
  std::string cleaned = winpath::clean(exe);
  // The data folder holds the work folder, where calls write what they
  // like: nothing there is ever approved as the program.
  auto final = seams_.files->finalPath(cleaned);
  if (!programs::programPlaceAllowed(exe, dataFolder()) ||
      (final && !programs::programPlaceAllowed(*final, dataFolder()))) {
    exes_.clear();
    product_.clear();
    read_.clear();
    return previous;
  }
  std::string programFolder = winpath::folder(cleaned);
  exes_ = {cleaned};
  product_ = programs::product(cleaned);
  read_ = {programFolder, write_};
  if (stormware()) {
    std::string phdir = winpath::join(programFolder, "PhDir.ini");
    for (const char* key : {"Data", "All"}) {
      std::string v = iniValue(phdir, key, seams_);
      if (v.empty()) continue;
      if (!winpath::isAbs(v)) v = winpath::join(programFolder, v);
      read_.push_back(winpath::clean(v));
    }
    std::string programData = seams_.env ? seams_.env("ProgramData").value_or("") : "";
    if (!programData.empty()) read_.push_back(winpath::join(programData, "STORMWARE"));
  }
  return previous;
}

void Guard::opened(std::int64_t id, bool jet) {
  std::lock_guard<std::mutex> l(mu_);
  dbs_[id] = jet;
}

Target Guard::target() const {
  std::lock_guard<std::mutex> l(mu_);
  return {exes_.empty() ? "" : exes_[0], product_};
}

std::vector<std::string> Guard::readFolders() const {
  std::lock_guard<std::mutex> l(mu_);
  return read_;
}

bool Guard::readable(std::string_view path) {
  std::lock_guard<std::mutex> l(mu_);
  return readableLocked(path);
}

bool Guard::readableLocked(std::string_view path) {
  if (exes_.empty()) return false;
  if (winpath::under(path, read_)) return resolvedUnder(path, read_, *seams_.files);
  if (product_ != programs::kOmega) return false;
  std::int64_t now = seams_.clock->nowNs();
  if (companiesAt_ == 0 || now - companiesAt_ > kCompaniesMaxAgeNs || now < companiesAt_) {
    companies_ = omegaFolders(exes_[0], seams_);
    companiesAt_ = now;
  }
  return resolvedUnder(path, companies_, *seams_.files);
}

std::string Guard::database(const std::string& name) {
  size_t sep = name.find_last_of("\\/");
  if (name.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos) return name;
  std::vector<std::string> folders = readFolders();
  // A name from the server never reaches outside the readable folders.
  if (name.find("..") == std::string::npos && !name.empty()) {
    for (const auto& f : folders)
      if (isFile(*seams_.files, winpath::join(f, name + ".mdb")) ||
          isFile(*seams_.files, winpath::join({f, "Data", name + ".mdb"})))
        return name + ".mdb";
  }
  for (const auto& f : folders) {
    for (const std::string& ini : {winpath::join(f, "dbserver.ini"), winpath::join({f, "All", "dbserver.ini"})}) {
      std::string v = iniValue(ini, "MainDatabase", seams_);
      if (!mainDatabaseName(v)) continue;
      std::string prefix = text::lower(v) + "_";
      if (text::lower(name).rfind(prefix, 0) == 0) return name;
      return v + "_" + name;
    }
  }
  return name;
}

}  // namespace orvik::policy
