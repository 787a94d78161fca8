// Menus and string tables of programs: the menu bar of a window, and the
// resources of a program file loaded as data (never run). The walk of a
// menu and the reading of string blocks live in desktop/program_texts.h so
// they can be tested with a fake; this is the one-call-each layer under them.
// On the host there are no windows and no program files: every window has no
// menu and no file can be loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"

namespace orvik::platform {

inline constexpr std::uint32_t kResMenu = 4;    // RT_MENU
inline constexpr std::uint32_t kResString = 6;  // RT_STRING

// One menu, by position. A submenu handed out is a view into its parent and
// lives as long as the parent; a menu loaded from a file is destroyed with
// its owner.
class Menu {
 public:
  virtual ~Menu() = default;
  // GetMenuItemCount; negative when the menu cannot be read.
  virtual int count() = 0;
  // GetMenuStringW by position into 256 units, up to the first NUL.
  virtual std::string caption(int pos) = 0;
  // GetSubMenu; null when the item opens none.
  virtual std::unique_ptr<Menu> subMenu(int pos) = 0;
  // GetMenuItemID: 0xFFFFFFFF for an item without a command.
  virtual std::uint32_t itemId(int pos) = 0;
};

// A program file loaded as an image resource (LoadLibraryExW with
// LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE); freed with its
// owner.
class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  // The numeric ids of one resource type in enumeration order; named
  // resources are left out. The enumeration runs under the resource-list
  // lock.
  virtual std::vector<std::uint32_t> ids(std::uint32_t type) = 0;
  // A resource's bytes exactly as large as SizeofResource says; nullopt when
  // it is missing or cannot be locked.
  virtual std::optional<std::string> data(std::uint32_t type, std::uint32_t id) = 0;
  // LoadMenuW; null when it cannot be loaded.
  virtual std::unique_ptr<Menu> menu(std::uint32_t id) = 0;
};

class ProgramResources {
 public:
  virtual ~ProgramResources() = default;
  // The file loaded as data; null when it is not a loadable image.
  virtual std::unique_ptr<ProgramFile> open(const std::string& path) = 0;
  // GetMenu of the window; null when it has none.
  virtual std::unique_ptr<Menu> windowMenu(Win h) = 0;
};

// The platform's program resources, made once.
ProgramResources& programResources();

}  // namespace orvik::platform
