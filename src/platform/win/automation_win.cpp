/*
 * Drives any COM automation object by name, through IDispatch alone. createAutoObject resolves a
 * ProgID, creates the object and wraps its IDispatch in Dispatch, which owns that one reference.
 * call and get both pass through invoke, which resolves the member, packs string and integer
 * arguments into variants in reverse order, invokes, and turns the result into an AutoValue.
 * Object results are wrapped in a new Dispatch, so calls can chain from object to object. Failures
 * become text that names the member and gives the hex code and any description.
 */
#include <windows.h>
#include <oleauto.h>

#include <cstdio>

#include "platform/automation.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

std::string hresultText(HRESULT hr) {
  char buf[16];
  // Lower-case hex, for example "0x80004005".
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return buf;
}

// A VARIANT cleared on every way out.
struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

class Dispatch final : public AutoObject {
 public:
  explicit Dispatch(IDispatch* d) : d_(d) {}  // takes over one reference
  ~Dispatch() override { d_->Release(); }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  Result<AutoValue> call(const std::string& method, const std::vector<AutoArg>& args) override {
    return invoke(method, DISPATCH_METHOD, args);
  }
  Result<AutoValue> get(const std::string& property, const std::vector<AutoArg>& args) override {
    return invoke(property, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
  }

 private:
  Result<AutoValue> invoke(const std::string& name, WORD flags, const std::vector<AutoArg>& args) {
    std::wstring wname = toWide(name);
    LPOLESTR names[1] = {wname.data()};
    DISPID id = 0;
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return fail(name + ": " + hresultText(hr));
    // Automation takes the arguments last to first.
    std::vector<ScopedVariant> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VARIANT& v = argv[args.size() - 1 - i].v;
      if (auto* s = std::get_if<std::string>(&args[i])) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(toWide(*s).c_str());
      } else {
        v.vt = VT_I4;
        // Integers go as VT_I4, narrowed to LONG.
        v.lVal = static_cast<LONG>(std::get<std::int64_t>(args[i]));
      }
    }
    std::vector<VARIANT> raw;
    raw.reserve(argv.size());
    // These copies are bitwise, and argv's destructors free the strings once Invoke has returned.
    for (auto& a : argv) raw.push_back(a.v);  // shallow: argv keeps ownership
    DISPPARAMS params{raw.empty() ? nullptr : raw.data(), nullptr, static_cast<UINT>(raw.size()), 0};
    ScopedVariant result;
    EXCEPINFO ex{};
    hr = d_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result.v, &ex, nullptr);
    std::string description;
    // The description is copied before the three strings are freed below.
    if (ex.bstrDescription) description = toUtf8(ex.bstrDescription);
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    if (FAILED(hr)) {
      // The provider's scode is reported instead of the generic exception code whenever it is
      // non-zero.
      if (hr == DISP_E_EXCEPTION && ex.scode) hr = ex.scode;
      return fail(name + ": " + hresultText(hr) + (description.empty() ? "" : " " + description));
    }
    return valueOf(result.v);
  }

  // Booleans and integers also get a text form, such as "true" or "42". Integer types up to 32
  // bits unsigned are widened to 64 bits; other types fall through to the generic text path.
  static AutoValue valueOf(VARIANT& v) {
    AutoValue out;
    switch (v.vt) {
      case VT_EMPTY:
      case VT_NULL:
        return out;
      case VT_BSTR:
        out.kind = AutoValue::Kind::text;
        if (v.bstrVal) out.text = toUtf8(std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)));
        return out;
      case VT_BOOL:
        out.kind = AutoValue::Kind::boolean;
        out.boolean = v.boolVal != VARIANT_FALSE;
        out.text = out.boolean ? "true" : "false";
        return out;
      case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
      case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: {
        VARIANT w;
        VariantInit(&w);
        if (SUCCEEDED(VariantChangeType(&w, &v, 0, VT_I8))) {
          out.kind = AutoValue::Kind::integer;
          out.integer = w.llVal;
          out.text = std::to_string(w.llVal);
          return out;
        }
        break;
      }
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        IDispatch* d = nullptr;
        // QueryInterface adds the reference that the new Dispatch takes over. The variant's own
        // reference is released when the caller's ScopedVariant clears. An object without
        // IDispatch gives an empty value.
        if (v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) {
          out.kind = AutoValue::Kind::object;
          out.object = std::make_shared<Dispatch>(d);
        }
        return out;
      }
      default:
        break;
    }
    // Any other type keeps only a text rendered in the invariant locale. If no rendering is
    // possible, the text stays empty.
    out.kind = AutoValue::Kind::other;
    VARIANT t;
    VariantInit(&t);
    if (SUCCEEDED(VariantChangeTypeEx(&t, &v, LOCALE_INVARIANT, 0, VT_BSTR)) && t.bstrVal)
      out.text = toUtf8(std::wstring_view(t.bstrVal, SysStringLen(t.bstrVal)));
    VariantClear(&t);
    return out;
  }

  IDispatch* d_;
};

}  // namespace

Result<AutoRef> createAutoObject(const std::string& progId) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(toWide(progId).c_str(), &clsid);
  if (FAILED(hr)) return fail("create " + progId + ": " + hresultText(hr));
  IDispatch* d = nullptr;
  // IDispatch is asked for directly, and the reference returned is the one the Dispatch owns.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&d));
  if (FAILED(hr) || !d) return fail("create " + progId + ": " + hresultText(hr));
  return AutoRef(std::make_shared<Dispatch>(d));
}

}  // namespace orvik::platform
