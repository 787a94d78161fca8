// The imitation program's common controls: with --controls 1 it shows only a
// window with a menu bar (from its own RT_MENU resource 1), a status bar and
// an ANSI tree view, the controls the agent reads from another process.
//
//   imitation.exe <info file> <log file> --controls 1 [--tree N]
//
// Status bar ("status"): four parts, "Připraveno", "Účetní období 2026",
// "Záznam N" (N grows every 30 ms) and "Ľubovoľný stav".
// Tree view ("tree"), collapsed, names in Windows-1250 through
// TVM_INSERTITEMA, image indexes as listed:
//   Účetnictví (0) > Přijaté faktury (1) > Faktura č. 1 (2), Faktura č. 2 (2)
//                  > Pokladní doklady (1) > Příjmový doklad (2)
//   Adresář (3) > Odběratelé (4)
//   Účtovný denník (5)
// With --tree N a second tree view ("tree_big") holds N items under one top
// item "Mnoho položek".
//
// Messages the tests send to the main window ("main"):
//   kLongPart (WM_APP+11), wParam n: part 3 becomes n letters "ř".
//   kHang (WM_APP+12), wParam ms: its thread stops answering for that long
//     (at most 20 s).
//   kQuit (WM_APP+3): the program ends.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace controls_imitation {

constexpr UINT kLongPart = WM_APP + 11;
constexpr UINT kHang = WM_APP + 12;
constexpr UINT kQuitMsg = WM_APP + 3;
constexpr UINT_PTR kCountTimer = 3;

HINSTANCE g_inst;
HWND g_status;
int g_counter = 0;

void setPart(int i, const std::wstring& text) {
  SendMessageW(g_status, SB_SETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT CALLBACK formProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kCountTimer) setPart(2, L"Záznam " + std::to_wstring(++g_counter));
      return 0;
    case kLongPart:
      setPart(3, std::wstring(static_cast<size_t>(wp), L'ř'));
      return 0;
    case kHang:
      Sleep(static_cast<DWORD>(wp < 20000 ? wp : 20000));
      return 0;
    case kQuitMsg:
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      SendMessageW(g_status, WM_SIZE, 0, 0);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Inserts an item given in Windows-1250 bytes.
HTREEITEM insert(HWND tree, HTREEITEM parent, const char* ansi, int image) {
  TVINSERTSTRUCTA ins{};
  ins.hParent = parent;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<char*>(ansi);
  ins.item.iImage = image;
  ins.item.iSelectedImage = image;
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
}

HWND makeTree(HWND parent, int x, int id) {
  HWND tree = CreateWindowExA(WS_EX_CLIENTEDGE, WC_TREEVIEWA, "",
                              WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT, x, 10, 280,
                              300, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_inst, nullptr);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32, 6, 0);
  HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  for (int i = 0; i < 6; ++i) ImageList_AddIcon(images, icon);
  SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  return tree;
}

void writeInfo(const std::wstring& path, const std::vector<std::pair<std::string, HWND>>& named) {
  std::string all;
  for (auto& [k, h] : named) all += k + "=" + std::to_string(reinterpret_cast<std::uintptr_t>(h)) + "\n";
  all += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  std::wstring tmp = path + L".tmp";
  if (FILE* f = _wfopen(tmp.c_str(), L"wb")) {
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

int run(HINSTANCE inst, const std::wstring& infoPath, const std::map<std::wstring, std::wstring>& args) {
  g_inst = inst;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_TREEVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  int big = args.count(L"--tree") ? _wtoi(args.at(L"--tree").c_str()) : 0;

  WNDCLASSW wc{};
  wc.lpfnWndProc = formProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"TControlsForm";
  RegisterClassW(&wc);
  HMENU bar = LoadMenuW(inst, MAKEINTRESOURCEW(1));
  HWND form = CreateWindowExW(0, L"TControlsForm", L"Ovládací prvky", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 700,
                              420, nullptr, bar, inst, nullptr);
  if (!form) return 3;

  g_status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, form,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(400)), inst, nullptr);
  int edges[] = {120, 300, 420, -1};
  SendMessageW(g_status, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(edges));
  setPart(0, L"Připraveno");
  setPart(1, L"Účetní období 2026");
  setPart(2, L"Záznam 0");
  setPart(3, L"Ľubovoľný stav");
  SetTimer(form, kCountTimer, 30, nullptr);

  HWND tree = makeTree(form, 10, 401);
  HTREEITEM acc = insert(tree, TVI_ROOT, "\xDA\xE8" "etnictv\xED", 0);
  HTREEITEM inv = insert(tree, acc, "P\xF8ijat\xE9 faktury", 1);
  insert(tree, inv, "Faktura \xE8. 1", 2);
  insert(tree, inv, "Faktura \xE8. 2", 2);
  HTREEITEM cash = insert(tree, acc, "Pokladn\xED doklady", 1);
  insert(tree, cash, "P\xF8\xEDjmov\xFD doklad", 2);
  HTREEITEM book = insert(tree, TVI_ROOT, "Adres\xE1\xF8", 3);
  insert(tree, book, "Odb\xECratel\xE9", 4);
  insert(tree, TVI_ROOT, "\xDA\xE8tovn\xFD denn\xEDk", 5);

  std::vector<std::pair<std::string, HWND>> named{{"main", form}, {"status", g_status}, {"tree", tree}};
  if (big > 0) {
    HWND many = makeTree(form, 300, 402);
    HTREEITEM top = insert(many, TVI_ROOT, "Mnoho polo\x9E" "ek", 0);
    for (int i = 1; i <= big; ++i) insert(many, top, ("Polo\x9Eka " + std::to_string(i)).c_str(), i % 6);
    named.emplace_back("tree_big", many);
  }
  writeInfo(infoPath, named);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace controls_imitation

int runControlsImitation(HINSTANCE inst, const std::wstring& infoPath, const std::map<std::wstring, std::wstring>& args) {
  return controls_imitation::run(inst, infoPath, args);
}
