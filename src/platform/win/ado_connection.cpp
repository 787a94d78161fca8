// ADO through IDispatch alone: no type library is needed, so the agent runs
// wherever "ADODB.Connection" can be created, whatever its version.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>

#include "platform/database.h"
#include "platform/win/ado_owners.h"
#include "platform/win/text_win.h"

namespace orvik::platform {
namespace {

// Formats an HRESULT as "0x" and eight upper-case hex digits, so E_FAIL gives "0x80004005". The
// ten characters and the terminator fit the 16-byte buffer.
std::string adoHex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// A null BSTR gives an empty string. The length comes from SysStringLen, not a terminator, so
// embedded nulls stay in the text.
std::string bstrText(BSTR b) {
  if (!b) return {};
  std::wstring_view w(b, SysStringLen(b));
  // Most cells are ASCII, which needs no conversion call per cell.
  std::string out(w.size(), '\0');
  for (size_t i = 0; i < w.size(); ++i) {
    // The first unit at or above 0x80 drops the partial copy and converts the whole view instead.
    // "abc" is copied byte by byte, while "café" falls back at the "é".
    if (w[i] >= 0x80) return toUtf8(w);
    out[i] = static_cast<char>(w[i]);
  }
  return out;
}

// One argument of an automation call.
struct AdoArg {
  // The variant owns whatever it holds, including a string, and clears it when the argument goes
  // out of scope.
  VariantOwner v;
  explicit AdoArg(std::int32_t i) {
    v.get()->vt = VT_I4;
    v.get()->lVal = i;
  }
  explicit AdoArg(const std::string& s) {
    BstrOwner b(SysAllocString(toWide(s).c_str()));
    // A failed allocation throws rather than pass a null string on. release() then hands the
    // string to the variant, so only VariantClear frees it.
    if (!b.get()) throw std::bad_alloc();
    v.get()->vt = VT_BSTR;
    v.get()->bstrVal = b.release();
  }
};

// Calls the member `name` of `d`; the answer goes to `out` (cleared first).
// Nothing on success, else what failed.
std::optional<ComFault> adoInvoke(IDispatch* d, const wchar_t* name, WORD flags, AdoArg* arg, VariantOwner& out) {
  ComFault f;
  // Marked up front, so every fault this returns, from the name lookup or from Invoke, counts as
  // an automation fault.
  f.automation = true;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  // The name is resolved to a DISPID on every call. An unknown name returns its HRESULT as the
  // code, with no description.
  HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    f.code = static_cast<std::uint32_t>(hr);
    return f;
  }
  DISPID putId = DISPID_PROPERTYPUT;
  // At most one positional argument is passed. A property put must name that argument
  // DISPID_PROPERTYPUT, so puts get it as their only named argument.
  DISPPARAMS params{arg ? arg->v.get() : nullptr, nullptr, arg ? 1u : 0u, 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  EXCEPINFO ex{};
  // Puts ask for no result. Every other call first clears `out` through reset(), which releases
  // any earlier value before Invoke writes the new one.
  hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, flags == DISPATCH_PROPERTYPUT ? nullptr : out.reset(),
                 &ex, nullptr);
  // A server may fill the exception details lazily, so they are completed before anything reads
  // them.
  if (hr == DISP_E_EXCEPTION && ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
  // These owners free the three strings on every return, success included.
  BstrOwner source(ex.bstrSource), description(ex.bstrDescription), help(ex.bstrHelpFile);
  if (SUCCEEDED(hr)) return std::nullopt;
  f.code = static_cast<std::uint32_t>(hr);
  // Only DISP_E_EXCEPTION carries a description and an scode. Any other failure keeps just the
  // Invoke HRESULT.
  if (hr == DISP_E_EXCEPTION) {
    f.description = bstrText(description.get());
    f.scode = static_cast<std::uint32_t>(ex.scode);
    // The status the provider gave says more than "an exception occurred".
    if (ex.scode) f.code = static_cast<std::uint32_t>(ex.scode);
  }
  return f;
}

std::optional<ComFault> adoGet(IDispatch* d, const wchar_t* name, VariantOwner& out, AdoArg* arg = nullptr) {
  // Asking for property-get or method lets members that ADO exposes either way, such as Item,
  // resolve through one call.
  return adoInvoke(d, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, arg, out);
}

std::optional<ComFault> adoCall(IDispatch* d, const wchar_t* name, VariantOwner& out, AdoArg* arg = nullptr) {
  return adoInvoke(d, name, DISPATCH_METHOD, arg, out);
}

// The automation object a variant holds; null for any other value.
IDispatch* dispatchOf(const VARIANT& v) {
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  return nullptr;
}

// Widens any variant that VariantChangeType accepts to a 64-bit integer. A VT_I4 of 7 gives 7, a
// VT_BOOL true gives -1, and anything it rejects gives nullopt.
std::optional<std::int64_t> integerOf(const VARIANT& v) {
  VariantOwner w;
  if (FAILED(VariantChangeType(w.get(), const_cast<VARIANT*>(&v), 0, VT_I8))) return std::nullopt;
  return w->llVal;
}

// Builds messages such as "ADO Count: not a number".
Error adoError(const char* property, const ComFault& f) { return Error(std::string("ADO ") + property + ": " + oleMsg(f)); }
Error adoError(const char* property, const char* what) { return Error(std::string("ADO ") + property + ": " + what); }

std::int64_t firstDimension(SAFEARRAY* a) {
  LONG lo = 0, hi = -1;
  if (!a || FAILED(SafeArrayGetLBound(a, 1, &lo)) || FAILED(SafeArrayGetUBound(a, 1, &hi))) return 0;
  // The bounds are widened before subtracting so LONG cannot overflow. Bounds 0..9 give 10, and a
  // null array or a failed bound query gives 0.
  return static_cast<std::int64_t>(hi) - lo + 1;
}

Variant cellOf(const VARIANT& in) {
  Variant c;
  // The original type, including any VT_BYREF flag, is recorded even when no value can be read.
  c.vt = in.vt;
  // Providers give values, not references; a reference is read through.
  VariantOwner deref;
  const VARIANT* pv = &in;
  if (in.vt & VT_BYREF) {
    // If the reference cannot be read through, the cell keeps only its type.
    if (FAILED(VariantCopyInd(deref.get(), const_cast<VARIANT*>(&in)))) return c;
    pv = deref.operator->();
  }
  const VARIANT& v = *pv;
  switch (v.vt) {
    case VT_EMPTY: case VT_NULL: return c;
    case VT_R4: c.real = v.fltVal; return c;
    case VT_R8: c.real = v.dblVal; return c;
    // A date is kept as the double day count it holds.
    case VT_DATE: c.real = v.date; return c;
    // Currency keeps its raw scaled integer, four implied decimal places, so 1.5 is stored as
    // 15000.
    case VT_CY: c.integer = v.cyVal.int64; return c;
    case VT_BSTR: c.text = bstrText(v.bstrVal); return c;
    // Any non-zero boolean becomes 1.
    case VT_BOOL: c.integer = v.boolVal != VARIANT_FALSE; return c;
    case VT_DECIMAL:
      // The 96-bit magnitude is split into Hi32 and Lo64, scale is the number of decimal digits,
      // and 0x80 in sign marks a negative value. 12.34 is stored as Lo64 1234 with scale 2.
      c.hi = v.decVal.Hi32;
      c.lo = v.decVal.Lo64;
      c.scale = v.decVal.scale;
      c.negative = (v.decVal.sign & 0x80) != 0;
      return c;
    // A byte array, such as a binary column, keeps only its length, never its bytes.
    case VT_ARRAY | VT_UI1: c.length = firstDimension(v.parray); return c;
    // The integers read directly: the text conversion below allocates a
    // string per cell.
    case VT_I1: c.text = std::to_string(v.cVal); c.plain = true; return c;
    case VT_UI1: c.text = std::to_string(v.bVal); c.plain = true; return c;
    case VT_I2: c.text = std::to_string(v.iVal); c.plain = true; return c;
    case VT_UI2: c.text = std::to_string(v.uiVal); c.plain = true; return c;
    case VT_I4: c.text = std::to_string(v.lVal); c.plain = true; return c;
    case VT_UI4: c.text = std::to_string(v.ulVal); c.plain = true; return c;
    case VT_INT: c.text = std::to_string(v.intVal); c.plain = true; return c;
    case VT_UINT: c.text = std::to_string(v.uintVal); c.plain = true; return c;
    case VT_I8: c.text = std::to_string(v.llVal); c.plain = true; return c;
    case VT_UI8: c.text = std::to_string(v.ullVal); c.plain = true; return c;
    default: break;
  }
  // Other arrays, objects and records give a cell with no value.
  if ((v.vt & VT_ARRAY) || v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN || v.vt == VT_RECORD) return c;
  VariantOwner t;
  // The invariant locale keeps the rendering independent of user settings. The result type is
  // checked again before its string is read.
  if (SUCCEEDED(VariantChangeTypeEx(t.get(), const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR)) && t->vt == VT_BSTR) {
    c.text = bstrText(t->bstrVal);
    c.plain = true;
  }
  return c;
}

// Holds one reference to the ADO recordset, added here and given up in close(). Because close()
// nulls rs_, the ADO Close call and the Release happen at most once, whether close() is called
// directly or from the destructor.
class AdoRecordset final : public DbRecordset {
 public:
  explicit AdoRecordset(IDispatch* rs) : rs_(rs) { rs_->AddRef(); }
  ~AdoRecordset() override { close(); }

  // Reads Fields, then its Count, then Item(i), Name and Type for each index. Any failed step
  // drops the whole list and returns that error.
  Result<std::vector<DbField>> fields() override {
    VariantOwner fields, count;
    if (auto f = adoGet(rs_, L"Fields", fields)) return adoError("Fields", *f);
    IDispatch* fd = dispatchOf(*fields);
    if (!fd) return adoError("Fields", "not an object");
    if (auto f = adoGet(fd, L"Count", count)) return adoError("Count", *f);
    auto n = integerOf(*count);
    if (!n || *n < 0) return adoError("Count", "not a number");
    std::vector<DbField> out;
    for (std::int64_t i = 0; i < *n; ++i) {
      VariantOwner item, name, type;  // each field released after use
      AdoArg index(static_cast<std::int32_t>(i));
      if (auto f = adoGet(fd, L"Item", item, &index)) return adoError("Item", *f);
      IDispatch* field = dispatchOf(*item);
      if (!field) return adoError("Item", "not an object");
      if (auto f = adoGet(field, L"Name", name)) return adoError("Name", *f);
      if (auto f = adoGet(field, L"Type", type)) return adoError("Type", *f);
      DbField df;
      // A name that is not a string leaves the field unnamed, and a type that is not an integer
      // becomes 0.
      if (name->vt == VT_BSTR) df.name = bstrText(name->bstrVal);
      df.type = integerOf(*type).value_or(0);
      out.push_back(std::move(df));
    }
    return out;
  }

  Result<bool> eof() override {
    VariantOwner v;
    if (auto f = adoGet(rs_, L"EOF", v)) return adoError("EOF", *f);
    // VARIANT_TRUE is -1, so any non-zero value counts as true. Other types pass only if they
    // convert to an integer.
    if (v->vt == VT_BOOL) return v->boolVal != VARIANT_FALSE;
    auto n = integerOf(*v);
    if (!n) return adoError("EOF", "not a boolean");
    return *n != 0;
  }

  Result<DbRows> getRows(std::int32_t rows) override {
    VariantOwner v;
    AdoArg count(rows);
    // `rows` goes to GetRows as a VT_I4 count.
    if (auto f = adoCall(rs_, L"GetRows", v, &count)) return Error(oleMsg(*f));
    DbRows out;
    // The returned type is kept even when no cells can be read.
    out.vt = v->vt;
    SAFEARRAY* a = nullptr;
    if (v->vt & VT_ARRAY) a = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    else if (v->vt == 27) a = v->parray;
    VARTYPE element = VT_EMPTY;
    // Only an array of VARIANT is read. Anything else comes back with array false and no cells.
    if (!a || FAILED(SafeArrayGetVartype(a, &element)) || element != VT_VARIANT) return out;
    out.array = true;
    // The element count is the product of all dimensions, so 3 fields by 100 rows gives 300. An
    // array with no dimensions counts 0.
    std::int64_t n = a->cDims ? 1 : 0;
    for (USHORT d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
    out.elements = n;
    ArrayData data(a);
    if (FAILED(data.result())) {
      // A failed lock records its HRESULT and leaves cells empty.
      out.lockFailed = static_cast<std::uint32_t>(data.result());
      return out;
    }
    const VARIANT* cells = static_cast<const VARIANT*>(data.data());
    out.cells.reserve(static_cast<size_t>(n));
    // Cells are copied in the array's memory order. ArrayData unlocks the array on every return.
    for (std::int64_t i = 0; i < n; ++i) out.cells.push_back(cellOf(cells[i]));
    return out;
  }

  void close() override {
    if (!rs_) return;
    VariantOwner ignored;
    (void)adoCall(rs_, L"Close", ignored);
    std::exchange(rs_, nullptr)->Release();
  }

 private:
  IDispatch* rs_;
};

class AdoConnection final : public DbConnection {
 public:
  explicit AdoConnection(ComRef<IDispatch> c) : c_(std::move(c)) {}

  Status open(const std::string& conn) override {
    VariantOwner out;
    AdoArg arg(conn);
    // The connection string is the only argument Open receives.
    if (auto f = adoCall(c_.get(), L"Open", out, &arg)) return fail(oleMsg(*f));
    return {};
  }
  Status setCommandTimeout(std::int32_t seconds) override {
    VariantOwner out;
    AdoArg arg(seconds);
    // The timeout is set as a property put of a VT_I4 number of seconds.
    if (auto f = adoInvoke(c_.get(), L"CommandTimeout", DISPATCH_PROPERTYPUT, &arg, out)) return fail(oleMsg(*f));
    return {};
  }
  Status beginTrans() override { return plain(L"BeginTrans"); }
  Status rollbackTrans() override { return plain(L"RollbackTrans"); }
  Status close() override { return plain(L"Close"); }

  Result<std::unique_ptr<DbRecordset>> execute(const std::string& sql) override {
    VariantOwner out;
    AdoArg arg(sql);
    // Only Execute explains failures from the connection's Errors collection. The other calls
    // report the invoke fault through oleMsg.
    if (auto f = adoCall(c_.get(), L"Execute", out, &arg)) return Error(connMsg(*f));
    // When the result is not an automation object, the call still succeeds, but with a null
    // recordset.
    return recordset(*out);
  }
  Result<std::unique_ptr<DbRecordset>> openSchema(std::int32_t schema) override {
    VariantOwner out;
    // The schema is passed as its VT_I4 number.
    AdoArg arg(schema);
    if (auto f = adoCall(c_.get(), L"OpenSchema", out, &arg)) return Error(oleMsg(*f));
    return recordset(*out);
  }

 private:
  Status plain(const wchar_t* name) {
    VariantOwner out;
    if (auto f = adoCall(c_.get(), name, out)) return fail(oleMsg(*f));
    return {};
  }

  static std::unique_ptr<DbRecordset> recordset(const VARIANT& v) {
    IDispatch* d = dispatchOf(v);
    if (!d) return nullptr;
    return std::make_unique<AdoRecordset>(d);
  }

  // The connection's first error description, else the provider's message.
  std::string connMsg(const ComFault& f) {
    VariantOwner errors, count, item, description;
    // Walks Errors, Count, Item(0) and Description in turn. Any failed step, a count of zero, a
    // description that is not a string, or nothing from providerText falls through to the invoke
    // fault's own message.
    if (!adoGet(c_.get(), L"Errors", errors)) {
      if (IDispatch* e = dispatchOf(*errors); e && !adoGet(e, L"Count", count) && integerOf(*count).value_or(0) > 0) {
        AdoArg first(0);
        if (!adoGet(e, L"Item", item, &first)) {
          if (IDispatch* one = dispatchOf(*item); one && !adoGet(one, L"Description", description) &&
                                                  description->vt == VT_BSTR) {
            if (auto text = providerText(bstrText(description->bstrVal))) return *text;
          }
        }
      }
    }
    return oleMsg(f);
  }

  ComRef<IDispatch> c_;
};

}  // namespace

Result<std::unique_ptr<DbConnection>> newDbConnection() {
  CLSID clsid;
  // The ProgID is resolved at run time, so no type library is consulted.
  HRESULT hr = CLSIDFromProgID(L"ADODB.Connection", &clsid);
  if (FAILED(hr)) return fail("ADO is not available: " + adoHex(hr));
  ComRef<IUnknown> unknown;
  // Either an in-process or a local server is accepted. IUnknown is asked for first, and IDispatch
  // is queried from it afterwards, with the ComRef owners releasing both on every path.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                        reinterpret_cast<void**>(unknown.put()));
  if (FAILED(hr) || !unknown) return fail("ADO is not available: " + adoHex(hr));
  ComRef<IDispatch> d;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(d.put()));
  if (FAILED(hr) || !d) return fail("ADO: " + adoHex(hr));
  return std::unique_ptr<DbConnection>(std::make_unique<AdoConnection>(std::move(d)));
}

}  // namespace orvik::platform
