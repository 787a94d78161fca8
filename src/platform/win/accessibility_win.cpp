// IAccessible through oleacc. oleacc is loaded by name rather than linked:
// with -loleacc the MinGW import gives a wrong IID_IAccessible (E_NOINTERFACE
// under Wine), so the interface id is spelt out here too.
#include <windows.h>
#include <oleacc.h>
#include <oleauto.h>

#include <algorithm>

#include "platform/accessibility.h"
#include "platform/win/com_ref.h"
#include "platform/win/text_win.h"

namespace orvik::platform {

namespace {

constexpr IID kAccessibleIID = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// A VARIANT cleared exactly once, whatever it came to hold.
class AccVariant {
 public:
  AccVariant() { VariantInit(&v_); }
  explicit AccVariant(LONG child) {
    VariantInit(&v_);
    v_.vt = VT_I4;
    v_.lVal = child;
  }
  ~AccVariant() { VariantClear(&v_); }
  AccVariant(const AccVariant&) = delete;
  AccVariant& operator=(const AccVariant&) = delete;
  VARIANT* get() { return &v_; }
  VARIANT& operator*() { return v_; }

 private:
  VARIANT v_;
};

// A BSTR freed exactly once.
class AccBstr {
 public:
  AccBstr() = default;
  ~AccBstr() { SysFreeString(s_); }
  AccBstr(const AccBstr&) = delete;
  AccBstr& operator=(const AccBstr&) = delete;
  BSTR* out() { return &s_; }
  std::string text() const { return s_ ? toUtf8(std::wstring_view(s_, SysStringLen(s_))) : std::string(); }

 private:
  BSTR s_ = nullptr;
};

struct OleaccApi {
  using FromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  using Children = HRESULT(WINAPI*)(IAccessible*, LONG, LONG, VARIANT*, LONG*);
  FromWindow fromWindow = nullptr;
  Children children = nullptr;
};

const OleaccApi& oleacc() {
  static const OleaccApi api = [] {
    OleaccApi a;
    if (HMODULE m = LoadLibraryW(L"oleacc.dll")) {
      a.fromWindow = reinterpret_cast<OleaccApi::FromWindow>(
          reinterpret_cast<void*>(GetProcAddress(m, "AccessibleObjectFromWindow")));
      a.children =
          reinterpret_cast<OleaccApi::Children>(reinterpret_cast<void*>(GetProcAddress(m, "AccessibleChildren")));
    }
    return a;
  }();
  return api;
}

// Owns one reference on `p`.
class AccessibleWin final : public AccObject {
 public:
  explicit AccessibleWin(IAccessible* p) : p_(p) {}
  ~AccessibleWin() override { p_->Release(); }
  AccessibleWin(const AccessibleWin&) = delete;
  AccessibleWin& operator=(const AccessibleWin&) = delete;

  std::unique_ptr<AccObject> share() override {
    p_->AddRef();
    return std::make_unique<AccessibleWin>(p_);
  }

  std::int32_t childCount() override {
    LONG n = 0;
    if (FAILED(p_->get_accChildCount(&n))) return -1;
    return static_cast<std::int32_t>(n);
  }

  std::string text(AccText what, std::int32_t child) override {
    AccVariant id(child);
    AccBstr s;
    HRESULT hr = what == AccText::name ? p_->get_accName(*id, s.out()) : p_->get_accValue(*id, s.out());
    return SUCCEEDED(hr) ? s.text() : std::string();
  }

  std::int64_t number(AccNumber what, std::int32_t child) override {
    AccVariant id(child);
    AccVariant answer;
    HRESULT hr = what == AccNumber::role ? p_->get_accRole(*id, answer.get()) : p_->get_accState(*id, answer.get());
    if (FAILED(hr)) return -1;
    switch ((*answer).vt) {
      case VT_I4: return static_cast<std::uint32_t>((*answer).lVal);
      case VT_UI4: return (*answer).ulVal;
      case VT_INT: return static_cast<std::uint32_t>((*answer).intVal);
      default: return -1;
    }
  }

  Rect location(std::int32_t child) override {
    AccVariant id(child);
    LONG l = 0, t = 0, w = 0, h = 0;
    if (FAILED(p_->accLocation(&l, &t, &w, &h, *id))) return {};
    return Rect{l, t, l + w, t + h};
  }

  std::vector<AccRef> children(std::int32_t n) override;

  bool putValue(std::int32_t child, const std::string& text) override {
    std::wstring wide = toWide(text);
    BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
    if (!copy) return false;
    AccVariant id(child);
    HRESULT hr = p_->put_accValue(*id, copy);
    // oleaut32 may keep a freed string's memory for the next one.
    SecureZeroMemory(copy, SysStringByteLen(copy));
    SysFreeString(copy);
    return SUCCEEDED(hr);
  }

  bool doDefaultAction(std::int32_t child) override {
    AccVariant id(child);
    return SUCCEEDED(p_->accDoDefaultAction(*id));
  }

 private:
  IAccessible* p_;
};

std::vector<AccRef> AccessibleWin::children(std::int32_t n) {
  std::vector<AccRef> out;
  if (n <= 0 || !oleacc().children) return out;
  // Every variant is cleared by its owner, also the ones past `obtained`.
  std::vector<AccVariant> got(static_cast<size_t>(n));
  std::vector<VARIANT> raw(static_cast<size_t>(n));
  for (auto& v : raw) VariantInit(&v);
  LONG obtained = 0;
  HRESULT hr = oleacc().children(p_, 0, n, raw.data(), &obtained);
  for (size_t i = 0; i < raw.size(); ++i) *got[i] = raw[i];  // ownership moves to `got`
  if (FAILED(hr)) return out;
  obtained = std::min<LONG>(std::max<LONG>(obtained, 0), n);
  out.resize(static_cast<size_t>(obtained));
  for (LONG i = 0; i < obtained; ++i) {
    VARIANT& v = *got[static_cast<size_t>(i)];
    AccRef& entry = out[static_cast<size_t>(i)];
    if (v.vt == VT_I4) {
      entry.obj = share();
      entry.child = v.lVal;
    } else if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
      IAccessible* a = nullptr;
      if (SUCCEEDED(v.punkVal->QueryInterface(kAccessibleIID, reinterpret_cast<void**>(&a))) && a)
        entry.obj = std::make_unique<AccessibleWin>(a);
    }
  }
  return out;
}

// The MinGW headers have no UI Automation client interfaces: the few
// members used are called through their places in the vtables.
constexpr CLSID kCUIAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kIUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr size_t kElementFromHandle = 6, kCreateTrueCondition = 21;  // IUIAutomation
constexpr size_t kFindAll = 6;                                       // IUIAutomationElement
constexpr int kTreeScopeDescendants = 4;

template <class Fn>
Fn slot(IUnknown* p, size_t index) {
  return reinterpret_cast<Fn>((*reinterpret_cast<void***>(p))[index]);
}

}  // namespace

void askWholeTree(Word h) {
  ComRef<IUnknown> uia, element, condition, found;
  if (FAILED(CoCreateInstance(kCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIUIAutomation, uia.putVoid())) || !uia)
    return;
  using FromHandle = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, HWND, IUnknown**);
  using TrueCondition = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, IUnknown**);
  using FindAll = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, int, IUnknown*, IUnknown**);
  if (FAILED(slot<FromHandle>(uia.get(), kElementFromHandle)(uia.get(), reinterpret_cast<HWND>(h), element.put())) ||
      !element)
    return;
  if (FAILED(slot<TrueCondition>(uia.get(), kCreateTrueCondition)(uia.get(), condition.put())) || !condition) return;
  slot<FindAll>(element.get(), kFindAll)(element.get(), kTreeScopeDescendants, condition.get(), found.put());
}

void showWithoutActivating(Word h) { ShowWindowAsync(reinterpret_cast<HWND>(h), SW_SHOWNOACTIVATE); }

AccRef accessibleRoot(Word h, std::uint32_t& code) {
  code = static_cast<std::uint32_t>(E_NOTIMPL);
  if (!oleacc().fromWindow) return {};
  IAccessible* a = nullptr;
  HRESULT hr = oleacc().fromWindow(reinterpret_cast<HWND>(h), static_cast<DWORD>(OBJID_CLIENT), kAccessibleIID,
                                   reinterpret_cast<void**>(&a));
  code = static_cast<std::uint32_t>(hr);
  if (FAILED(hr) || !a) {
    if (a) a->Release();
    return {};
  }
  AccRef r;
  r.obj = std::make_unique<AccessibleWin>(a);
  return r;
}

}  // namespace orvik::platform
