// An in-memory Windows file system for the discovery and folder tests:
// folders, files with a change time, links (resolved by finalPath) and
// mapped network drives (resolved by uncPath).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/file_search.h"
#include "text/name_case.h"
#include "text/winpath.h"

namespace orvik::testing {

// Keeps every entry in one map keyed by the lowercased full path, so lookups ignore case while
// each Node keeps the name as it was created; links are followed through resolve(), and drive
// letters map to shares through drives_.
class FakeFiles : public platform::FileSearch {
 public:
  // One entry per path: a link made with toDir also has dir set, and a node with none of dir, link
  // or device is what stat reports as regular.
  struct Node {
    std::string name;  // as created
    bool dir = false;
    bool link = false;
    bool device = false;
    std::string content;
    std::int64_t modifiedNs = 0;
    std::string target;  // for links
  };

  // Creates missing parents first, then this folder; the recursion stops at a path that is its own
  // folder or one already present. Example: addDir("C:\\a\\b") adds c:\a, then c:\a\b, and no node
  // for the volume itself.
  void addDir(const std::string& path) {
    std::string p = winpath::clean(path);
    // An existing key, even one for a file, is left as it is rather than turned into a folder.
    if (winpath::folder(p) == p || nodes_.count(key(p))) return;
    addDir(winpath::folder(p));
    nodes_[key(p)] = Node{winpath::baseName(p), true};
  }
  // Parent folders are created as needed, and a node already at the same key is replaced.
  void addFile(const std::string& path, std::string content = "x", std::int64_t modifiedNs = 0) {
    std::string p = winpath::clean(path);
    addDir(winpath::folder(p));
    Node n{winpath::baseName(p)};
    n.content = std::move(content);
    n.modifiedNs = modifiedNs;
    nodes_[key(p)] = n;
  }
  // A link at `path` to the folder or file `target`.
  void addLink(const std::string& path, const std::string& target, bool toDir = true) {
    std::string p = winpath::clean(path);
    addDir(winpath::folder(p));
    // The aggregate fills name, dir and link in that order; the target is stored cleaned and need
    // not exist.
    Node n{winpath::baseName(p), toDir, true};
    n.target = winpath::clean(target);
    nodes_[key(p)] = n;
  }
  // A device is neither folder nor link, so stat reports regular as false for it.
  void addDevice(const std::string& path) {
    std::string p = winpath::clean(path);
    addDir(winpath::folder(p));
    Node n{winpath::baseName(p)};
    n.device = true;
    nodes_[key(p)] = n;
  }
  // The drive is lowercased so "P:" and "p:" find the same share in uncPath.
  void mapDrive(const std::string& drive, const std::string& share) { drives_[text::lower(drive)] = share; }
  void unlistable(const std::string& folder) { unlistable_.push_back(key(winpath::clean(folder))); }
  // Counts every call to list, including ones that fail.
  int listings = 0;

  Result<std::vector<std::string>> list(const std::string& folder) override {
    ++listings;
    // The folder is resolved first, so listing a link lists its target, and a link to an
    // unlistable folder is refused too.
    std::string k = key(resolve(winpath::clean(folder)));
    for (auto& u : unlistable_)
      if (u == k) return fail("list " + folder + ": access denied");
    // A path that is its own folder needs no node; any other must exist and be a folder.
    if (winpath::folder(k) != k) {
      auto it = nodes_.find(k);
      if (it == nodes_.end() || !it->second.dir) return missing(folder);
    }
    // The trailing backslash keeps "c:\a" from matching "c:\ab\x"; a key already ending in one is
    // used as it is.
    std::string prefix = k.back() == '\\' ? k : k + "\\";
    std::vector<std::string> names;
    // Keeps direct children only: with prefix "c:\a\", "c:\a\b" matches but "c:\a\b\c" does not.
    // Names come in the map's lowercased-key order.
    for (auto& [path, node] : nodes_)
      if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
          path.find('\\', prefix.size()) == std::string::npos)
        names.push_back(node.name);
    return names;
  }

  Result<platform::FileFacts> stat(const std::string& path) override {
    std::string p = winpath::clean(path);
    // Relative paths and any path containing ".." are reported as missing.
    if (!winpath::isAbs(p) || p.find("..") != std::string::npos) return missing(path);
    // A path that is its own folder is answered as a folder without looking up a node.
    if (winpath::folder(p) == p) return platform::FileFacts{true, false, false, 0};
    // Links on the way are followed, the last element is not.
    std::string parent = resolve(winpath::folder(p));
    auto it = nodes_.find(key(winpath::join(parent, winpath::baseName(p))));
    if (it == nodes_.end()) return missing(path);
    const Node& n = it->second;
    platform::FileFacts f;
    f.dir = n.dir;
    f.link = n.link;
    f.regular = !n.dir && !n.link && !n.device;
    f.modifiedNs = n.modifiedNs;
    return f;
  }

  // Every link on the path is followed, the last one included; folders and absent entries both
  // give the missing error.
  Result<std::string> read(const std::string& path) override {
    auto it = nodes_.find(key(resolve(winpath::clean(path))));
    if (it == nodes_.end() || it->second.dir) return missing(path);
    return it->second.content;
  }

  Result<std::string> finalPath(const std::string& path) override {
    // Windows rejects these in a name rather than finding nothing.
    if (path.find_first_of("*?<>|\"", winpath::volumeLength(path)) != std::string::npos)
      return fail(path + ": the file name is not valid");
    std::string p = resolve(winpath::clean(path));
    // A path that is its own folder is returned even without a node; anything else must exist
    // after resolving.
    if (winpath::folder(p) != p && !nodes_.count(key(p))) return missing(path);
    return p;
  }

  std::vector<std::string> mappedShares() override {
    std::vector<std::string> out;
    for (auto& [drive, share] : drives_) out.push_back(share);
    return out;
  }

  // Only "X:\…" with something after the backslash is mapped. Example: with P: mapped to
  // "\\srv\apps", "P:\x" becomes "\\srv\apps\x", since substr(2) keeps the backslash.
  std::string uncPath(const std::string& path) override {
    if (path.size() > 3 && path[1] == ':' && path[2] == '\\') {
      auto it = drives_.find(text::lower(path.substr(0, 2)));
      if (it != drives_.end()) return it->second + path.substr(2);
    }
    return path;
  }

 private:
  static std::string key(const std::string& p) { return text::lower(p); }
  static Error missing(const std::string& p) { return Error(p + ": the file does not exist", true); }

  // The path with every link on the way replaced by its target.
  std::string resolve(const std::string& p, int depth = 0) {
    if (depth > 8 || winpath::folder(p) == p) return p;
    std::string parent = resolve(winpath::folder(p), depth + 1);
    std::string here = winpath::join(parent, winpath::baseName(p));
    auto it = nodes_.find(key(here));
    if (it != nodes_.end() && it->second.link) return resolve(it->second.target, depth + 1);
    return here;
  }

  // Lowercased path to entry.
  std::map<std::string, Node> nodes_;
  // Lowercased drive to share.
  std::map<std::string, std::string> drives_;
  std::vector<std::string> unlistable_;
};

}  // namespace orvik::testing
