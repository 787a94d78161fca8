// A stand-in for ADO, for the Windows tests only: Wine has no OLE DB
// provider, so the agent's database code could never run there. An
// in-process COM server that registers itself under the ProgID
// "ADODB.Connection" (DllRegisterServer; DllUnregisterServer puts back what
// was registered before) and answers, through IDispatch alone, the members
// the agent uses, over tables read from a JSON file.
//
// The connection string's "Data Source" names the file:
//   {"tables": {"NAME": {"fields": [{"name": "ID", "type": 3}, ...],
//                        "rows": [[cell, ...], ...],
//                        "generate": {"rows": N},      // rows made on demand
//                        "getRows": "fail" | "noarray" | "nolock",
//                        "failField": "Name" | "Type" | "Count" | "Item"}},
//    "failOpen": FAULT, "failBeginTrans": FAULT,
//    "failures": {"SQL TEXT": FAULT}}
//   FAULT: {"scode": "0x80040E14", "description": "...", "errors": ["..."]}
// Execute answers a recordset over the table named after the statement's
// last FROM (a failure of "failures" first); OpenSchema(20) lists the tables.
// A cell is null, a string (VT_BSTR), an integer (VT_I4), a boolean
// (VT_BOOL), a floating number (VT_R8), or an object naming its type:
//   {"r4": x} {"r8": x} {"cy": ten-thousandths} {"date": x} {"i8": n}
//   {"i2": n} {"ui1": n} {"dec": low 64 bits, "hi": high 32 bits, "scale": s,
//   "neg": true} {"bytes": length} {"empty": true} {"unknown": true}
// A generated table's cell (row j, field k) is the integer j * 100 + k for
// even k and the text "row j field k" for odd k.
//
// What it was asked is kept for the tests, which load the same DLL:
//   int AdoStandinLog(char* buf, int size)  the calls, one a line; the length
//   void AdoStandinReset()                  forgets the calls
//   long AdoStandinLive()                   objects not yet released
//   long long AdoStandinMakeNs()            time spent making GetRows' arrays
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

// {6C1F6F2E-2B8D-4E47-9A3B-0D5A0C1E2F29}
const CLSID kClsid = {0x6c1f6f2e, 0x2b8d, 0x4e47, {0x9a, 0x3b, 0x0d, 0x5a, 0x0c, 0x1e, 0x2f, 0x29}};
// Must spell the same GUID as kClsid: the registry keys are written from this text, while
// DllGetClassObject compares against the struct.
const wchar_t kClsidText[] = L"{6C1F6F2E-2B8D-4E47-9A3B-0D5A0C1E2F29}";
const wchar_t kProgId[] = L"ADODB.Connection";

// Set in DllMain; DllRegisterServer needs it to find this DLL's own path.
HMODULE gModule = nullptr;
// Every Obj constructor adds one and every destructor removes one; DllCanUnloadNow and
// AdoStandinLive read it.
std::atomic<long> gLive{0};
// Nanoseconds summed over every GetRows that built an array; only AdoStandinReset sets it back to
// zero.
std::atomic<long long> gMakeNs{0};
std::mutex gLogMu;
std::string gLog;

void record(const std::string& line) {
  std::lock_guard<std::mutex> l(gLogMu);
  gLog += line;
  gLog += '\n';
}

// With n = -1 the input is read up to its terminator, and the count includes that terminator, so
// the trailing NUL is popped; with an explicit length, as argText passes, nothing is dropped. A
// null pointer gives an empty string.
std::string utf8(const wchar_t* w, int n = -1) {
  if (!w) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(len > 0 ? len : 0, '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), len, nullptr, nullptr);
  if (n < 0 && !s.empty()) s.pop_back();
  return s;
}

std::wstring wide(const std::string& s) {
  int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(len, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), len);
  return w;
}

// Changes only ASCII A-Z. It keeps the length, so positions found in the lowered copy still index
// the original, which dataSource relies on.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

struct Fault {
  HRESULT scode = E_FAIL;
  std::string description;
  std::vector<std::string> errors;
  Fault() = default;
  Fault(HRESULT s, std::string d, std::vector<std::string> e = {})
      : scode(s), description(std::move(d)), errors(std::move(e)) {}
};

// "scode" is hex text such as "0x80040E14"; base-16 stoul accepts the 0x prefix. The unsigned
// value is cast so that codes with the high bit set become the usual negative HRESULT. A missing
// scode keeps E_FAIL.
Fault faultOf(const json& j) {
  Fault f;
  if (j.contains("scode")) f.scode = static_cast<HRESULT>(std::stoul(j["scode"].get<std::string>(), nullptr, 16));
  f.description = j.value("description", "");
  if (j.contains("errors"))
    for (const auto& e : j["errors"]) f.errors.push_back(e.get<std::string>());
  return f;
}

// Fills the exception of a failed call.
HRESULT raise(EXCEPINFO* ex, const Fault& f) {
  // The return is always DISP_E_EXCEPTION, so the caller finds the real code in ex->scode. An
  // empty description leaves bstrDescription null, and a null ex yields only the return code.
  if (ex) {
    *ex = EXCEPINFO{};
    ex->bstrSource = SysAllocString(L"ADO stand-in");
    if (!f.description.empty()) ex->bstrDescription = SysAllocString(wide(f.description).c_str());
    ex->scode = f.scode;
  }
  return DISP_E_EXCEPTION;
}

struct Table {
  // Pairs of field name and ADO type number, in column order; rows are indexed rows[row][field].
  std::vector<std::pair<std::string, int>> fields;
  json rows = json::array();
  long generated = -1;  // rows made on demand; -1 when `rows` holds them
  std::string getRows;
  std::string failField;
  long size() const { return generated >= 0 ? generated : static_cast<long>(rows.size()); }
};

// Tests run in this order. Plain integers are caught before any other number, so 3 becomes VT_I4
// and 3.5 becomes VT_R8. A typed object takes the first key that matches below, so {"r4": 1, "r8":
// 2} is VT_R4.
void cellInto(const json& c, VARIANT* v) {
  VariantInit(v);
  if (c.is_null()) {
    v->vt = VT_NULL;
  } else if (c.is_string()) {
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(wide(c.get<std::string>()).c_str());
  } else if (c.is_boolean()) {
    v->vt = VT_BOOL;
    v->boolVal = c.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (c.is_number_integer()) {
    v->vt = VT_I4;
    v->lVal = c.get<long>();
  } else if (c.is_number()) {
    v->vt = VT_R8;
    v->dblVal = c.get<double>();
  } else if (c.contains("r4")) {
    v->vt = VT_R4;
    v->fltVal = c["r4"].get<float>();
  } else if (c.contains("r8")) {
    v->vt = VT_R8;
    v->dblVal = c["r8"].get<double>();
  } else if (c.contains("cy")) {
    v->vt = VT_CY;
    // Ten-thousandths: {"cy": 12345} stands for 1.2345.
    v->cyVal.int64 = c["cy"].get<long long>();
  } else if (c.contains("date")) {
    v->vt = VT_DATE;
    v->date = c["date"].get<double>();
  } else if (c.contains("i8")) {
    v->vt = VT_I8;
    v->llVal = c["i8"].get<long long>();
  } else if (c.contains("i2")) {
    v->vt = VT_I2;
    v->iVal = c["i2"].get<short>();
  } else if (c.contains("ui1")) {
    v->vt = VT_UI1;
    v->bVal = c["ui1"].get<unsigned char>();
  } else if (c.contains("dec")) {
    // The 96-bit integer Hi32:Lo64 is divided by 10^scale, and sign 0x80 makes it negative;
    // {"dec": 12345, "scale": 2, "neg": true} is -123.45.
    v->decVal.Lo64 = c["dec"].get<unsigned long long>();
    v->decVal.Hi32 = c.value("hi", 0u);
    v->decVal.scale = c.value("scale", 0);
    v->decVal.sign = c.value("neg", false) ? 0x80 : 0;
    v->vt = VT_DECIMAL;  // after the value: vt shares its bytes with the decimal's
  } else if (c.contains("bytes")) {
    ULONG n = c["bytes"].get<ULONG>();
    v->vt = VT_ARRAY | VT_UI1;
    v->parray = SafeArrayCreateVector(VT_UI1, 0, n);
  } else if (c.contains("unknown")) {
    v->vt = VT_UNKNOWN;
    v->punkVal = nullptr;
  }  // {"empty": true} and anything else: VT_EMPTY
}

// Row 3 gives 302 for field 2 and the text "row 3 field 1" for field 1.
void generatedInto(long row, int field, VARIANT* v) {
  VariantInit(v);
  if (field % 2 == 0) {
    v->vt = VT_I4;
    v->lVal = row * 100 + field;
  } else {
    std::wstring text = L"row " + std::to_wstring(row) + L" field " + std::to_wstring(field);
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
}

struct Data {
  // Keys are lowered so that execute's lowered SQL finds them. names keeps the spelling from the
  // file for OpenSchema, and j keeps the whole document for the fail keys read after loading.
  std::map<std::string, std::shared_ptr<Table>> tables;  // by lower-case name
  std::vector<std::string> names;                         // as written
  json j;
};

// --- a tiny IDispatch ----------------------------------------------------------

enum Member {
  // Numbering starts at 1, so no member shares DISPID_UNKNOWN (-1), and Invoke can cast a DISPID
  // straight back to a Member.
  kOpen = 1, kCommandTimeout, kBeginTrans, kRollbackTrans, kClose, kExecute, kOpenSchema, kErrors, kFields, kEOF,
  kGetRows, kCount, kItem, kName, kType, kValue, kMoveNext, kDescription
};

// Every object shares this one table, so any object resolves any of these names, and its call
// decides whether the member exists, answering DISP_E_MEMBERNOTFOUND otherwise.
const std::pair<const wchar_t*, Member> kMembers[] = {
    {L"Open", kOpen},       {L"CommandTimeout", kCommandTimeout}, {L"BeginTrans", kBeginTrans},
    {L"RollbackTrans", kRollbackTrans}, {L"Close", kClose},       {L"Execute", kExecute},
    {L"OpenSchema", kOpenSchema}, {L"Errors", kErrors},           {L"Fields", kFields},
    {L"EOF", kEOF},         {L"GetRows", kGetRows},               {L"Count", kCount},
    {L"Item", kItem},       {L"Name", kName},                     {L"Type", kType},
    {L"Value", kValue},     {L"MoveNext", kMoveNext},             {L"Description", kDescription}};

// Base of every object here: reference counting, name lookup, and an Invoke that forwards to call.
// The count starts at 1, so whoever constructs an object owns that first reference.
class Obj : public IDispatch {
 public:
  Obj() { ++gLive; }
  virtual ~Obj() { --gLive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are compared without case. An unknown name gets DISPID_UNKNOWN and turns the overall
  // result into DISP_E_UNKNOWNNAME, while the known names in the same call still receive their
  // IDs.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < n; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const auto& [name, id] : kMembers)
        if (_wcsicmp(name, names[i]) == 0) ids[i] = id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  // When the caller asks for no result, call writes into a local VARIANT that VariantClear empties
  // afterwards. An object handed back unasked, such as the Recordset of an Execute, is therefore
  // released instead of being kept alive.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result,
                                   EXCEPINFO* ex, UINT*) override {
    VARIANT ignored;
    VariantInit(&ignored);
    HRESULT hr = call(static_cast<Member>(id), flags, p, result ? result : &ignored, ex);
    VariantClear(&ignored);
    return hr;
  }

 protected:
  virtual HRESULT call(Member m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) = 0;

  // IDispatch passes arguments last-first, so the first argument is rgvarg[cArgs - 1].
  // VariantChangeType accepts any value that converts to text. On a missing argument or a failed
  // conversion, out stays unchanged and the result is false.
  static bool argText(DISPPARAMS* p, std::string& out) {
    if (!p || p->cArgs < 1) return false;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &p->rgvarg[p->cArgs - 1], 0, VT_BSTR))) return false;
    out = utf8(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
    VariantClear(&v);
    return true;
  }
  // Callers set a default before the call, since a missing or unconvertible argument leaves out
  // untouched; GetRows keeps -1 that way.
  static bool argInt(DISPPARAMS* p, long& out) {
    if (!p || p->cArgs < 1) return false;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &p->rgvarg[p->cArgs - 1], 0, VT_I4))) return false;
    out = v.lVal;
    return true;
  }
  // The new object already holds the one reference from its constructor, so no AddRef is made
  // here.
  static void giveObject(VARIANT* result, Obj* o) {  // takes over the new object's reference
    result->vt = VT_DISPATCH;
    result->pdispVal = o;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Recordset;

// Holds a reference on its Recordset, so the recordset lives as long as any Field handed out;
// index_ is the zero-based column.
class Field final : public Obj {
 public:
  Field(Recordset* rs, int index);
  ~Field() override;

 protected:
  HRESULT call(Member m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) override;

 private:
  Recordset* rs_;
  int index_;
};

// Like Field, it keeps its Recordset alive through AddRef in the constructor and Release in the
// destructor.
class Fields final : public Obj {
 public:
  explicit Fields(Recordset* rs);
  ~Fields() override;

 protected:
  HRESULT call(Member m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) override;

 private:
  Recordset* rs_;
};

// The Table is shared through shared_ptr with the connection's Data. at_ is the zero-based current
// row, and end of data means at_ == size().
class Recordset final : public Obj {
 public:
  explicit Recordset(std::shared_ptr<Table> t) : t_(std::move(t)) {}
  ~Recordset() override { record("rs.Release"); }
  const Table& table() const { return *t_; }
  long at() const { return at_; }
  // The caller must keep row below size() and field below the field count; generated tables
  // compute the cell, and the others read it from the JSON rows.
  void cell(long row, int field, VARIANT* v) const {
    if (t_->generated >= 0) generatedInto(row, field, v);
    else cellInto(t_->rows[row][field], v);
  }

 protected:
  HRESULT call(Member m, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) override {
    switch (m) {
      case kFields:
        giveObject(result, new Fields(this));
        return S_OK;
      case kEOF:
        result->vt = VT_BOOL;
        result->boolVal = at_ >= t_->size() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case kMoveNext:
        // Advancing past the end raises instead, so at_ never exceeds size().
        if (at_ >= t_->size()) return raise(ex, {static_cast<HRESULT>(0x800A0BCD), "Either BOF or EOF is True."});
        ++at_;
        return S_OK;
      // Only recorded: the recordset still answers calls after Close.
      case kClose:
        record("rs.Close");
        return S_OK;
      case kGetRows:
        return getRows(p, result, ex);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // A missing first argument keeps want at -1, which means all remaining rows. The getRows fault
  // settings are checked before the end-of-data test, so "fail" and "noarray" take effect even on
  // an empty table.
  HRESULT getRows(DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) {
    long want = -1;
    argInt(p, want);
    record("rs.GetRows " + std::to_string(want));
    if (t_->getRows == "fail") return raise(ex, {E_FAIL, "the rows could not be fetched"});
    if (t_->getRows == "noarray") {
      result->vt = VT_I4;
      result->lVal = 0;
      return S_OK;
    }
    if (at_ >= t_->size()) return raise(ex, {static_cast<HRESULT>(0x800A0BCD), "Either BOF or EOF is True."});
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    long rest = t_->size() - at_;
    // With 10 rows and at_ 4, want 3 gives n = 3, and want -1 or 20 gives the remaining 6.
    long n = want < 0 || want > rest ? rest : want;
    int nf = static_cast<int>(t_->fields.size());
    // The first dimension is fields and the second is rows, matching ADO's GetRows. The first
    // index varies fastest, so element (field k, row j) sits at data[j * nf + k].
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(nf), 0}, {static_cast<ULONG>(n), 0}};
    SAFEARRAY* arr = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!arr) return E_OUTOFMEMORY;
    VARIANT* data = nullptr;
    SafeArrayAccessData(arr, reinterpret_cast<void**>(&data));
    for (long j = 0; j < n; ++j)
      for (int k = 0; k < nf; ++k) cell(at_ + j, k, &data[j * nf + k]);
    SafeArrayUnaccessData(arr);
    // The next GetRows or Value continues after the rows returned; taking 3 from at_ 4 leaves at_
    // at 7.
    at_ += n;
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = arr;
    // An array at the lock limit cannot be locked once more (its few bytes
    // stay behind when the reader clears it).
    if (t_->getRows == "nolock") arr->cLocks = 0xFFFF;
    QueryPerformanceCounter(&b);
    // Ticks become nanoseconds by multiplying before dividing, which keeps the precision. At
    // 10,000,000 ticks a second, 25 ticks give 2500 ns.
    gMakeNs += (b.QuadPart - a.QuadPart) * 1000000000LL / f.QuadPart;
    return S_OK;
  }

  std::shared_ptr<Table> t_;
  long at_ = 0;
};

Fields::Fields(Recordset* rs) : rs_(rs) { rs_->AddRef(); }
Fields::~Fields() { rs_->Release(); }

// failField can make Count or Item fail. Item's fault is checked before its index, and a missing
// or out-of-range index gives DISP_E_BADINDEX.
HRESULT Fields::call(Member m, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) {
  const Table& t = rs_->table();
  if (m == kCount) {
    if (t.failField == "Count") return raise(ex, {E_FAIL, "no count"});
    result->vt = VT_I4;
    result->lVal = static_cast<long>(t.fields.size());
    return S_OK;
  }
  if (m == kItem) {
    long i = -1;
    if (t.failField == "Item") return raise(ex, {E_FAIL, "no item"});
    if (!argInt(p, i) || i < 0 || i >= static_cast<long>(t.fields.size())) return DISP_E_BADINDEX;
    giveObject(result, new Field(rs_, static_cast<int>(i)));
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

Field::Field(Recordset* rs, int index) : rs_(rs), index_(index) { rs_->AddRef(); }
Field::~Field() { rs_->Release(); }

// Name and Type read the field definition and still work at end of data. Value reads the current
// row and raises the end-of-data fault once at() reaches size().
HRESULT Field::call(Member m, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO* ex) {
  const Table& t = rs_->table();
  switch (m) {
    case kName:
      if (t.failField == "Name") return raise(ex, {E_FAIL, "no name"});
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(wide(t.fields[index_].first).c_str());
      return S_OK;
    case kType:
      if (t.failField == "Type") return raise(ex, {E_FAIL, "no type"});
      result->vt = VT_I4;
      result->lVal = t.fields[index_].second;
      return S_OK;
    case kValue:
      if (rs_->at() >= t.size()) return raise(ex, {static_cast<HRESULT>(0x800A0BCD), "Either BOF or EOF is True."});
      rs_->cell(rs_->at(), index_, result);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// The errors of the connection's last failed call.
class Errors final : public Obj {
 public:
  // Copies the list, so later calls on the connection cannot change an Errors object already
  // handed out.
  explicit Errors(std::vector<std::string> e) : e_(std::move(e)) {}

  class One final : public Obj {
   public:
    explicit One(std::string d) : d_(std::move(d)) {}

   protected:
    HRESULT call(Member m, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) override {
      if (m != kDescription) return DISP_E_MEMBERNOTFOUND;
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(wide(d_).c_str());
      return S_OK;
    }

   private:
    std::string d_;
  };

 protected:
  // Count and a zero-based Item, as in Fields; each Item is a new One that exposes only
  // Description.
  HRESULT call(Member m, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO*) override {
    if (m == kCount) {
      result->vt = VT_I4;
      result->lVal = static_cast<long>(e_.size());
      return S_OK;
    }
    if (m == kItem) {
      long i = -1;
      if (!argInt(p, i) || i < 0 || i >= static_cast<long>(e_.size())) return DISP_E_BADINDEX;
      giveObject(result, new One(e_[i]));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::vector<std::string> e_;
};

// Searches a lowered copy for "data source", then takes the original text from the next '=' up to
// the next ';' and trims spaces and tabs, so the path keeps its case. "Provider=X;Data Source=
// c:/db.json ;Mode=1" gives "c:/db.json". A missing key or '=' gives an empty path, which load
// fails to open.
std::string dataSource(const std::string& conn) {
  std::string l = lower(conn);
  size_t at = l.find("data source");
  if (at == std::string::npos) return {};
  size_t eq = l.find('=', at);
  if (eq == std::string::npos) return {};
  size_t end = conn.find(';', eq);
  std::string v = conn.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
  size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
  return b == std::string::npos ? "" : v.substr(b, e - b + 1);
}

// The third argument to parse turns a syntax error into a discarded value instead of an exception.
// Fields without a name or type get "" and 0, and "generate" without "rows" makes a table of 0
// rows.
bool load(const std::string& path, Data& d) {
  std::ifstream in(wide(path).c_str(), std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  d.j = json::parse(ss.str(), nullptr, false);
  if (d.j.is_discarded() || !d.j.is_object()) return false;
  if (d.j.contains("tables")) {
    for (auto& [name, tj] : d.j["tables"].items()) {
      auto t = std::make_shared<Table>();
      for (const auto& f : tj.value("fields", json::array())) t->fields.push_back({f.value("name", ""), f.value("type", 0)});
      if (tj.contains("rows")) t->rows = tj["rows"];
      if (tj.contains("generate")) t->generated = tj["generate"].value("rows", 0L);
      t->getRows = tj.value("getRows", "");
      t->failField = tj.value("failField", "");
      d.tables[lower(name)] = t;
      d.names.push_back(name);
    }
  }
  return true;
}

// Open fills d_, and errors_ holds the error texts of the last failed call until the next Execute
// or fault replaces them.
class Connection final : public Obj {
 public:
  Connection() { record("conn.New"); }
  ~Connection() override { record("conn.Release"); }

 protected:
  HRESULT call(Member m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex) override {
    std::string text;
    switch (m) {
      // A file that cannot be read raises without touching errors_. failOpen fails only after
      // loading, so d_ already holds the tables.
      case kOpen: {
        argText(p, text);
        record("conn.Open " + text);
        if (!load(dataSource(text), d_)) return raise(ex, {E_FAIL, "the data source could not be read"});
        if (d_.j.contains("failOpen")) return fail(ex, faultOf(d_.j["failOpen"]));
        return S_OK;
      }
      case kCommandTimeout: {
        long s = 0;
        argInt(p, s);
        // A property put is recorded with its value; a get records only the name and leaves the
        // result empty.
        record((flags & DISPATCH_PROPERTYPUT) ? "conn.CommandTimeout=" + std::to_string(s) : "conn.CommandTimeout");
        return S_OK;
      }
      case kBeginTrans:
        record("conn.BeginTrans");
        if (d_.j.contains("failBeginTrans")) return fail(ex, faultOf(d_.j["failBeginTrans"]));
        return S_OK;
      case kRollbackTrans:
        record("conn.RollbackTrans");
        return S_OK;
      case kClose:
        record("conn.Close");
        return S_OK;
      case kErrors:
        giveObject(result, new Errors(errors_));
        return S_OK;
      case kExecute:
        argText(p, text);
        record("conn.Execute " + text);
        return execute(text, result, ex);
      // Only schema 20 is answered. Each table name becomes a row with a null catalog and schema,
      // its name as written, and the type "TABLE", with every column typed 202.
      case kOpenSchema: {
        long schema = 0;
        argInt(p, schema);
        record("conn.OpenSchema " + std::to_string(schema));
        if (schema != 20) return raise(ex, {E_NOTIMPL, "only the tables"});
        auto t = std::make_shared<Table>();
        t->fields = {{"TABLE_CATALOG", 202}, {"TABLE_SCHEMA", 202}, {"TABLE_NAME", 202}, {"TABLE_TYPE", 202}};
        for (const auto& n : d_.names) t->rows.push_back({nullptr, nullptr, n, "TABLE"});
        giveObject(result, new Recordset(t));
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // Keeps the fault's error texts for a later Errors call, then raises.
  HRESULT fail(EXCEPINFO* ex, const Fault& f) {
    errors_ = f.errors;
    return raise(ex, f);
  }

  // Clearing errors_ first means Errors is empty after a successful Execute. A "failures" key must
  // equal the SQL exactly, in case and spacing alike. Only "from" followed by a space counts, and
  // the name runs up to a space, tab or ';'. "SELECT * FROM Orders WHERE Id = 1;" reads table
  // "orders". A statement without a FROM succeeds and returns nothing.
  HRESULT execute(const std::string& sql, VARIANT* result, EXCEPINFO* ex) {
    errors_.clear();
    if (d_.j.contains("failures") && d_.j["failures"].contains(sql)) return fail(ex, faultOf(d_.j["failures"][sql]));
    std::string l = lower(sql);
    size_t from = l.rfind("from ");
    if (from == std::string::npos) return S_OK;  // no rows: nothing comes back
    size_t b = l.find_first_not_of(" \t", from + 5);
    size_t e = b == std::string::npos ? b : l.find_first_of(" \t;", b);
    std::string name = b == std::string::npos ? "" : l.substr(b, e == std::string::npos ? e : e - b);
    auto it = d_.tables.find(name);
    // The description is empty, and the only error text names the lowered table.
    if (it == d_.tables.end()) return fail(ex, {static_cast<HRESULT>(0x80040E37), "", {"no table " + name}});
    giveObject(result, new Recordset(it->second));
    return S_OK;
  }

  Data d_;
  std::vector<std::string> errors_;
};

// There is a single static instance, so AddRef and Release return fixed counts and never delete
// it.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The Connection starts with one reference and QueryInterface adds a second. Release then drops
  // the creator's reference, which leaves the caller as sole owner, or deletes the object when the
  // interface is refused.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* c = new Connection();
    HRESULT hr = c->QueryInterface(iid, out);
    c->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory gFactory;

// Creates the key path when it is missing. The byte count includes the terminating NUL that REG_SZ
// needs.
LONG setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k;
  LONG r = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return r;
}

// A missing value, a non-string type or more than 512 characters all give an empty string.
std::wstring getValue(HKEY root, const std::wstring& key, const wchar_t* name) {
  wchar_t buf[512];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  return buf;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gModule = h;
  return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(iid, out);
}

// Only live Obj instances count; the static factory never keeps the DLL loaded.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return gLive == 0 ? S_OK : S_FALSE; }

// Saving the ProgID's old target comes before overwriting it. When the ProgID already points here,
// the save is skipped, so registering twice keeps the first saved value instead of recording this
// class as its own predecessor.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(gModule, path, MAX_PATH);
  std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
  std::wstring progKey = std::wstring(kProgId) + L"\\CLSID";
  // What the name led to before, for DllUnregisterServer to put back.
  std::wstring previous = getValue(HKEY_CLASSES_ROOT, progKey, nullptr);
  if (previous != kClsidText && setValue(HKEY_CLASSES_ROOT, clsidKey, L"Previous", previous) != ERROR_SUCCESS)
    return E_FAIL;
  if (setValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, path) != ERROR_SUCCESS ||
      setValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment") != ERROR_SUCCESS ||
      setValue(HKEY_CLASSES_ROOT, progKey, nullptr, kClsidText) != ERROR_SUCCESS)
    return E_FAIL;
  return S_OK;
}

// Previous is read before the CLSID tree holding it is deleted. The ProgID changes only while it
// still points here: an empty Previous removes the whole ProgID key, and any other value is put
// back. The CLSID tree is removed in every case.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
  std::wstring progKey = std::wstring(kProgId) + L"\\CLSID";
  std::wstring previous = getValue(HKEY_CLASSES_ROOT, clsidKey, L"Previous");
  if (getValue(HKEY_CLASSES_ROOT, progKey, nullptr) == kClsidText) {
    if (previous.empty()) RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    else setValue(HKEY_CLASSES_ROOT, progKey, nullptr, previous);
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
  return S_OK;
}

// Returns the full length whatever the buffer size, so a call with a null buffer learns the size.
// With a 30-byte log and size 16, it copies 15 bytes plus a NUL and returns 30.
__declspec(dllexport) int AdoStandinLog(char* buf, int size) {
  std::lock_guard<std::mutex> l(gLogMu);
  int n = static_cast<int>(gLog.size());
  if (buf && size > 0) {
    int m = n < size - 1 ? n : size - 1;
    memcpy(buf, gLog.data(), m);
    buf[m] = '\0';
  }
  return n;
}

// Clears the log and the GetRows time, but not the live count, which tracks objects that still
// exist.
__declspec(dllexport) void AdoStandinReset() {
  std::lock_guard<std::mutex> l(gLogMu);
  gLog.clear();
  gMakeNs = 0;
}

__declspec(dllexport) long AdoStandinLive() { return gLive; }

__declspec(dllexport) long long AdoStandinMakeNs() { return gMakeNs; }

}  // extern "C"
