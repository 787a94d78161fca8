// Facts of this computer from the process token, the registry (64-bit view,
// as the agent is a 32-bit process), the system metrics and WMI through its
// scripting objects (late-bound IDispatch).
#include <windows.h>
#include <oaidl.h>
#include <objbase.h>
#include <oleauto.h>
#include <sddl.h>

#include <vector>

#include "platform/machine_facts.h"
#include "platform/win/process_user.h"
#include "platform/win/com_ref.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/text_win.h"
#include "base/ascii.h"

namespace orvik::platform {
namespace {

std::string utf8(const wchar_t* s, size_t len) { return s ? toUtf8(std::wstring_view(s, len)) : std::string(); }
std::string utf8(const std::wstring& s) { return toUtf8(s); }
struct RegKey {
  HKEY h = nullptr;
  ~RegKey() {
    if (h) RegCloseKey(h);
  }
};

bool openMachineKey(const wchar_t* path, RegKey& key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key.h) == ERROR_SUCCESS;
}

// A REG_SZ value; none when it is missing or of another type.
std::optional<std::string> stringValue(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LSTATUS st = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (st == ERROR_MORE_DATA) {
      size = bytes;
      continue;  // the value grew in between
    }
    if (st != ERROR_SUCCESS) return std::nullopt;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return utf8(buf);
  }
  return std::nullopt;
}

// --- COM ---

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

struct Bstr {
  BSTR b = nullptr;
  explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

// The COM library for this thread, released when done if this object set it up.
class MtaApartment {
 public:
  MtaApartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread already in a single-threaded apartment can still use COM.
    usable_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
    owned_ = SUCCEEDED(hr);
  }
  ~MtaApartment() {
    if (owned_) CoUninitialize();
  }
  MtaApartment(const MtaApartment&) = delete;
  MtaApartment& operator=(const MtaApartment&) = delete;
  bool usable() const { return usable_; }

 private:
  bool usable_ = false, owned_ = false;
};

// Calls a member by name. `args` are in the natural order; `result` may be null.
HRESULT invoke(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{};
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  EXCEPINFO info{};
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, nullptr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

VARIANT bstrArg(const Bstr& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = s.b;  // still owned by `s`
  return v;
}

// An optional argument left out.
VARIANT missingArg() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// The dispatch interface a variant holds, with a reference of its own.
bool takeDispatch(VARIANT& v, ComRef<IDispatch>& out) {
  if (v.vt == VT_DISPATCH && v.pdispVal) {
    *out.put() = v.pdispVal;
    v.pdispVal->AddRef();
    return true;
  }
  if (v.vt == VT_UNKNOWN && v.punkVal) {
    return SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out.put())));
  }
  return false;
}

// A value in its plain text form; none for null.
std::optional<std::string> textOf(const VARIANT& v) {
  if (v.vt == VT_NULL) return std::nullopt;
  if (v.vt == VT_EMPTY) return std::string();
  if (v.vt == VT_BSTR) return utf8(v.bstrVal, SysStringLen(v.bstrVal));
  Variant t;
  if (FAILED(VariantChangeTypeEx(&t.v, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, VARIANT_ALPHABOOL, VT_BSTR)) || t.v.vt != VT_BSTR)
    return std::string();
  return utf8(t.v.bstrVal, SysStringLen(t.v.bstrVal));
}

class ScriptingWmi final : public Wmi {
 public:
  Result<std::vector<std::optional<std::string>>> query(const std::string& wql, const std::string& property) override {
    Bstr q(toWide(wql));
    Variant set;
    if (FAILED(invoke(services_.get(), L"ExecQuery", DISPATCH_METHOD, {bstrArg(q)}, &set.v)))
      return fail("WMI: ExecQuery failed");
    ComRef<IDispatch> objects;
    if (!takeDispatch(set.v, objects)) return fail("WMI: ExecQuery gave no result set");

    DISPPARAMS none{};
    Variant enumVar;
    if (FAILED(objects->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                               &none, &enumVar.v, nullptr, nullptr)))
      return fail("WMI: the result set cannot be enumerated");
    ComRef<IEnumVARIANT> items;
    IUnknown* unk = enumVar.v.vt == VT_UNKNOWN    ? enumVar.v.punkVal
                    : enumVar.v.vt == VT_DISPATCH ? enumVar.v.pdispVal
                                                  : nullptr;
    if (!unk || FAILED(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.put()))))
      return fail("WMI: the result set cannot be enumerated");

    std::wstring prop = toWide(property);
    std::vector<std::optional<std::string>> out;
    // A bound on the objects read keeps a misbehaving provider from looping forever.
    for (int i = 0; i < 4096; ++i) {
      Variant item;
      ULONG fetched = 0;
      if (items->Next(1, &item.v, &fetched) != S_OK || fetched == 0) break;
      ComRef<IDispatch> object;
      if (!takeDispatch(item.v, object)) continue;
      Variant value;
      // Both flags, as script engines read a property: Wine's SWbemObject
      // answers E_NOTIMPL to a plain property get.
      if (FAILED(invoke(object.get(), prop.c_str(), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &value.v))) {
        out.push_back(std::string());
        continue;
      }
      out.push_back(textOf(value.v));
    }
    return out;
  }

  static Result<std::unique_ptr<Wmi>> connect() {
    std::unique_ptr<ScriptingWmi> w(new ScriptingWmi());
    if (!w->com_.usable()) return fail("WMI: COM cannot be initialised");
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(L"WbemScripting.SWbemLocator", &clsid))) return fail("WMI: no SWbemLocator");
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(w->locator_.put()))))
      return fail("WMI: SWbemLocator cannot be created");
    Bstr ns(L"root\\cimv2");
    Variant services;
    // No server name: this computer.
    if (FAILED(invoke(w->locator_.get(), L"ConnectServer", DISPATCH_METHOD, {missingArg(), bstrArg(ns)},
                      &services.v)) ||
        !takeDispatch(services.v, w->services_))
      return fail("WMI: ConnectServer failed");
    return std::unique_ptr<Wmi>(std::move(w));
  }

 private:
  ScriptingWmi() = default;
  // Declared first so that it is released last, after every COM reference.
  MtaApartment com_;
  ComRef<IDispatch> locator_;
  ComRef<IDispatch> services_;
};

}  // namespace

std::optional<std::string> processUserSid() {
  auto user = ProcessUser::ofThisProcess();
  auto text = user ? user->sidText() : std::nullopt;
  if (!text) return std::nullopt;
  return utf8(text->c_str(), text->size());
}

std::optional<std::string> machineGuid() {
  RegKey key;
  if (!openMachineKey(L"SOFTWARE\\Microsoft\\Cryptography", key)) return std::nullopt;
  return stringValue(key.h, L"MachineGuid");
}

std::string windowsEdition() {
  RegKey key;
  if (!openMachineKey(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", key)) return {};
  return trimAsciiSpace(stringValue(key.h, L"ProductName").value_or("") + " " +
                   stringValue(key.h, L"CurrentBuild").value_or(""));
}

std::string hostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring buf(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &size)) return {};
  buf.resize(size);
  return utf8(buf);
}

bool remoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

Result<std::unique_ptr<Wmi>> Wmi::connect() { return ScriptingWmi::connect(); }

}  // namespace orvik::platform
