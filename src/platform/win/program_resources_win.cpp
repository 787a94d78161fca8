// Menus and string tables on Windows: program files are loaded as image
// resources only, so nothing of them runs and a file of the other bitness
// loads as well.
#include <windows.h>

#include <mutex>
#include <stdexcept>

#include "platform/program_resources.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// Both flags load the file as image resources only, so none of its code runs and a file of the
// other bitness loads as well.
constexpr DWORD kAsData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;  // 0x22
static_assert(kAsData == 0x22);

// The resource-list lock: one scratch list for every enumeration, so the
// callback (a plain function) has one place to append.
std::mutex g_resourceListLock;
// Filled only while g_resourceListLock is held; ids() clears it before each enumeration and swaps
// it out afterwards, so it is empty between calls.
std::vector<std::uint32_t> g_resourceIds;

// Called once per resource of the asked type. Only integer ids are kept, and names given as
// strings are skipped; returning TRUE lets the enumeration go on.
BOOL CALLBACK collectId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name)) g_resourceIds.push_back(static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

// A menu handle behind the Menu interface. owned_ says whether this wrapper destroys the menu,
// which is true only for menus loaded from a program file.
class Win32Menu final : public Menu {
 public:
  Win32Menu(HMENU m, bool owned) : m_(m), owned_(owned) {}
  ~Win32Menu() override {
    if (owned_) DestroyMenu(m_);
  }
  Win32Menu(const Win32Menu&) = delete;
  Win32Menu& operator=(const Win32Menu&) = delete;

  int count() override { return GetMenuItemCount(m_); }
  std::string caption(int pos) override {
    wchar_t buf[256] = {};
    // GetMenuStringW returns the count of characters copied, without the NUL. The view is capped
    // at 255 and cut at any NUL, so a 300-character caption yields its first 255.
    int n = GetMenuStringW(m_, static_cast<UINT>(pos), buf, 256, MF_BYPOSITION);
    if (n <= 0) return "";
    std::wstring_view w(buf, static_cast<size_t>(n < 256 ? n : 255));
    if (size_t nul = w.find(L'\0'); nul != std::wstring_view::npos) w = w.substr(0, nul);
    return toUtf8(w);
  }
  // Not owned: destroying the parent menu destroys its submenus, so this wrapper must not destroy
  // them too.
  std::unique_ptr<Menu> subMenu(int pos) override {
    HMENU sub = GetSubMenu(m_, pos);
    if (!sub) return nullptr;
    return std::make_unique<Win32Menu>(sub, false);
  }
  std::uint32_t itemId(int pos) override { return static_cast<std::uint32_t>(GetMenuItemID(m_, pos)); }

 private:
  HMENU m_;
  bool owned_;
};

class Win32ProgramFile final : public ProgramFile {
 public:
  explicit Win32ProgramFile(HMODULE m) : m_(m) {}
  ~Win32ProgramFile() override { FreeLibrary(m_); }
  Win32ProgramFile(const Win32ProgramFile&) = delete;
  Win32ProgramFile& operator=(const Win32ProgramFile&) = delete;

  // The lock serialises enumerations across files, since the callback can only reach the shared
  // list. A type with no resources gives an empty vector.
  std::vector<std::uint32_t> ids(std::uint32_t type) override {
    std::lock_guard<std::mutex> lock(g_resourceListLock);
    g_resourceIds.clear();
    EnumResourceNamesW(m_, MAKEINTRESOURCEW(type), collectId, 0);
    std::vector<std::uint32_t> out;
    out.swap(g_resourceIds);
    return out;
  }
  std::optional<std::string> data(std::uint32_t type, std::uint32_t id) override {
    HRSRC r = FindResourceW(m_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (!r) return std::nullopt;
    DWORD size = SizeofResource(m_, r);
    HGLOBAL g = LoadResource(m_, r);
    if (!g) return std::nullopt;
    const void* p = LockResource(g);
    if (!p) return std::nullopt;
    // Copied out, so the bytes outlive this file's module handle.
    return std::string(static_cast<const char*>(p), size);
  }
  std::unique_ptr<Menu> menu(std::uint32_t id) override {
    HMENU m = LoadMenuW(m_, MAKEINTRESOURCEW(id));
    if (!m) return nullptr;
    return std::make_unique<Win32Menu>(m, true);
  }

 private:
  HMODULE m_;
};

class Win32ProgramResources final : public ProgramResources {
 public:
  std::unique_ptr<ProgramFile> open(const std::string& path) override {
    std::wstring w;
    try {
      w = toWide(path);
    } catch (const std::invalid_argument&) {
      return nullptr;  // a path with a NUL names no file
    }
    HMODULE m = LoadLibraryExW(w.c_str(), nullptr, kAsData);
    if (!m) return nullptr;
    return std::make_unique<Win32ProgramFile>(m);
  }
  // The window keeps its menu, so the wrapper borrows it and never destroys it.
  std::unique_ptr<Menu> windowMenu(Win h) override {
    HMENU m = GetMenu(reinterpret_cast<HWND>(h.h));
    if (!m) return nullptr;
    return std::make_unique<Win32Menu>(m, false);
  }
};

}  // namespace

// One instance for the process, built on the first call.
ProgramResources& programResources() {
  static Win32ProgramResources r;
  return r;
}

}  // namespace orvik::platform
