// The imitation program's own accessibility: with --acc 1 a top-level window
// "acc" (class TAccForm) answers WM_GETOBJECT for OBJID_CLIENT with an
// IAccessible of ours (LresultFromObject), so that MSAA reads it from another
// process for real. The tree (child indexes from 0, child ids from 1):
//
//   [] "Klient" client (10), 5 children
//     [0] "Panel" pane (16), object, 2 children
//        [0 0] "Uložit" push button (43), simple element
//        [0 1] "Částka" text (42), simple element, value "1 234,50", focusable
//     [1] "Seznam" list (33), object, 3 simple elements "Položka 1".."Položka 3" (34)
//     [2] "Skryté" grouping (20), invisible, object, 1 child
//        [2 0] "Uvnitř" static text (41), object, no children
//     [3] a child that is not accessible (an IDispatch without IAccessible)
//     [4] "Konec" static text (41), simple element
//
// Each node's location is x = 100 + 10 * its depth, y = 200 + its number in
// a depth-first count, 50 by 20 pixels. With --acc-nodes N the client object
// instead holds groups (pane, 16) of up to 9 simple elements (list items, 34),
// N nodes in all, for the timing of large trees.
//
// kAccRefs (WM_APP+30) to the window answers how many references others hold
// on the tree's objects, so the tests can see every one was released.
#include <windows.h>
#include <oleacc.h>
#include <oleauto.h>

#include <memory>
#include <string>
#include <vector>

namespace acc_imitation {

constexpr UINT kAccRefs = WM_APP + 30;
constexpr IID kIAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

struct Facts {
  std::wstring name, value;
  LONG role = ROLE_SYSTEM_CLIENT;
  LONG state = 0;
  LONG x = 0, y = 0;
};

class Node;
std::vector<Node*> g_objects;  // every COM object made, for kAccRefs

// A bare IDispatch: the child that gives no IAccessible.
class Opaque : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }  // lives as long as the program
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  LONG refs_ = 1;
};
Opaque g_opaque;

struct Kid {
  enum Kind { object, simple, opaque } kind = simple;
  Facts facts;
  Node* node = nullptr;  // for objects
};

class Node : public IAccessible {
 public:
  Node(Facts f, Node* parent) : f_(std::move(f)), parent_(parent) { g_objects.push_back(this); }
  Node* addObject(Facts f) {
    Kid k;
    k.kind = Kid::object;
    k.facts = f;
    k.node = new Node(std::move(f), this);
    kids_.push_back(k);
    return k.node;
  }
  void addSimple(Facts f) {
    Kid k;
    k.facts = std::move(f);
    kids_.push_back(k);
  }
  void addOpaque() {
    Kid k;
    k.kind = Kid::opaque;
    kids_.push_back(k);
  }
  LONG foreignRefs() const { return refs_ - 1; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kIAccessible) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs_); }  // the tree owns the last one

  // IDispatch: members are reached through the vtable only.
  STDMETHODIMP GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  STDMETHODIMP get_accParent(IDispatch** out) override {
    *out = parent_;
    if (parent_) parent_->AddRef();
    return parent_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP get_accChildCount(LONG* n) override {
    *n = static_cast<LONG>(kids_.size());
    return S_OK;
  }
  STDMETHODIMP get_accChild(VARIANT id, IDispatch** out) override {
    *out = nullptr;
    if (id.vt != VT_I4 || id.lVal < 1 || id.lVal > static_cast<LONG>(kids_.size())) return E_INVALIDARG;
    const Kid& k = kids_[static_cast<size_t>(id.lVal - 1)];
    if (k.kind == Kid::simple) return S_FALSE;
    *out = k.kind == Kid::object ? static_cast<IDispatch*>(k.node) : static_cast<IDispatch*>(&g_opaque);
    (*out)->AddRef();
    return S_OK;
  }
  STDMETHODIMP get_accName(VARIANT id, BSTR* out) override { return text(id, &Facts::name, out); }
  STDMETHODIMP get_accValue(VARIANT id, BSTR* out) override { return text(id, &Facts::value, out); }
  STDMETHODIMP get_accDescription(VARIANT, BSTR* out) override { return none(out); }
  STDMETHODIMP get_accRole(VARIANT id, VARIANT* out) override { return number(id, &Facts::role, out); }
  STDMETHODIMP get_accState(VARIANT id, VARIANT* out) override { return number(id, &Facts::state, out); }
  STDMETHODIMP get_accHelp(VARIANT, BSTR* out) override { return none(out); }
  STDMETHODIMP get_accHelpTopic(BSTR* out, VARIANT, LONG* topic) override {
    *topic = 0;
    return none(out);
  }
  STDMETHODIMP get_accKeyboardShortcut(VARIANT, BSTR* out) override { return none(out); }
  STDMETHODIMP get_accFocus(VARIANT* out) override {
    VariantInit(out);
    return S_FALSE;
  }
  STDMETHODIMP get_accSelection(VARIANT* out) override {
    VariantInit(out);
    return S_FALSE;
  }
  STDMETHODIMP get_accDefaultAction(VARIANT, BSTR* out) override { return none(out); }
  STDMETHODIMP accSelect(LONG, VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP accLocation(LONG* l, LONG* t, LONG* w, LONG* h, VARIANT id) override {
    const Facts* f = facts(id);
    if (!f) return E_INVALIDARG;
    *l = f->x;
    *t = f->y;
    *w = 50;
    *h = 20;
    return S_OK;
  }
  STDMETHODIMP accNavigate(LONG, VARIANT, VARIANT* out) override {
    VariantInit(out);
    return E_NOTIMPL;
  }
  STDMETHODIMP accHitTest(LONG, LONG, VARIANT* out) override {
    VariantInit(out);
    return E_NOTIMPL;
  }
  STDMETHODIMP accDoDefaultAction(VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

 private:
  const Facts* facts(const VARIANT& id) const {
    if (id.vt != VT_I4) return nullptr;
    if (id.lVal == CHILDID_SELF) return &f_;
    if (id.lVal < 1 || id.lVal > static_cast<LONG>(kids_.size())) return nullptr;
    const Kid& k = kids_[static_cast<size_t>(id.lVal - 1)];
    return k.kind == Kid::simple ? &k.facts : nullptr;
  }
  HRESULT text(const VARIANT& id, std::wstring Facts::*m, BSTR* out) {
    *out = nullptr;
    const Facts* f = facts(id);
    if (!f) return E_INVALIDARG;
    if ((f->*m).empty()) return S_FALSE;
    *out = SysAllocString((f->*m).c_str());
    return S_OK;
  }
  HRESULT number(const VARIANT& id, LONG Facts::*m, VARIANT* out) {
    VariantInit(out);
    const Facts* f = facts(id);
    if (!f) return E_INVALIDARG;
    out->vt = VT_I4;
    out->lVal = f->*m;
    return S_OK;
  }
  static HRESULT none(BSTR* out) {
    *out = nullptr;
    return S_FALSE;
  }

  Facts f_;
  Node* parent_;
  std::vector<Kid> kids_;
  LONG refs_ = 1;
};

Node* g_root;
int g_count;

Facts at(int depth, std::wstring name, LONG role, LONG state = 0, std::wstring value = L"") {
  Facts f;
  f.name = std::move(name);
  f.value = std::move(value);
  f.role = role;
  f.state = state;
  f.x = 100 + 10 * depth;
  f.y = 200 + g_count++;
  return f;
}

void buildTree(int nodes) {
  g_root = new Node(at(0, L"Klient", ROLE_SYSTEM_CLIENT), nullptr);
  if (nodes > 0) {
    for (int left = nodes - 1, g = 1; left > 0; ++g) {
      Node* group = g_root->addObject(at(1, L"Skupina " + std::to_wstring(g), ROLE_SYSTEM_PANE));
      --left;
      for (int i = 1; i <= 9 && left > 0; ++i, --left)
        group->addSimple(at(2, L"Prvek " + std::to_wstring(g) + L"." + std::to_wstring(i), ROLE_SYSTEM_LISTITEM));
    }
    return;
  }
  Node* panel = g_root->addObject(at(1, L"Panel", ROLE_SYSTEM_PANE));
  panel->addSimple(at(2, L"Uložit", ROLE_SYSTEM_PUSHBUTTON));
  panel->addSimple(at(2, L"Částka", ROLE_SYSTEM_TEXT, STATE_SYSTEM_FOCUSABLE, L"1 234,50"));
  Node* list = g_root->addObject(at(1, L"Seznam", ROLE_SYSTEM_LIST));
  for (int i = 1; i <= 3; ++i) list->addSimple(at(2, L"Položka " + std::to_wstring(i), ROLE_SYSTEM_LISTITEM));
  Node* hidden = g_root->addObject(at(1, L"Skryté", ROLE_SYSTEM_GROUPING, STATE_SYSTEM_INVISIBLE));
  hidden->addObject(at(2, L"Uvnitř", ROLE_SYSTEM_STATICTEXT));
  g_root->addOpaque();
  g_root->addSimple(at(1, L"Konec", ROLE_SYSTEM_STATICTEXT));
}

using LresultFromObjectFn = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
LresultFromObjectFn g_lresult;

LRESULT CALLBACK accProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETOBJECT && static_cast<LONG>(lp) == OBJID_CLIENT && g_lresult)
    return g_lresult(kIAccessible, wp, static_cast<IAccessible*>(g_root));
  if (msg == kAccRefs) {
    LONG n = 0;
    for (Node* o : g_objects) n += o->foreignRefs();
    return n;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace acc_imitation

// The window, on the calling (main) thread; nullptr when it cannot be made.
HWND createAccessibleWindow(HINSTANCE inst, int nodes) {
  using namespace acc_imitation;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return nullptr;
  if (HMODULE m = LoadLibraryW(L"oleacc.dll"))
    g_lresult = reinterpret_cast<LresultFromObjectFn>(reinterpret_cast<void*>(GetProcAddress(m, "LresultFromObject")));
  buildTree(nodes);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = accProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"TAccForm";
  RegisterClassExW(&wc);
  return CreateWindowExW(0, L"TAccForm", L"Přístupnost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 300, 300, 200, nullptr,
                         nullptr, inst, nullptr);
}
