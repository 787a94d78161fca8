// A scratch block in another process on Windows.
#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cstring>

#include "platform/remote_control.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

constexpr DWORD kRemoteAccess = PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;
static_assert(kRemoteAccess == 0x38);
// The reads place the item's text at offset 64 of the block: the record must
// end before it in every build.
static_assert(sizeof(TVITEMA) <= 64);

Error remoteError(DWORD code) { return Error(errorText(code)); }

class Win32RemoteBlock final : public RemoteBlock {
 public:
  Win32RemoteBlock(ScopedHandle proc, void* mem) : proc_(std::move(proc)), mem_(mem) {}
  ~Win32RemoteBlock() override { VirtualFreeEx(proc_.get(), mem_, 0, MEM_RELEASE); }
  Win32RemoteBlock(const Win32RemoteBlock&) = delete;
  Win32RemoteBlock& operator=(const Win32RemoteBlock&) = delete;

  Word address() const override { return reinterpret_cast<Word>(mem_); }
  std::string read(size_t offset, size_t n) override {
    std::string out(n, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(proc_.get(), static_cast<char*>(mem_) + offset, out.data(), n, &got)) {
      // A partial copy still reports how much arrived.
      if (GetLastError() != ERROR_PARTIAL_COPY) got = 0;
    }
    out.resize(got);
    return out;
  }
  bool write(size_t offset, std::string_view bytes) override {
    SIZE_T put = 0;
    return WriteProcessMemory(proc_.get(), static_cast<char*>(mem_) + offset, bytes.data(), bytes.size(), &put) &&
           put == bytes.size();
  }

 private:
  ScopedHandle proc_;  // closed after the destructor has released the block
  void* mem_;
};

// Whether the process runs as a 32-bit program on a 64-bit system.
Result<bool> wow64Of(HANDLE proc) {
  BOOL w = FALSE;
  if (!IsWow64Process(proc, &w)) return remoteError(GetLastError());
  return w != FALSE;
}

class Win32RemoteControls final : public RemoteControls {
 public:
  Result<std::unique_ptr<RemoteBlock>> openRemote(Win h, size_t size) override {
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(reinterpret_cast<HWND>(h.h), &pid) || pid == 0)
      return remoteError(ERROR_INVALID_WINDOW_HANDLE);
    if (auto st = sameBitness(pid); !st) return st.error();
    ScopedHandle proc(OpenProcess(kRemoteAccess, FALSE, pid));
    if (!proc) return remoteError(GetLastError());
    void* mem = VirtualAllocEx(proc.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!mem) return remoteError(GetLastError());  // the process handle closes with `proc`
    return std::unique_ptr<RemoteBlock>(new Win32RemoteBlock(std::move(proc), mem));
  }

  TreeItemLayout treeItemLayout() const override { return {sizeof(TVITEMA), offsetof(TVITEMA, iImage)}; }

  std::string treeItemRecord(Word item, Word text, std::int32_t textMax) const override {
    TVITEMA r{};
    r.mask = TVIF_TEXT | TVIF_IMAGE;
    r.hItem = reinterpret_cast<HTREEITEM>(item);
    r.pszText = reinterpret_cast<LPSTR>(text);
    r.cchTextMax = textMax;
    std::string out(sizeof r, '\0');
    std::memcpy(out.data(), &r, sizeof r);
    return out;
  }

 private:
  // Refuses a process whose pointers are not as wide as the agent's.
  static Status sameBitness(DWORD pid) {
    ScopedHandle q(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!q) return remoteError(GetLastError());
    auto other = wow64Of(q.get());
    if (!other) return other.error();
    bool other32;
    if constexpr (sizeof(void*) == 8) {
      other32 = *other;
    } else {
      auto self = wow64Of(GetCurrentProcess());
      if (!self) return self.error();
      other32 = *other || !*self;  // on a 32-bit system every program is 32-bit
    }
    bool self32 = sizeof(void*) == 4;
    if (other32 == self32) return {};
    return fail(self32 ? std::string("the control belongs to a 64-bit program and this agent is 32-bit: its records "
                                     "would be read with the wrong layout")
                       : std::string("the control belongs to a 32-bit program and this agent is 64-bit: its records "
                                     "would be read with the wrong layout"));
  }
};

}  // namespace

RemoteControls& remoteControls() {
  static Win32RemoteControls r;
  return r;
}

}  // namespace orvik::platform
