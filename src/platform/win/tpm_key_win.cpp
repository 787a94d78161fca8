// CNG key storage (NCrypt). ncrypt.dll is loaded from the system folder at
// run time so that its absence is an ordinary error, not a failed start.
#include <windows.h>
#include <ncrypt.h>

#include <limits>
#include <vector>

#include "platform/win/text_win.h"
#include "platform/tpm_key.h"

namespace orvik::platform {
namespace {

// Looks up an exported function of the module and casts it to F; a missing name yields a null F,
// which load checks.
template <class F>
F entry(HMODULE m, const char* name) {
  // Through void* so that the cast between function types is explicit.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

Status statusOf(SECURITY_STATUS s) { return ncryptStatus(static_cast<std::uint32_t>(s)); }

// ncrypt.dll and the functions used from it; unloaded when the last key
// and provider that use it are gone.
struct NCryptApi {
  // Freed in the destructor; each Handle shares ownership of this object, so the DLL stays loaded
  // while any provider or key handle is alive.
  HMODULE module = nullptr;
  decltype(&NCryptOpenStorageProvider) openStorageProvider = nullptr;
  decltype(&NCryptOpenKey) openKey = nullptr;
  decltype(&NCryptCreatePersistedKey) createPersistedKey = nullptr;
  decltype(&NCryptFinalizeKey) finalizeKey = nullptr;
  decltype(&NCryptExportKey) exportKey = nullptr;
  decltype(&NCryptSignHash) signHash = nullptr;
  decltype(&NCryptFreeObject) freeObject = nullptr;

  ~NCryptApi() {
    if (module) FreeLibrary(module);
  }

  // Loads the DLL and resolves all seven functions, failing with "no NCrypt" if the DLL or any
  // function is missing; on failure the shared_ptr's destructor unloads the module.
  static Result<std::shared_ptr<NCryptApi>> load() {
    auto api = std::make_shared<NCryptApi>();
    // Searches only the system folder, not the program's folder or the PATH.
    api->module = LoadLibraryExW(L"ncrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!api->module) return fail("no NCrypt");
    HMODULE m = api->module;
    api->openStorageProvider = entry<decltype(openStorageProvider)>(m, "NCryptOpenStorageProvider");
    api->openKey = entry<decltype(openKey)>(m, "NCryptOpenKey");
    api->createPersistedKey = entry<decltype(createPersistedKey)>(m, "NCryptCreatePersistedKey");
    api->finalizeKey = entry<decltype(finalizeKey)>(m, "NCryptFinalizeKey");
    api->exportKey = entry<decltype(exportKey)>(m, "NCryptExportKey");
    api->signHash = entry<decltype(signHash)>(m, "NCryptSignHash");
    api->freeObject = entry<decltype(freeObject)>(m, "NCryptFreeObject");
    if (!api->openStorageProvider || !api->openKey || !api->createPersistedKey || !api->finalizeKey ||
        !api->exportKey || !api->signHash || !api->freeObject)
      return fail("no NCrypt");
    return api;
  }
};

// An NCrypt object handle (provider or key), freed with NCryptFreeObject.
class Handle {
 public:
  explicit Handle(std::shared_ptr<NCryptApi> api) : api_(std::move(api)) {}
  ~Handle() {
    // Runs before api_ is released, so freeObject is called while the DLL is still loaded.
    if (h_) api_->freeObject(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  NCRYPT_HANDLE get() const { return h_; }
  // Out-parameter for the open or create calls; the handle written there is then owned by this
  // object.
  NCRYPT_HANDLE* put() { return &h_; }
  const NCryptApi& api() const { return *api_; }
  const std::shared_ptr<NCryptApi>& shared() const { return api_; }

 private:
  std::shared_ptr<NCryptApi> api_;
  NCRYPT_HANDLE h_ = 0;
};

// Wraps an opened or created key handle; both operations act on it through the functions of the
// shared NCryptApi.
class NCryptKey final : public StoredKey {
 public:
  explicit NCryptKey(std::unique_ptr<Handle> key) : key_(std::move(key)) {}

  // Two calls: the first with no buffer reports the blob size, the second fills a buffer of that
  // size, and resize keeps the count the second call reported.
  Result<std::string> exportEccPublicBlob() override {
    const NCryptApi& api = key_->api();
    DWORD size = 0;
    if (auto st = statusOf(api.exportKey(key_->get(), 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0)); !st)
      return st.error();
    std::string out(size, '\0');
    if (auto st = statusOf(api.exportKey(key_->get(), 0, BCRYPT_ECCPUBLIC_BLOB, nullptr,
                                         reinterpret_cast<PBYTE>(out.data()), size, &size, 0));
        !st)
      return st.error();
    out.resize(size);
    return out;
  }

  Result<std::string> signHash(std::string_view digest) override {
    // The length must fit the DWORD the API takes.
    if (digest.size() > std::numeric_limits<DWORD>::max()) return fail("sign: digest too large");
    const NCryptApi& api = key_->api();
    std::string hash(digest);  // the API takes a non-const pointer
    PBYTE h = reinterpret_cast<PBYTE>(hash.data());
    DWORD n = static_cast<DWORD>(hash.size()), size = 0;
    // No padding info and flags 0; as with export, a sizing call precedes the signing call.
    if (auto st = statusOf(api.signHash(key_->get(), nullptr, h, n, nullptr, 0, &size, 0)); !st) return st.error();
    std::string out(size, '\0');
    if (auto st = statusOf(api.signHash(key_->get(), nullptr, h, n, reinterpret_cast<PBYTE>(out.data()), size,
                                        &size, 0));
        !st)
      return st.error();
    out.resize(size);
    return out;
  }

 private:
  std::unique_ptr<Handle> key_;
};

class NCryptStorage final : public KeyStorage {
 public:
  explicit NCryptStorage(std::unique_ptr<Handle> provider) : provider_(std::move(provider)) {}

  Result<std::unique_ptr<StoredKey>> openKey(const std::string& name) override {
    // The new key shares the provider's NCryptApi, so the DLL stays loaded if the key outlives the
    // storage.
    auto key = std::make_unique<Handle>(provider_->shared());
    std::wstring n = toWide(name);
    if (auto st = statusOf(provider_->api().openKey(provider_->get(), key->put(), n.c_str(), 0, 0)); !st)
      return st.error();
    return std::unique_ptr<StoredKey>(new NCryptKey(std::move(key)));
  }

  // Creates the named key and finalizes it; if either step fails, the key's Handle frees whatever
  // was opened when the error is returned.
  Result<std::unique_ptr<StoredKey>> createKey(const std::string& algorithm, const std::string& name) override {
    auto key = std::make_unique<Handle>(provider_->shared());
    std::wstring a = toWide(algorithm), n = toWide(name);
    // Flags 0: a key of the current user, not of the machine.
    if (auto st = statusOf(provider_->api().createPersistedKey(provider_->get(), key->put(), a.c_str(), n.c_str(), 0, 0));
        !st)
      return st.error();
    if (auto st = statusOf(provider_->api().finalizeKey(key->get(), 0)); !st) return st.error();
    return std::unique_ptr<StoredKey>(new NCryptKey(std::move(key)));
  }

 private:
  std::unique_ptr<Handle> provider_;
};

}  // namespace

// Loads NCrypt afresh on each call and opens the named storage provider; the returned storage owns
// the provider handle, and each key it hands out holds its own share of the loaded DLL.
Result<std::unique_ptr<KeyStorage>> openKeyStorage(const std::string& provider) {
  auto api = NCryptApi::load();
  if (!api) return api.error();
  auto h = std::make_unique<Handle>(*api);
  std::wstring name = toWide(provider);
  if (auto st = statusOf((*api)->openStorageProvider(h->put(), name.c_str(), 0)); !st) return st.error();
  return std::unique_ptr<KeyStorage>(new NCryptStorage(std::move(h)));
}

}  // namespace orvik::platform
