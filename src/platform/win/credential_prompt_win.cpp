#include <windows.h>
#include <objbase.h>
#include <wincred.h>

#include <array>

#include "platform/credential_prompt.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// mingw's wincred.h lacks the packing flag; its value is the SDK's.
constexpr DWORD kPackGenericCredentials = 0x4;
// Room for each unpacked text: CREDUI_MAX_USERNAME_LENGTH and its NUL.
constexpr DWORD kCredRoom = 513;

// The prompt's output block: its whole size is overwritten, since it holds
// the password packed, before it goes back to COM's allocator.
struct AuthBuffer {
  void* data = nullptr;
  ULONG size = 0;
  AuthBuffer() = default;
  AuthBuffer(const AuthBuffer&) = delete;
  AuthBuffer& operator=(const AuthBuffer&) = delete;
  ~AuthBuffer() {
    if (!data) return;
    SecureZeroMemory(data, size);
    CoTaskMemFree(data);
  }
};

// A wide text buffer that is zeroed on every way out.
struct WideRoom {
  std::array<wchar_t, kCredRoom> text{};
  WideRoom() = default;
  WideRoom(const WideRoom&) = delete;
  WideRoom& operator=(const WideRoom&) = delete;
  ~WideRoom() { SecureZeroMemory(text.data(), sizeof(text)); }
  std::wstring_view upToNul() const { return std::wstring_view(text.data(), wcsnlen(text.data(), text.size())); }
};

// Converts straight into `out`, leaving no temporary copy of a secret.
void utf8Into(std::string& out, std::wstring_view w) {
  out.clear();
  if (w.empty()) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
}

}  // namespace

std::optional<TypedLogin> promptLogin(void* parent, const std::string& caption, const std::string& message) {
  std::wstring wideCaption = toWide(caption), wideMessage = toWide(message);
  CREDUI_INFOW info{};
  // 20 bytes in the 32-bit build, 40 in the 64-bit one: the build's own size.
  info.cbSize = sizeof info;
  info.hwndParent = static_cast<HWND>(parent);
  info.pszMessageText = wideMessage.c_str();
  info.pszCaptionText = wideCaption.c_str();
  info.hbmBanner = nullptr;

  ULONG package = 0;
  BOOL save = FALSE;
  AuthBuffer out;
  DWORD rc = CredUIPromptForWindowsCredentialsW(&info, 0, &package, nullptr, 0, &out.data, &out.size, &save,
                                                CREDUIWIN_GENERIC);
  if (rc != ERROR_SUCCESS || !out.data) return std::nullopt;

  WideRoom user, domain, password;
  DWORD userRoom = kCredRoom, domainRoom = kCredRoom, passwordRoom = kCredRoom;
  if (!CredUnPackAuthenticationBufferW(kPackGenericCredentials, out.data, out.size, user.text.data(), &userRoom,
                                       domain.text.data(), &domainRoom, password.text.data(), &passwordRoom))
    return std::nullopt;
  if (user.upToNul().empty()) return std::nullopt;
  // Built in place, so that no moved-from copy of the password stays behind.
  std::optional<TypedLogin> typed(std::in_place);
  utf8Into(typed->user, user.upToNul());
  utf8Into(typed->password, password.upToNul());
  return typed;
}

}  // namespace orvik::platform
