// The imitation program: looks to the agent like the accounting program it
// serves (a main window of class "TMainForm" with the controls the desktop
// reads meet there), for the Windows tests only.
//
//   imitation.exe <info file> <log file> [--tops N] [--many N] [--launcher PID]
//   imitation.exe          (both files in the temporary folder)
//   imitation.exe <info file> <log file> --login KIND ...   (a login dialog
//     alone; see login_dialogs.cpp)
//   imitation.exe <info file> <log file> --controls 1 ...   (a menu bar, a
//     status bar and tree views alone; see controls.cpp)
//
// When every window exists it writes <info file> (name=value lines: window
// handles and process ids, decimal), written whole under a temporary name and
// then renamed, so a reader never sees half of it. It appends one line per
// message of interest to <log file>, so the tests can see what the agent did.
//
// Messages the tests send it:
//   kBlock (WM_APP+1) to the "block" window: its thread stops answering until
//     kUnblock (WM_APP+2) reaches the main window (at most 20 s).
//   kQuit (WM_APP+3) to the main window: the program ends.
//   kChange (WM_APP+4) to the main window, wParam 1: a top-level "Průběh"
//     window is made anew every 20 ms (never calm); wParam 0: it stops.
//   kPrintSelf (WM_APP+0x50) to the main window, wParam a window of this
//     program (0: the main window): it draws that window with PrintWindow, as
//     the agent's capture does, but from inside this process, and writes the
//     picture to <log file>.print ("width height" and a line feed, then the
//     32-bit top-down BGRA rows); then logs "printed WIDTH HEIGHT PATH".
//
// Every window of its own and every named control draws itself on WM_PRINT:
// the frame (caption, border, scroll bar), the background, the client area
// and its visible children, so PrintWindow gives what the screen shows.
//
// With --mrp 1 it also shows a document form of MRP-K/S ("mrp_form"): one
// button of each class whose caption the agent reads before a press (a press
// is logged as "<name> pressed"), and a grid whose right click opens a popup
// menu ("Kopírovať riadok", "Zmazať doklad"; a chosen item is logged as
// "menu copy" or "menu delete").
//
// With --acc 1 (or --acc-nodes N) it also shows a window "acc" with an
// accessibility tree of its own (see accessible.cpp).
//
// Keys, characters, clicks (client coordinates) and wheel turns that reach
// a named control, the main window, the dialog or the pattern window are
// logged as "<name> keydown 0x41", "<name> char 0x10d", "<name> rclick 12 5"
// (button up), "<name> wheel -360".
//
// To add a control: create it in createControls and name it with `add`; it
// then shows in the info file and its WM_SETTEXT in the log.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr UINT kBlock = WM_APP + 1;
constexpr UINT kUnblock = WM_APP + 2;
constexpr UINT kQuit = WM_APP + 3;
constexpr UINT kChange = WM_APP + 4;
constexpr UINT kPrintSelf = WM_APP + 0x50;
constexpr UINT_PTR kChangeTimer = 1;

HINSTANCE g_inst;
HANDLE g_unblock;  // manual-reset event: set while the block window may answer
std::wstring g_logPath;
CRITICAL_SECTION g_logLock;
std::vector<std::pair<std::string, std::string>> g_info;  // name, value
HWND g_main;
HWND g_changing;

void logLine(const std::string& line) {
  EnterCriticalSection(&g_logLock);
  FILE* f = _wfopen(g_logPath.c_str(), L"ab");
  if (f) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fclose(f);
  }
  LeaveCriticalSection(&g_logLock);
}

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string windowName(HWND h) {
  for (auto& [name, value] : g_info)
    if (value == std::to_string(reinterpret_cast<std::uintptr_t>(h))) return name;
  return "?";
}

void add(const char* name, HWND h) {
  g_info.emplace_back(name, std::to_string(reinterpret_cast<std::uintptr_t>(h)));
}

// Logs the keys, characters, clicks and wheel turns that reach a window.
void logInput(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  char buf[96];
  const char* what = nullptr;
  switch (msg) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: what = "keydown"; break;
    case WM_KEYUP: case WM_SYSKEYUP: what = "keyup"; break;
    case WM_CHAR: what = "char"; break;
    case WM_LBUTTONUP: what = "lclick"; break;
    case WM_RBUTTONUP: what = "rclick"; break;
    case WM_MOUSEWHEEL: what = "wheel"; break;
    default: return;
  }
  if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP)
    std::snprintf(buf, sizeof buf, " %s %d %d", what, static_cast<int>(static_cast<short>(LOWORD(lp))),
                  static_cast<int>(static_cast<short>(HIWORD(lp))));
  else if (msg == WM_MOUSEWHEEL)
    std::snprintf(buf, sizeof buf, " %s %d", what, static_cast<int>(GET_WHEEL_DELTA_WPARAM(wp)));
  else
    std::snprintf(buf, sizeof buf, " %s %#x", what, static_cast<unsigned>(wp));
  logLine(windowName(h) + buf);
}

// --- drawing on WM_PRINT ---
// Windows' DefWindowProc answers WM_PRINT with the frame, the client area and
// the children; Wine's draws the client area alone. These draw all of it the
// same way everywhere. A DC only means something in the process that made
// it: Wine does not even pass WM_PRINT to another process, so this serves
// prints made inside this program (kPrintSelf) and Windows' PrintWindow.

// Sends a drawing message; a window of another thread that does not answer
// within a second is left undrawn rather than stalling the print.
void sendDraw(HWND h, UINT msg, HDC dc, LPARAM lp) {
  DWORD_PTR r = 0;
  if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId())
    SendMessageW(h, msg, reinterpret_cast<WPARAM>(dc), lp);
  else
    SendMessageTimeoutW(h, msg, reinterpret_cast<WPARAM>(dc), lp, SMTO_ABORTIFHUNG, 1000, &r);
}

void fillWith(HDC dc, const RECT& r, int sysColour) { FillRect(dc, &r, GetSysColorBrush(sysColour)); }

// The non-client area in window coordinates: `client` is the client area's
// place there. A border, the caption with the window's text, a vertical
// scroll bar.
void printFrame(HWND h, HDC dc, const RECT& window, const RECT& client) {
  RECT all{0, 0, window.right - window.left, window.bottom - window.top};
  if (EqualRect(&all, &client)) return;
  int saved = SaveDC(dc);
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  fillWith(dc, all, COLOR_BTNFACE);
  FrameRect(dc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
  LONG style = GetWindowLongW(h, GWL_STYLE);
  if ((style & WS_CAPTION) == WS_CAPTION && client.top > 2) {
    int captionH = GetSystemMetrics(SM_CYCAPTION);
    RECT bar{1, client.top - captionH > 1 ? client.top - captionH : 1, all.right - 1, client.top};
    fillWith(dc, bar, COLOR_ACTIVECAPTION);
    wchar_t title[256] = L"";
    GetWindowTextW(h, title, 256);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)
                     ? CreateFontIndirectW(&ncm.lfCaptionFont)
                     : nullptr;
    HGDIOBJ before = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    RECT text = bar;
    text.left += 6;
    DrawTextW(dc, title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
    if (font) {
      SelectObject(dc, before);
      DeleteObject(font);
    }
  }
  if (style & WS_VSCROLL) {
    int w = GetSystemMetrics(SM_CXVSCROLL), arrow = GetSystemMetrics(SM_CYVSCROLL);
    RECT bar{client.right, client.top, client.right + w, client.bottom};
    fillWith(dc, bar, COLOR_SCROLLBAR);
    RECT up{bar.left, bar.top, bar.right, bar.top + arrow}, down{bar.left, bar.bottom - arrow, bar.right, bar.bottom};
    DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP);
    DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN);
  }
  RestoreDC(dc, saved);
}

// Draws `h` into `dc`, whose current origin stands for the window's top-left
// corner, as WM_PRINT's flags ask.
void printWindow(HWND h, HDC dc, LPARAM flags) {
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(h)) return;
  RECT window, client;
  GetWindowRect(h, &window);
  GetClientRect(h, &client);
  POINT at{0, 0};
  ClientToScreen(h, &at);
  OffsetRect(&client, at.x - window.left, at.y - window.top);
  int saved = SaveDC(dc);
  IntersectClipRect(dc, 0, 0, window.right - window.left, window.bottom - window.top);
  if (flags & PRF_NONCLIENT) printFrame(h, dc, window, client);
  int cw = client.right - client.left, ch = client.bottom - client.top;
  if (cw > 0 && ch > 0) {
    // The client area is drawn into a DC of its own whose origin is the
    // device's: Wine's buttons and labels clip to their client rectangle
    // taken for device coordinates, and draw nothing into a DC whose origin
    // was moved.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, cw, ch);
    HGDIOBJ before = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, cw, ch, dc, client.left, client.top, SRCCOPY);
    if (flags & PRF_ERASEBKGND) sendDraw(h, WM_ERASEBKGND, mem, 0);
    if (flags & PRF_CLIENT) sendDraw(h, WM_PRINTCLIENT, mem, flags);
    if (flags & PRF_CHILDREN) {
      // From the bottom of the z-order up, so the upper children cover the
      // lower. Each is drawn here, through its own background and client-area
      // messages, whatever its class makes of WM_PRINT.
      HWND top = GetWindow(h, GW_CHILD);
      for (HWND c = top ? GetWindow(top, GW_HWNDLAST) : nullptr; c; c = GetWindow(c, GW_HWNDPREV)) {
        if (!IsWindowVisible(c)) continue;
        RECT r;
        GetWindowRect(c, &r);
        POINT corner{r.left, r.top};
        ScreenToClient(h, &corner);
        SetViewportOrgEx(mem, corner.x, corner.y, nullptr);
        printWindow(c, mem, flags & ~PRF_CHECKVISIBLE);
      }
      SetViewportOrgEx(mem, 0, 0, nullptr);
    }
    BitBlt(dc, client.left, client.top, cw, ch, mem, 0, 0, SRCCOPY);
    SelectObject(mem, before);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  RestoreDC(dc, saved);
}

// The window as PrintWindow draws it in this process, written for the tests.
void printSelf(HWND h) {
  RECT r;
  if (!GetWindowRect(h, &r)) return;
  int w = r.right - r.left, ht = r.bottom - r.top;
  if (w <= 0 || ht <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -ht;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp && bits) {
    HGDIOBJ before = SelectObject(mem, bmp);
    PrintWindow(h, mem, 2 /* PW_RENDERFULLCONTENT, as the agent asks */);
    GdiFlush();
    if (FILE* f = _wfopen((g_logPath + L".print").c_str(), L"wb")) {
      std::fprintf(f, "%d %d\n", w, ht);
      std::fwrite(bits, 4, static_cast<size_t>(w) * static_cast<size_t>(ht), f);
      std::fclose(f);
    }
    SelectObject(mem, before);
  }
  if (bmp) DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  logLine("printed " + std::to_string(w) + " " + std::to_string(ht) + " " + utf8((g_logPath + L".print").c_str()));
}

// Every named control is subclassed through this: it logs what changes it.
LRESULT CALLBACK loggingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  logInput(h, msg, wp, lp);
  if (msg == WM_PRINT) {
    printWindow(h, reinterpret_cast<HDC>(wp), lp);
    return 0;
  }
  if (msg == WM_SETTEXT && lp) {
    // Long texts are cut and password fields give only the length: the log
    // is for checking what arrived, not for keeping it.
    std::string text = utf8(reinterpret_cast<const wchar_t*>(lp));
    if (GetWindowLongW(h, GWL_STYLE) & ES_PASSWORD) text = "(" + std::to_string(text.size()) + " bytes)";
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    logLine(windowName(h) + " settext " + text);
  } else if (msg >= WM_USER && msg < 0xC000) {
    char buf[96];
    std::snprintf(buf, sizeof buf, " message %#x %llu %llu", msg, static_cast<unsigned long long>(wp),
                  static_cast<unsigned long long>(lp));
    logLine(windowName(h) + buf);
  }
  return DefSubclassProc(h, msg, wp, lp);
}

HWND control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id,
             DWORD exStyle = 0) {
  HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_inst, nullptr);
  if (c) SetWindowSubclass(c, loggingProc, 1, 0);
  return c;
}

// A text that grows between the length message and the text message: each
// WM_GETTEXTLENGTH answers the current length and then adds "+12345" (the
// "once" kind only the first time).
struct GrowState {
  std::wstring text;
  bool always = false;
  int grown = 0;
};

LRESULT CALLBACK growProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* st = reinterpret_cast<GrowState*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      if (!st) break;
      LRESULT n = static_cast<LRESULT>(st->text.size());
      if (st->always || st->grown == 0) {
        st->text += L"+12345";
        ++st->grown;
      }
      return n;
    }
    case WM_GETTEXT: {
      if (!st || wp == 0) return 0;
      size_t n = st->text.size() < wp - 1 ? st->text.size() : wp - 1;
      auto* out = reinterpret_cast<wchar_t*>(lp);
      std::wmemcpy(out, st->text.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_SETTEXT:
      if (st && lp) st->text = reinterpret_cast<const wchar_t*>(lp);
      return TRUE;
    default:
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// The window of the second UI thread; kBlock makes the thread stop answering.
LRESULT CALLBACK blockProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kBlock) {
    logLine("block blocked");
    ResetEvent(g_unblock);
    WaitForSingleObject(g_unblock, 20000);
    logLine("block answers again");
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

DWORD WINAPI blockThread(LPVOID param) {
  auto* ready = static_cast<HANDLE*>(param);
  HWND w = CreateWindowExW(WS_EX_NOPARENTNOTIFY, L"TBlockPanel", L"Blokovaný panel", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 200,
                           30, g_main, reinterpret_cast<HMENU>(static_cast<INT_PTR>(103)), g_inst, nullptr);
  add("block", w);
  char tid[32];
  std::snprintf(tid, sizeof tid, "%lu", GetCurrentThreadId());
  g_info.emplace_back("block_thread", tid);
  SetEvent(*ready);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

// A top-level window made anew: a program that keeps changing its windows.
void remakeChanging() {
  if (g_changing) DestroyWindow(g_changing);
  g_changing = CreateWindowExW(WS_EX_NOACTIVATE, L"TExtraForm", L"Průběh", WS_POPUP | WS_VISIBLE | WS_BORDER, 960,
                               420, 250, 80, nullptr, nullptr, g_inst, nullptr);
}

LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logInput(h, msg, wp, lp);
  switch (msg) {
    case kChange:
      if (wp) {
        remakeChanging();
        SetTimer(h, kChangeTimer, 20, nullptr);
      } else {
        KillTimer(h, kChangeTimer);
        if (g_changing) DestroyWindow(g_changing);
        g_changing = nullptr;
      }
      logLine(wp ? "changing" : "still");
      return 0;
    case WM_TIMER:
      if (wp == kChangeTimer) remakeChanging();
      return 0;
    case kUnblock:
      SetEvent(g_unblock);
      return 0;
    case kQuit:
      DestroyWindow(h);
      return 0;
    case WM_PRINT:
      printWindow(h, reinterpret_cast<HDC>(wp), lp);
      return 0;
    case kPrintSelf:
      printSelf(wp ? reinterpret_cast<HWND>(wp) : h);
      return 0;
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 16;
      return TRUE;
    case WM_DRAWITEM:
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      if (msg >= WM_USER && msg < 0xC000) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "main message %#x %llu %llu", msg, static_cast<unsigned long long>(wp),
                      static_cast<unsigned long long>(lp));
        logLine(buf);
      }
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Four quadrants of known colours: red, green / blue, white. Drawn for the
// screen and for PrintWindow alike.
void paintPattern(HWND h, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  int mx = r.right / 2, my = r.bottom / 2;
  const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
  const RECT parts[4] = {{0, 0, mx, my}, {mx, 0, r.right, my}, {0, my, mx, r.bottom}, {mx, my, r.right, r.bottom}};
  for (int i = 0; i < 4; ++i) {
    HBRUSH b = CreateSolidBrush(colours[i]);
    FillRect(dc, &parts[i], b);
    DeleteObject(b);
  }
}

LRESULT CALLBACK patternProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logInput(h, msg, wp, lp);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      paintPattern(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paintPattern(h, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

void registerClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = g_inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

GrowState g_growOnce{L"Rostoucí text", false, 0};
GrowState g_growAlways{L"Stále rostoucí", true, 0};

void createControls() {
  HWND e = control(g_main, L"Edit", L"Faktura FV2026001", WS_BORDER | ES_AUTOHSCROLL, 10, 10, 200, 24, 101);
  add("edit", e);

  // The second UI thread's window comes right after the first edit.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, blockThread, &ready, 0, nullptr);
  // The new child tells its parent about itself with sent messages: answer
  // them while waiting.
  DWORD until = GetTickCount() + 10000;
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    DWORD r = MsgWaitForMultipleObjects(1, &ready, FALSE, until - GetTickCount(), QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  CloseHandle(ready);
  if (t) CloseHandle(t);

  add("after_block", control(g_main, L"Edit", L"Za panelem", WS_BORDER, 220, 50, 150, 24, 104));
  add("password", control(g_main, L"Edit", L"tajne-heslo", WS_BORDER | ES_PASSWORD, 220, 10, 150, 24, 102));
  add("grow_once", CreateWindowExW(0, L"TGrowText", nullptr, WS_CHILD | WS_VISIBLE, 10, 90, 200, 24, g_main,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(105)), g_inst, &g_growOnce));
  add("grow_always", CreateWindowExW(0, L"TGrowText", nullptr, WS_CHILD | WS_VISIBLE, 220, 90, 200, 24, g_main,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(106)), g_inst, &g_growAlways));

  for (int len : {100000, 100001}) {
    std::wstring text(static_cast<size_t>(len), L'x');
    for (size_t i = 0; i < text.size(); i += 10) text[i] = L'0' + static_cast<wchar_t>((i / 10) % 10);
    HWND l = control(g_main, L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL, 10, len == 100000 ? 130 : 160, 200, 24,
                     len == 100000 ? 107 : 108);
    SendMessageW(l, EM_SETLIMITTEXT, 200000, 0);
    SetWindowTextW(l, text.c_str());
    add(len == 100000 ? "long100000" : "long100001", l);
  }

  HWND lb = control(g_main, L"ListBox", nullptr, WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 430, 10, 150, 100, 110);
  for (const wchar_t* s : {L"Položka 1", L"Položka 2", L"Položka 3", L"Položka 4", L"Položka 5"})
    SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  add("listbox", lb);

  HWND od = control(g_main, L"ListBox", nullptr, WS_BORDER | LBS_OWNERDRAWFIXED, 590, 10, 150, 100, 111);
  for (LPARAM v : {11, 22, 33}) SendMessageW(od, LB_ADDSTRING, 0, v);
  add("ownerlist", od);

  HWND cb = control(g_main, L"ComboBox", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL, 430, 120, 150, 200, 112);
  for (const wchar_t* s : {L"Praha", L"Brno", L"Ostrava"})
    SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(cb, CB_SETCURSEL, 1, 0);
  add("combo", cb);
  COMBOBOXINFO ci{};
  ci.cbSize = sizeof ci;
  if (GetComboBoxInfo(cb, &ci)) add("combolist", ci.hwndList);

  HWND sb = control(g_main, L"ScrollBar", nullptr, SBS_HORZ, 430, 160, 200, 18, 113);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  si.nMin = 0;
  si.nMax = 200;
  si.nPage = 20;
  si.nPos = 50;
  SetScrollInfo(sb, SB_CTL, &si, FALSE);
  add("scrollbar", sb);
  si.nMax = 100;
  si.nPage = 10;
  si.nPos = 30;
  SetScrollInfo(g_main, SB_VERT, &si, FALSE);

  // A group box around an edit, and a plain label over part of an edit.
  add("group", control(g_main, L"Button", L"Adresa", BS_GROUPBOX, 10, 200, 300, 100, 114));
  add("group_edit", control(g_main, L"Edit", L"Hlavní 1", WS_BORDER, 30, 230, 200, 24, 115));
  add("label_edit", control(g_main, L"Edit", L"Pod popiskem", WS_BORDER, 10, 320, 300, 40, 116));
  add("label", control(g_main, L"Static", L"Popis:", 0, 20, 330, 60, 16, 117));
  add("button", control(g_main, L"Button", L"Uložit", BS_PUSHBUTTON, 10, 380, 100, 30, 118));
}

constexpr UINT kMenuCopy = 301, kMenuDelete = 302;

// The grid of the MRP-K/S form: a right click opens its popup menu.
LRESULT CALLBACK gridProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_RBUTTONUP) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kMenuCopy, L"&Kopírovať riadok");
    AppendMenuW(menu, MF_STRING, kMenuDelete, L"&Zmazať doklad");
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    ClientToScreen(h, &pt);
    logLine("menu shown");
    UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, h, nullptr);
    DestroyMenu(menu);
    logLine(chosen == kMenuCopy ? "menu copy" : chosen == kMenuDelete ? "menu delete" : "menu closed");
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// The MRP-K/S form: it logs which of its buttons was pressed.
LRESULT CALLBACK mrpFormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logInput(h, msg, wp, lp);
  if (msg == WM_PRINT) {
    printWindow(h, reinterpret_cast<HDC>(wp), lp);
    return 0;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED && lp) {
    logLine(windowName(reinterpret_cast<HWND>(lp)) + " pressed");
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// The Delphi and DevExpress button classes are the system button under
// names of their own.
void registerButtonClass(const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(nullptr, L"Button", &wc)) return;
  wc.hInstance = g_inst;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void createMRPForm() {
  for (const wchar_t* cls : {L"TButton", L"TBitBtn", L"TAdvGlowButton", L"TcxButton"}) registerButtonClass(cls);
  HWND form = CreateWindowExW(0, L"TFormMRP", L"MRP-K/S - Doklady", WS_POPUP | WS_CAPTION | WS_VISIBLE, 300, 560, 640,
                              200, g_main, nullptr, g_inst, nullptr);
  add("mrp_form", form);
  struct Button {
    const char* name;
    const wchar_t* cls;
    const wchar_t* title;
    DWORD style;
  } buttons[] = {
      {"mrp_delete", L"TBitBtn", L"&Zmazať doklad", BS_PUSHBUTTON},
      {"mrp_send", L"TButton", L"Odoslať e-mailom", BS_DEFPUSHBUTTON},
      {"mrp_remove", L"TAdvGlowButton", L"Vymazať", BS_PUSHBUTTON},
      {"mrp_storno", L"TcxButton", L"Stornovať", BS_PUSHBUTTON},
      {"mrp_ok", L"Button", L"OK", BS_PUSHBUTTON},
  };
  int x = 10, id = 310;
  for (const auto& b : buttons) {
    add(b.name, control(form, b.cls, b.title, b.style | WS_TABSTOP, x, 10, 115, 28, id++));
    x += 122;
  }
  add("mrp_edit", control(form, L"Edit", L"", WS_BORDER | WS_TABSTOP, 10, 50, 200, 24, 320));
  add("mrp_grid", control(form, L"TAdvStringGrid", L"Doklady", WS_BORDER, 220, 50, 400, 100, 321));
}

// A dialog of the program (owned by the main window) with an edit, and the
// pattern window; both top-level, beside the main window.
void createOtherWindows() {
  HWND dlg = CreateWindowExW(0, L"#32770", L"Doklad", WS_POPUP | WS_CAPTION | WS_VISIBLE, 960, 60, 300, 160, g_main,
                             nullptr, g_inst, nullptr);
  SetWindowSubclass(dlg, loggingProc, 1, 0);
  add("dialog", dlg);
  add("dialog_edit", control(dlg, L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL, 10, 10, 260, 24, 201));
  add("pattern", CreateWindowExW(WS_EX_NOACTIVATE, L"TPattern", L"Vzor", WS_POPUP | WS_VISIBLE, 1000, 700, 200, 100,
                                 nullptr, nullptr, g_inst, nullptr));
}

}  // namespace

int runLoginImitation(HINSTANCE inst, const std::wstring& infoPath, const std::wstring& logPath,
                      const std::map<std::wstring, std::wstring>& args);
int runControlsImitation(HINSTANCE inst, const std::wstring& infoPath,
                         const std::map<std::wstring, std::wstring>& args);
HWND createAccessibleWindow(HINSTANCE inst, int nodes);  // accessible.cpp

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, LPWSTR, int) {
  g_inst = inst;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  // Started without arguments (as the chosen program by the agent itself),
  // it keeps its files in the temporary folder.
  wchar_t temp[MAX_PATH] = L"";
  GetTempPathW(MAX_PATH, temp);
  std::wstring infoPath = argc >= 3 ? argv[1] : std::wstring(temp) + L"imitation-info.txt";
  g_logPath = argc >= 3 ? argv[2] : std::wstring(temp) + L"imitation-log.txt";
  int tops = 0, many = 0, mrp = 0, acc = 0, accNodes = 0;
  std::string launcher = "0";
  std::map<std::wstring, std::wstring> pairs;
  for (int i = 3; i + 1 < argc; i += 2) pairs[argv[i]] = argv[i + 1];
  // A product's login dialog alone (login_dialogs.cpp).
  if (pairs.count(L"--login")) return runLoginImitation(inst, infoPath, g_logPath, pairs);
  // The common controls alone (controls.cpp).
  if (pairs.count(L"--controls")) return runControlsImitation(inst, infoPath, pairs);
  for (int i = 3; i + 1 < argc; i += 2) {
    std::wstring k = argv[i];
    if (k == L"--tops") tops = _wtoi(argv[i + 1]);
    else if (k == L"--many") many = _wtoi(argv[i + 1]);
    else if (k == L"--launcher") launcher = utf8(argv[i + 1]);
    else if (k == L"--mrp") mrp = _wtoi(argv[i + 1]);
    else if (k == L"--acc") acc = _wtoi(argv[i + 1]);
    else if (k == L"--acc-nodes") accNodes = _wtoi(argv[i + 1]);
  }
  InitializeCriticalSection(&g_logLock);
  g_unblock = CreateEventW(nullptr, TRUE, TRUE, nullptr);

  registerClass(L"TMainForm", mainProc);
  registerClass(L"TGrowText", growProc);
  registerClass(L"TBlockPanel", blockProc);
  registerClass(L"TExtraForm", DefWindowProcW);
  registerClass(L"TPattern", patternProc);
  registerClass(L"TFormMRP", mrpFormProc);
  registerClass(L"TAdvStringGrid", gridProc);

  g_main = CreateWindowExW(0, L"TMainForm", L"POHODA E1 - Imitace účetnictví s.r.o. (2026)",
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_VSCROLL, 40, 40, 900, 500, nullptr, nullptr, inst,
                           nullptr);
  if (!g_main) return 3;
  add("main", g_main);
  createControls();
  createOtherWindows();
  if (mrp) createMRPForm();
  if (acc || accNodes) add("acc", createAccessibleWindow(inst, accNodes));

  for (int i = 0; i < tops; ++i) {
    std::wstring title = L"Okno " + std::to_wstring(i + 1);
    CreateWindowExW(0, L"TExtraForm", title.c_str(), WS_OVERLAPPED | WS_VISIBLE, 100 + i % 50, 100 + i % 40, 200,
                    100, nullptr, nullptr, inst, nullptr);
  }
  if (many > 0) {
    HWND m = CreateWindowExW(0, L"TExtraForm", L"Mnoho prvků", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 800, 600,
                             nullptr, nullptr, inst, nullptr);
    for (int i = 0; i < many; ++i) {
      std::wstring text = L"Prvek " + std::to_wstring(i + 1);
      CreateWindowExW(0, L"Static", text.c_str(), WS_CHILD | WS_VISIBLE, (i % 10) * 80, (i / 10) * 12, 78, 12, m,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + i)), inst, nullptr);
    }
    add("many", m);
  }

  g_info.emplace_back("pid", std::to_string(GetCurrentProcessId()));
  g_info.emplace_back("launcher", launcher);
  std::string all;
  for (auto& [k, v] : g_info) all += k + "=" + v + "\n";
  std::wstring tmp = infoPath + L".tmp";
  if (FILE* f = _wfopen(tmp.c_str(), L"wb")) {
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    MoveFileExW(tmp.c_str(), infoPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  logLine("started");

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
