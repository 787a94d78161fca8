// The data protection API for the current user, without any prompt.
#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include <limits>

#include "base/format.h"
#include "platform/data_protection.h"

namespace orvik::platform {
namespace {

// The buffer Windows allocates for the output, freed with LocalFree; clear
// bytes are wiped first.
struct LocalBlob {
  DATA_BLOB blob{};
  bool secret = false;
  ~LocalBlob() {
    if (!blob.pbData) return;
    if (secret) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
};

DATA_BLOB inputOf(std::string_view bytes) {
  DATA_BLOB in{};
  // An empty input is a blob of length 0 with no data pointer.
  in.cbData = static_cast<DWORD>(bytes.size());
  in.pbData = bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return in;
}

// Small codes are Win32 errors, large ones HRESULT-style NTE_* codes.
Error cryptError(const char* op) {
  unsigned long code = GetLastError();
  return Error(code < 0x10000 ? fmt("%s: error %d", op, code) : fmt("%s: error 0x%08X", op, code));
}

}  // namespace

Result<std::string> protect(std::string_view clear) {
  if (clear.size() > std::numeric_limits<DWORD>::max()) return fail("CryptProtectData: data too large");
  DATA_BLOB in = inputOf(clear);
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return cryptError("CryptProtectData");
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.size() > std::numeric_limits<DWORD>::max()) return fail("CryptUnprotectData: data too large");
  DATA_BLOB in = inputOf(sealed);
  LocalBlob out;
  out.secret = true;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
    return cryptError("CryptUnprotectData");
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace orvik::platform
