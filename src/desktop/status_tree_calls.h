// The status bars and tree views of another process: their messages carry a
// pointer to a buffer the control's own process writes through, so the
// reads place a scratch block inside that process, let the control write
// there and read it back. Every message goes with a time-out and
// SMTO_ABORTIFHUNG; a read that cannot be completed fails with a message
// that says the value is unverified, and no partial list is ever given.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/values.h"
#include "calls/action.h"
#include "platform/remote_control.h"
#include "platform/windows_read.h"

namespace orvik::desk {

struct TreeItem {
  Word item = 0;
  std::string name;
  std::string group;  // the ancestors' names from the top, joined by " > "
  std::int32_t level = 0;
  bool folder = false;
  std::int32_t image = 0;

  static constexpr const char* kRecord = "TreeItem";
  static constexpr auto fields() {
    return std::tuple{field("Item", &TreeItem::item),   field("Name", &TreeItem::name),
                      field("Group", &TreeItem::group), field("Level", &TreeItem::level),
                      field("Folder", &TreeItem::folder), field("Image", &TreeItem::image)};
  }
  friend bool operator==(const TreeItem&, const TreeItem&) = default;
};

inline constexpr std::uint32_t kSbGetParts = 0x0406;
inline constexpr std::uint32_t kSbGetTextLengthW = 0x040C;
inline constexpr std::uint32_t kSbGetTextW = 0x040D;
inline constexpr std::uint32_t kTvmExpand = 0x1102;
inline constexpr std::uint32_t kTvmGetNextItem = 0x110A;
inline constexpr std::uint32_t kTvmGetItemA = 0x110C;
inline constexpr Word kTvgnRoot = 0, kTvgnNext = 1, kTvgnChild = 4;
inline constexpr Word kTveExpand = 2;

inline constexpr std::uint32_t kStatusMs = 300;
inline constexpr std::uint32_t kTreeMs = 500;
inline constexpr Word kMaxStatusParts = 32;
inline constexpr Word kMaxStatusText = 1000;  // UTF-16 units
inline constexpr size_t kStatusBlock = 2048;
inline constexpr size_t kTreeBlock = 1024;
inline constexpr size_t kTreeTextOffset = 64;
inline constexpr size_t kTreeTextBytes = 900;
inline constexpr int kMaxTreeSiblings = 2000;

inline constexpr const char* kStatusBusy =
    "the program does not respond (busy): its status bar is unverified; try again in a moment";
inline constexpr const char* kStatusPartsBad = "status bar parts are unverified";
inline constexpr const char* kStatusTooLong = "status bar text is too long: unverified";
inline constexpr const char* kStatusChanged = "status bar changed while it was read: unverified";
inline constexpr const char* kStatusIncomplete = "status bar text read is incomplete: unverified";
inline constexpr const char* kTreeItemUnread = "a tree item could not be read: the tree is unverified";
inline constexpr const char* kTreeItemIncomplete = "a tree item was read incomplete: the tree is unverified";

class StatusTree {
 public:
  // `retryWindow`: how long StatusParts keeps trying after failures.
  StatusTree(platform::WindowPort& port, platform::RemoteControls& remote,
             std::chrono::milliseconds retryWindow = std::chrono::seconds(3),
             std::chrono::milliseconds retryPause = std::chrono::milliseconds(100))
      : p_(port), r_(remote), window_(retryWindow), pause_(retryPause) {}

  // Both throw Failure ("error") with one of the messages above, or with
  // "status bar is unverified: ..." / "cannot read the tree: ..." when the
  // scratch block cannot be placed.
  std::vector<std::string> statusParts(Win h);
  std::vector<TreeItem> treeItems(Win h);
  // One attempt of statusParts.
  std::vector<std::string> readStatusParts(Win h);

 private:
  platform::WindowPort& p_;
  platform::RemoteControls& r_;
  std::chrono::milliseconds window_, pause_;
};

// The platform's status bars and trees.
StatusTree& statusTree();

// Adds StatusParts and TreeItems.
void addStatusTreeOperations(CallTable& t, StatusTree& s);

}  // namespace orvik::desk
