// A scratch folder of real files for the file operations, with bounds that
// allow the folder and nothing else, and a way to break one step of the
// file system on purpose.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "desktop/file_calls.h"
#include "identity/temp_dir.h"
#include "text/winpath.h"

namespace orvik::desk::testing {

inline std::string finalOf(const std::string& path) {
  auto f = platform::systemFileHandles().open(path, platform::OpenFor::facts);
  if (!f) return path;
  auto p = (*f)->finalPath();
  return p ? *p : path;
}

class Scratch {
 public:
  Scratch() : root_(dir_.str()) {
    std::filesystem::create_directories(root_ / "in");
    std::filesystem::create_directories(root_ / "out");
    final_ = finalOf(str("in"));
  }

  // A path under the scratch root, as the platform writes paths.
  std::string str(const std::string& rel = "") const { return (root_ / rel).make_preferred().string(); }
  std::string put(const std::string& rel, const std::string& data) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
    return str(rel);
  }
  std::string get(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& rel) const { return std::filesystem::exists(root_ / rel); }
  size_t count(const std::string& rel) const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_ / rel)) ++n;
    return n;
  }

  // Reading, writing and copying allowed in "in" only.
  FileBounds bounds() const {
    std::string in = final_;
    FileBounds b;
    b.readable = [in](const std::string&, const std::string& p) { return winpath::under(p, in); };
    b.writable = [in](const std::string& p) { return winpath::under(p, in); };
    b.copyTarget = [in](const std::string& p) -> std::optional<std::string> {
      if (winpath::under(p, in)) return std::nullopt;
      return "not there";
    };
    // What was opened may be anywhere on this computer, as documents are.
    b.opened = [](const std::string& call, const std::string& p) -> std::optional<std::string> {
      if (p.rfind("\\\\", 0) == 0) return call + ": " + p + " is on a server";
      return std::nullopt;
    };
    b.allowed = [in](const std::string&, const std::string& p) -> std::optional<std::string> {
      if (winpath::under(finalOf(winpath::folder(p)), in)) return std::nullopt;
      return "no";
    };
    return b;
  }

 private:
  orvik::testing::TempDir dir_;
  std::filesystem::path root_;
  std::string final_;
};

// The system's files with hooks on the reads and writes of opened files.
class HookedFiles final : public platform::FileHandles {
 public:
  std::function<void()> onRead;            // before each read
  std::function<bool()> failWrite;         // a write fails when it answers true
  std::function<bool()> failRename;        // a rename fails when it answers true
  // Changes what a listing gives (entries made up in numbers real files
  // would take minutes to create under Wine).
  std::function<void(std::vector<platform::HandleFacts>&)> onEntries;
  std::function<void(const std::string& path)> onOpen;  // before each open
  // Rewrites the final paths of opened files (a share Linux cannot mount).
  std::function<std::string(const std::string& finalPath)> onFinalPath;

  Result<std::unique_ptr<platform::OpenFile>> open(const std::string& path, platform::OpenFor how) override {
    if (onOpen) onOpen(path);
    auto f = sys().open(path, how);
    if (!f) return f.error();
    return std::unique_ptr<platform::OpenFile>(new Hooked(std::move(*f), *this));
  }
  Result<std::unique_ptr<platform::OpenFile>> createNew(const std::string& path) override {
    auto f = sys().createNew(path);
    if (!f) return f.error();
    return std::unique_ptr<platform::OpenFile>(new Hooked(std::move(*f), *this));
  }
  Result<platform::HandleFacts> linkFacts(const std::string& path) override { return sys().linkFacts(path); }
  Status makeFolder(const std::string& path) override { return sys().makeFolder(path); }
  std::int32_t zoneOffset(std::int64_t s) override { return sys().zoneOffset(s); }

 private:
  static platform::FileHandles& sys() { return platform::systemFileHandles(); }

  class Hooked final : public platform::OpenFile {
   public:
    Hooked(std::unique_ptr<platform::OpenFile> f, HookedFiles& owner) : f_(std::move(f)), o_(owner) {}
    Result<std::string> finalPath() override {
      auto p = f_->finalPath();
      if (p && o_.onFinalPath) return o_.onFinalPath(*p);
      return p;
    }
    Result<platform::HandleFacts> facts() override { return f_->facts(); }
    Result<size_t> read(char* buf, size_t n) override {
      if (o_.onRead) o_.onRead();
      return f_->read(buf, n);
    }
    Status seek(std::int64_t offset) override { return f_->seek(offset); }
    Status write(std::string_view data) override {
      if (o_.failWrite && o_.failWrite()) return fail("write: the disk is full");
      return f_->write(data);
    }
    Status flush() override { return f_->flush(); }
    Status setTimes(std::int64_t ns) override { return f_->setTimes(ns); }
    Status setHidden(bool h) override { return f_->setHidden(h); }
    Result<std::vector<platform::HandleFacts>> entries() override {
      auto e = f_->entries();
      if (e && o_.onEntries) o_.onEntries(*e);
      return e;
    }
    Status remove() override { return f_->remove(); }
    Status renameTo(const std::string& to, bool replace) override {
      if (o_.failRename && o_.failRename()) return fail("rename: refused for the test");
      return f_->renameTo(to, replace);
    }
    Status close() override { return f_->close(); }

   private:
    std::unique_ptr<platform::OpenFile> f_;
    HookedFiles& o_;
  };
};

}  // namespace orvik::desk::testing
