// TPM commands through TBS, the TPM Base Services. tbs.dll is loaded at run
// time: the agent must start where it is missing, and the Windows tests put
// a stand-in beside the test program in its place.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/format.h"
#include "platform/tpm_transport.h"

namespace orvik::platform {
namespace {

// mingw's tbs.h has no TBS_CONTEXT_PARAMS2: the layout is a version and a
// flags word whose bit 2 asks for a TPM 2.0 context.
struct ContextParams2 {
  UINT32 version;
  UINT32 flags;
};
constexpr UINT32 kTpmVersion20 = 2;
constexpr UINT32 kIncludeTpm20 = 1u << 2;
constexpr UINT32 kLocalityZero = 0;
constexpr UINT32 kPriorityNormal = 200;

using ContextCreateFn = UINT32(WINAPI*)(const ContextParams2*, void**);
using SubmitFn = UINT32(WINAPI*)(void*, UINT32, UINT32, const BYTE*, UINT32, BYTE*, UINT32*);
using ContextCloseFn = UINT32(WINAPI*)(void*);

template <class F>
F procOf(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

struct Library {
  HMODULE module = nullptr;
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

class TbsTpm final : public TpmTransport {
 public:
  TbsTpm(HMODULE module, void* context, SubmitFn submit, ContextCloseFn close)
      : module_(module), context_(context), submit_(submit), close_(close), buffer_(kMaxTpmResponse) {}
  ~TbsTpm() override {
    close_(context_);
    FreeLibrary(module_);
  }
  TbsTpm(const TbsTpm&) = delete;
  TbsTpm& operator=(const TbsTpm&) = delete;

  Result<std::string> submit(std::string_view command) override {
    UINT32 size = static_cast<UINT32>(buffer_.size());
    UINT32 rc = submit_(context_, kLocalityZero, kPriorityNormal, reinterpret_cast<const BYTE*>(command.data()),
                        static_cast<UINT32>(command.size()), buffer_.data(), &size);
    if (rc != 0) return fail(fmt("TBS 0x%08X", rc));
    if (size > buffer_.size()) return fail("TBS: the response overran its buffer");
    return std::string(reinterpret_cast<const char*>(buffer_.data()), size);
  }

 private:
  HMODULE module_;
  void* context_;
  SubmitFn submit_;
  ContextCloseFn close_;
  std::vector<BYTE> buffer_;
};

}  // namespace

Result<std::unique_ptr<TpmTransport>> openTpm() {
  Library lib;
  lib.module = LoadLibraryW(L"tbs.dll");
  if (!lib.module) return fail("no TBS");
  auto create = procOf<ContextCreateFn>(lib.module, "Tbsi_Context_Create");
  auto submit = procOf<SubmitFn>(lib.module, "Tbsip_Submit_Command");
  auto close = procOf<ContextCloseFn>(lib.module, "Tbsip_Context_Close");
  if (!create || !submit || !close) return fail("no TBS");
  ContextParams2 params{kTpmVersion20, kIncludeTpm20};
  void* context = nullptr;
  if (UINT32 rc = create(&params, &context); rc != 0) return fail(fmt("TBS 0x%08X", rc));
  HMODULE module = lib.module;
  lib.module = nullptr;
  return std::unique_ptr<TpmTransport>(new TbsTpm(module, context, submit, close));
}

}  // namespace orvik::platform
