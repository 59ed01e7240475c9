// Dialogs from templates, the dialog manager (keys, default button, focus), message boxes
// and the help viewer.
#include "user_internal.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tw/twpath.h>

// Turns dialog templates into windows full of controls and supplies the behaviour those windows
// share. Sizes in templates are in dialog units, which are scaled by the font's base units, then
// the controls are created and WM_INITDIALOG goes out. Modal calls run their own message loop:
// IsDialogMessageA turns Enter, Escape and Tab into commands or focus moves, DefDlgProcA passes
// messages to the dialog procedure, and EndDialog sets the flag that stops the loop. Message boxes
// build a template in memory and take the same modal path. Window state is guarded by S().m, which
// is released before messages are sent, because handlers call back into functions that lock it.
extern char** environ;

namespace twu {

// Scales the 8 point metrics linearly and rounds to nearest. Tahoma at 10 points gives (6 * 10 +
// 4) / 8 = 8 wide and (13 * 10 + 4) / 8 = 16 high. A missing face or a size of zero or less gives
// 8 by 16.
void FontBaseUnits(const char* face, int points, int* bx, int* by) {
  // Average character width and line height in pixels at 96 dots per inch.
  struct Metric {
    const char* face;
    int x, y;  // at 8 points
  } table[] = {{"MS Sans Serif", 6, 13}, {"MS Shell Dlg", 6, 13}, {"MS Shell Dlg 2", 6, 13},
               {"Tahoma", 6, 13},        {"Arial", 6, 13},        {"Microsoft Sans Serif", 6, 13},
               {"Segoe UI", 7, 15},      {"Courier New", 7, 13},  {"Courier", 8, 13}};
  if (!face || !*face || points <= 0) {
    *bx = 8;
    *by = 16;
    return;
  }
  // A face that is not in the table keeps these values, so an unknown font still gives a usable
  // scale.
  int x = 6, y = 13;
  for (auto& m : table)
    if (EqualNoCase(face, m.face)) {
      x = m.x;
      y = m.y;
    }
  points = std::min(points, 72);
  *bx = std::max(1, (x * points + 4) / 8);
  *by = std::max(1, (y * points + 4) / 8);
}

namespace {

// a * b / c rounded to nearest, as the dialog manager scales units.
int ScaleRound(int a, int b, int c) {
  // The product is formed in 64 bits because two ints can overflow 32.
  long long p = (long long)a * b;
  long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  return (int)q;
}

// Holds the caller's pointer and not a copy, so a registered template must stay alive and in place
// for as long as it can be looked up.
struct TemplateEntry {
  HINSTANCE inst;
  LPCDLGTEMPLATEA tmpl;
};
std::mutex g_tmplMutex;
std::vector<TemplateEntry> g_templates;

std::mutex g_captionMutex;
std::string g_defaultCaption = "Error";

bool HasClass(HWND h, const char* cls) {
  char buf[64];
  return GetClassNameA(h, buf, sizeof buf) && EqualNoCase(buf, cls);
}

bool IsPushButton(HWND h) {
  if (!HasClass(h, "Button")) return false;
  DWORD t = (DWORD)GetWindowLongPtrA(h, GWL_STYLE) & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

LONG_PTR DlgSlot(HWND h, int index) { return GetWindowLongPtrA(h, index); }

// Returns a copy taken under the lock, so callers can walk it while calling window functions that
// lock again or change the child list. An unknown window gives an empty list.
std::vector<HWND> Children(HWND h) {
  auto w = FindWindowObj(h);
  if (!w) return {};
  std::lock_guard<std::mutex> lk(S().m);
  return w->children;
}

// Looks at the control's own style bits: it must be a tab stop, visible and not disabled.
bool TabStop(HWND c) {
  DWORD s = (DWORD)GetWindowLongPtrA(c, GWL_STYLE);
  return (s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

HWND FirstTabStop(HWND dlg) {
  for (HWND c : Children(dlg))
    if (TabStop(c)) return c;
  return nullptr;
}

void FocusControl(HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  // DLGC_HASSETSEL marks edit-like controls. The range 0 to -1 selects the whole text, so that
  // typing replaces it.
  if (SendMessageA(ctl, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(ctl, EM_SETSEL, 0, -1);
}

// A disabled button beeps and sends nothing. A null btn still sends the command, which is how
// Escape reaches a dialog that has no Cancel button.
void PressButton(HWND dlg, int id, HWND btn) {
  if (btn && !IsWindowEnabled(btn)) {
    MessageBeep(0);
    return;
  }
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM((WORD)id, BN_CLICKED), (LPARAM)btn);
}

// A focused push button wins over the default one. Otherwise the dialog is asked for its default
// id, and IDOK is used when it reports none.
void EnterKey(HWND dlg) {
  HWND focus = GetFocus();
  if (focus && IsChild(dlg, focus) && IsPushButton(focus)) {
    PressButton(dlg, GetDlgCtrlID(focus), focus);
    return;
  }
  LRESULT def = SendMessageA(dlg, DM_GETDEFID, 0, 0);
  int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
  PressButton(dlg, id, GetDlgItem(dlg, id));
}

// For these messages the dialog procedure's return value is itself the answer. For the others it
// only says whether the message was handled, and the answer is in DWLP_MSGRESULT.
bool ReturnsValueDirectly(UINT m) {
  return m == WM_INITDIALOG || (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) ||
         m == 0x0039 /* WM_COMPAREITEM */ || m == 0x002E /* WM_VKEYTOITEM */ ||
         m == 0x002F /* WM_CHARTOITEM */ || m == 0x0037 /* WM_QUERYDRAGICON */;
}

// Accepts an integer packed into the pointer or a string such as "#101", which gives 101. Other
// names give -1, which the lookup treats as not found.
int TemplateNameId(LPCSTR name) {
  if (!name) return -1;
  if (IS_INTRESOURCE(name)) return (int)(uintptr_t)name;
  if (name[0] == '#') return atoi(name + 1);
  return -1;
}

}  // namespace

}  // namespace twu

using namespace twu;

extern "C" {

BOOL WINAPI TwRegisterDialogTemplate(HINSTANCE hInstance, LPCDLGTEMPLATEA t) {
  if (!t) return FALSE;
  std::lock_guard<std::mutex> lk(g_tmplMutex);
  // Registering the same instance and id again replaces the entry in place, so a pair never occurs
  // twice.
  for (auto& e : g_templates)
    if (e.inst == hInstance && e.tmpl->id == t->id) {
      e.tmpl = t;
      return TRUE;
    }
  g_templates.push_back({hInstance, t});
  return TRUE;
}

// Prefers an exact instance match, then an entry where either side's instance is null, and finally
// an entry with the id from another instance. Searching backwards makes the latest added entry win
// within each step.
LPCDLGTEMPLATEA WINAPI TwFindDialogTemplate(HINSTANCE hInstance, LPCSTR name) {
  int id = TemplateNameId(name);
  if (id < 0) return nullptr;
  std::lock_guard<std::mutex> lk(g_tmplMutex);
  LPCDLGTEMPLATEA any = nullptr;
  for (auto it = g_templates.rbegin(); it != g_templates.rend(); ++it) {
    if (it->tmpl->id != id) continue;
    if (it->inst == hInstance) return it->tmpl;
    // Remembered but not returned yet, since an exact match may still follow further on in the
    // search.
    if (!any && (!it->inst || !hInstance)) any = it->tmpl;
  }
  if (!any)
    for (auto it = g_templates.rbegin(); it != g_templates.rend(); ++it)
      if (it->tmpl->id == id) return it->tmpl;
  return any;
}

// Fixed values, the same as FontBaseUnits gives without a face. A dialog's own units are in baseX
// and baseY, and MapDialogRect uses those.
LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

// Horizontal units are quarters of baseX and vertical ones eighths of baseY. With a base of 6 by
// 13, a right edge of 50 becomes 75 and a bottom edge of 14 becomes 182 / 8 = 22.75, rounded to
// 23.
BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT r) {
  auto w = FindWindowObj(hDlg);
  if (!w || !w->isDialog || !r) return FALSE;
  r->left = ScaleRound(r->left, w->baseX, 4);
  r->right = ScaleRound(r->right, w->baseX, 4);
  r->top = ScaleRound(r->top, w->baseY, 8);
  r->bottom = ScaleRound(r->bottom, w->baseY, 8);
  return TRUE;
}

// Creates the dialog hidden, then its controls in template order, then sends WM_INITDIALOG, and
// only then sets the focus and shows it. Child order follows from this and decides the tab order.
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA t, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (!t || t->itemCount < 0 || (t->itemCount > 0 && !t->items)) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int bx, by;
  FontBaseUnits(t->fontName, t->pointSize, &bx, &by);
  auto px = [&](int v) { return ScaleRound(v, bx, 4); };
  auto py = [&](int v) { return ScaleRound(v, by, 8); };
  // Visibility is held back so the user does not see a half-built dialog. The original bit is
  // checked again at the end.
  DWORD style = t->style & ~WS_VISIBLE;
  RECT r{0, 0, px(t->cx), py(t->cy)};
  // The template gives the client size. This grows it by the frame and caption that the style asks
  // for.
  AdjustWindowRectEx(&r, style, FALSE, t->exStyle);
  int width = r.right - r.left, height = r.bottom - r.top;
  int x = px(t->x), y = py(t->y);
  if (style & DS_CENTER) {
    int sw, sh;
    ScreenSize(&sw, &sh);
    x = (sw - width) / 2;
    y = (sh - height) / 2;
  } else if (hWndParent && !(style & DS_ABSALIGN) && !(style & WS_CHILD)) {
    // A popup's template position is relative to its owner's client area, while CreateWindowExA
    // wants screen coordinates for it.
    POINT o{0, 0};
    ClientToScreen(hWndParent, &o);
    x += o.x;
    y += o.y;
  }
  if (style & WS_CHILD) {
    // A child dialog's position is in its parent's client area.
  }
  HWND dlg = CreateWindowExA(t->exStyle, t->className ? t->className : "#32770", t->caption ? t->caption : "",
                             style, x, y, width, height, hWndParent, nullptr, hInstance, nullptr);
  if (!dlg) return nullptr;
  auto w = FindWindowObj(dlg);
  {
    std::lock_guard<std::mutex> lk(S().m);
    w->isDialog = true;
    w->baseX = bx;
    w->baseY = by;
    // The DWLP_ slots live in the extra bytes, so the room has to exist before the dialog
    // procedure is stored below.
    if (w->extra.size() < DLGWINDOWEXTRA) w->extra.resize(DLGWINDOWEXTRA, 0);
  }
  // Set after the window exists, so messages sent while it is being created come before this
  // procedure is in place.
  SetWindowLongPtrA(dlg, DWLP_DLGPROC, (LONG_PTR)lpDialogFunc);
  for (int i = 0; i < t->itemCount; ++i) {
    const TwDialogItem& it = t->items[i];
    HWND c = CreateWindowExA(it.exStyle | WS_EX_NOPARENTNOTIFY, it.kind ? it.kind : "Static",
                             it.text ? it.text : "", it.style | WS_CHILD | WS_VISIBLE, px(it.x), py(it.y),
                             px(it.cx), py(it.cy), dlg, (HMENU)(INT_PTR)it.id, hInstance, nullptr);
    // One failed control cancels the whole dialog, unless DS_NOFAILCREATE allows it to go on
    // without that control.
    if (!c && !(t->style & DS_NOFAILCREATE)) {
      DestroyWindow(dlg);
      return nullptr;
    }
    if (c && IsPushButton(c) && ((it.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)) {
      std::lock_guard<std::mutex> lk(S().m);
      // The first default push button in the template wins. Later ones leave the id alone.
      if (!w->defId) w->defId = it.id;
    }
  }
  HWND first = FirstTabStop(dlg);
  LRESULT focus = SendMessageA(dlg, WM_INITDIALOG, (WPARAM)first, dwInitParam);
  // The handler for WM_INITDIALOG may have destroyed the dialog, so the handle is checked before
  // it is used again.
  if (!IsWindow(dlg)) return nullptr;
  // A nonzero result asks for the default focus. A procedure that returns FALSE has chosen the
  // focus itself, and it stays where it was put.
  if (focus) FocusControl(first ? first : nullptr);
  // EndDialog may have been called during WM_INITDIALOG, and such a dialog must not flash up.
  if ((t->style & WS_VISIBLE) && !w->dialogEnded) ShowWindow(dlg, SW_SHOW);
  return dlg;
}

HWND WINAPI CreateDialogParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  LPCDLGTEMPLATEA t = TwFindDialogTemplate(hInstance, lpTemplateName);
  if (!t) {
    SetErr(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogIndirectParamA(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

// Returns the value given to EndDialog, -1 if the dialog could not be created, or 0 if it was
// destroyed without EndDialog or the loop met WM_QUIT.
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE hInstance, LPCDLGTEMPLATEA t, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  // The owner is a top-level window; a child passed in stands for its top-level parent.
  HWND owner = hWndParent;
  while (owner && (GetWindowLongPtrA(owner, GWL_STYLE) & WS_CHILD)) owner = GetParent(owner);
  HWND dlg = CreateDialogIndirectParamA(hInstance, t, owner, lpDialogFunc, dwInitParam);
  if (!dlg) return -1;
  auto w = FindWindowObj(dlg);
  // Records whether this call disabled the owner. An owner that was already disabled, for instance
  // by an outer modal dialog, is left disabled afterwards.
  bool reenable = false;
  if (owner && FindWindowObj(owner) && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    reenable = true;
  }
  if (!w->dialogEnded) ShowWindow(dlg, SW_SHOW);
  INT_PTR result = 0;
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(S().m);
      // Checked before waiting for a message, so a dialog that ended during WM_INITDIALOG returns
      // its result without entering GetMessageA.
      if (w->dialogEnded) {
        result = w->dialogResult;
        break;
      }
    }
    if (!IsWindow(dlg)) break;
    MSG msg;
    MarkInputIdle();
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = (int)msg.wParam;
      break;
    }
    if (!IsDialogMessageA(dlg, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // The owner is enabled before the dialog is destroyed. A disabled owner could not take the
  // activation, and another window might come to the front.
  if (reenable) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (owner && IsWindow(owner) && FindWindowObj(owner)) SetActiveWindow(owner);
  if (quit) PostQuitMessage(quitCode);  // for the caller's own loop
  return quit ? 0 : result;
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  LPCDLGTEMPLATEA t = TwFindDialogTemplate(hInstance, lpTemplateName);
  if (!t) {
    SetErr(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return DialogBoxIndirectParamA(hInstance, t, hWndParent, lpDialogFunc, dwInitParam);
}

// Does not destroy the window. It stores the result and sets the flag; the modal loop sees the
// flag and destroys the dialog, while the creator of a modeless dialog has to do that itself.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  auto w = FindWindowObj(hDlg);
  if (!w) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(S().m);
    w->dialogEnded = true;
    w->dialogResult = nResult;
  }
  // Hidden directly only when called on the window's own thread.
  if (w->tid == CurrentTid()) ShowWindow(hDlg, SW_HIDE);
  // Wakes a modal loop that waits for messages.
  PostMessageA(hDlg, WM_NULL, 0, 0);
  return TRUE;
}

// Lets code that runs its own message loop ask whether the dialog has ended. FALSE means not yet,
// or an unknown window, and leaves *result untouched.
BOOL WINAPI TwGetDialogResult(HWND hDlg, INT_PTR* result) {
  auto w = FindWindowObj(hDlg);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> lk(S().m);
  if (!w->dialogEnded) return FALSE;
  if (result) *result = w->dialogResult;
  return TRUE;
}

// The dialog procedure goes first. A nonzero return ends the handling; zero falls through to the
// defaults below, and what they do not cover goes to DefWindowProcA.
LRESULT WINAPI DefDlgProcA(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowObj(hDlg);
  if (!w) return 0;
  DLGPROC proc = w->extra.size() >= DLGWINDOWEXTRA ? (DLGPROC)DlgSlot(hDlg, DWLP_DLGPROC) : nullptr;
  if (proc) {
    // Cleared before each call so that a result left by an earlier message is not returned for
    // this one.
    SetWindowLongPtrA(hDlg, DWLP_MSGRESULT, 0);
    INT_PTR r = proc(hDlg, Msg, wParam, lParam);
    if (r) {
      if (ReturnsValueDirectly(Msg)) return r;
      // The procedure may have destroyed the window, and then its slot can no longer be read.
      return IsWindow(hDlg) ? DlgSlot(hDlg, DWLP_MSGRESULT) : 0;
    }
  }
  if (!IsWindow(hDlg)) return 0;
  switch (Msg) {
    case WM_INITDIALOG: return proc ? 0 : TRUE;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hDlg, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(0);
        return 0;
      }
      // Posted and not sent, so closing is handled as a Cancel command after the present message
      // has finished. With no Cancel button the command still goes out, with a null control
      // handle.
      PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)cancel);
      return 0;
    }
    case DM_GETDEFID: {
      int id;
      {
        std::lock_guard<std::mutex> lk(S().m);
        id = w->defId;
      }
      if (id) return MAKELONG(id, DC_HASDEFID);
      // With no id recorded, the first child that has the default button style is used.
      for (HWND c : Children(hDlg))
        if (HasClass(c, "Button") &&
            ((DWORD)GetWindowLongPtrA(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELONG(GetDlgCtrlID(c), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID: {
      int old;
      {
        std::lock_guard<std::mutex> lk(S().m);
        old = w->defId;
        w->defId = (int)wParam;
      }
      // The styles change after the lock is released, because BM_SETSTYLE runs the buttons' own
      // code. The old button loses its default look before the new one gains it.
      if (HWND ob = old ? GetDlgItem(hDlg, old) : nullptr; ob && IsPushButton(ob))
        SendMessageA(ob, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (HWND nb = GetDlgItem(hDlg, (int)wParam); nb && IsPushButton(nb))
        SendMessageA(nb, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      HWND target;
      // A nonzero low word of lParam means wParam is the control's handle. Otherwise wParam is a
      // direction, where nonzero means previous.
      if (LOWORD(lParam))
        target = (HWND)wParam;
      else
        target = GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
      FocusControl(target);
      return 0;
    }
    case WM_SETFOCUS: {
      HWND last;
      {
        std::lock_guard<std::mutex> lk(S().m);
        last = w->lastFocus;
      }
      // The remembered control may be gone or may have moved to another parent, so the first tab
      // stop stands in for it.
      if (!last || !IsChild(hDlg, last)) last = FirstTabStop(hDlg);
      if (last) SetFocus(last);
      return 0;
    }
  }
  return DefWindowProcA(hDlg, Msg, wParam, lParam);
}

// TRUE means the message has been dealt with, including dispatch, so the caller must not dispatch
// it again. FALSE means it belongs to another window.
BOOL WINAPI IsDialogMessageA(HWND hDlg, LPMSG msg) {
  if (!hDlg || !msg || !msg->hwnd) return FALSE;
  if (msg->hwnd != hDlg && !IsChild(hDlg, msg->hwnd)) return FALSE;
  bool key = msg->message == WM_KEYDOWN || msg->message == WM_CHAR;
  if (key) {
    // The focused control is shown the message and can claim keys, as a multi-line edit does with
    // Enter. The dialog window itself is not asked.
    LRESULT code = msg->hwnd != hDlg ? SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg) : 0;
    WPARAM k = msg->wParam;
    bool enter = (msg->message == WM_KEYDOWN && k == VK_RETURN) || (msg->message == WM_CHAR && k == '\r');
    bool escape = (msg->message == WM_KEYDOWN && k == VK_ESCAPE) || (msg->message == WM_CHAR && k == 0x1b);
    bool tab = (msg->message == WM_KEYDOWN && k == VK_TAB) || (msg->message == WM_CHAR && k == '\t');
    if (!(code & DLGC_WANTALLKEYS)) {
      if (enter) {
        // Acts on the key press and merely swallows the matching WM_CHAR, so one press does not
        // count twice.
        if (msg->message == WM_KEYDOWN) EnterKey(hDlg);
        return TRUE;
      }
      if (escape) {
        if (msg->message == WM_KEYDOWN) PressButton(hDlg, IDCANCEL, GetDlgItem(hDlg, IDCANCEL));
        return TRUE;
      }
      if (tab && !(code & DLGC_WANTTAB)) {
        if (msg->message == WM_KEYDOWN)
          FocusControl(GetNextDlgTabItem(hDlg, GetFocus(), GetKeyState(VK_SHIFT) < 0));
        return TRUE;
      }
    }
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
  return TRUE;
}

// Searches direct children only and returns the first match, so with duplicate ids the earlier
// child wins. It takes S().m itself, so callers must not hold that lock.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  auto w = FindWindowObj(hDlg);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lk(S().m);
  for (HWND c : w->children) {
    auto it = S().windows.find(c);
    if (it != S().windows.end() && (int)it->second->id == nIDDlgItem) return c;
  }
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) { return (int)GetWindowLongPtrA(hWnd, GWLP_ID); }

BOOL WINAPI SetDlgItemTextA(HWND hDlg, int id, LPCSTR s) {
  HWND c = GetDlgItem(hDlg, id);
  return c ? SetWindowTextA(c, s) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND hDlg, int id, LPSTR s, int cchMax) {
  HWND c = GetDlgItem(hDlg, id);
  if (!c) {
    // A missing control leaves the caller with an empty string and not with old buffer contents.
    if (s && cchMax > 0) s[0] = 0;
    return 0;
  }
  return (UINT)GetWindowTextA(c, s, cchMax);
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int id, UINT v, BOOL bSigned) {
  // The same bits read both ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
  // unsigned.
  std::string s = bSigned ? std::to_string((int)v) : std::to_string(v);
  return SetDlgItemTextA(hDlg, id, s.c_str());
}

// Spaces around the number are allowed, but other trailing text is not: "12a" returns 0 with *ok
// FALSE. Since 0 is also a valid value, only *ok tells the two apart.
UINT WINAPI GetDlgItemInt(HWND hDlg, int id, BOOL* ok, BOOL bSigned) {
  char buf[64];
  if (ok) *ok = FALSE;
  if (!GetDlgItemTextA(hDlg, id, buf, sizeof buf)) return 0;
  const char* p = buf;
  while (*p == ' ') ++p;
  bool neg = false;
  if (bSigned && *p == '-') {
    neg = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (unsigned)(*p - '0');
    // Stopping as soon as the value passes 32 bits also keeps the 64-bit total from overflowing on
    // a long row of digits.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (*p == ' ') ++p;
  if (*p) return 0;
  // The negative range reaches one further: "-2147483648" is accepted, while "2147483648" is
  // refused when signed.
  if (bSigned && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (ok) *ok = TRUE;
  return neg ? (UINT)(-(long long)v) : (UINT)v;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int id, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(hDlg, id);
  return c ? SendMessageA(c, Msg, wParam, lParam) : 0;
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int id, UINT uCheck) {
  HWND c = GetDlgItem(hDlg, id);
  if (!c) return FALSE;
  SendMessageA(c, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int id) {
  HWND c = GetDlgItem(hDlg, id);
  return c ? (UINT)SendMessageA(c, BM_GETCHECK, 0, 0) : 0;
}

// Walks the children in a ring from the one after hCtl. With A, B and C, going on from C starts at
// index 3 % 3 = 0, which is A. hCtl itself is tried last, and an unknown or null hCtl starts at
// the beginning.
HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  auto ch = Children(hDlg);
  if (ch.empty()) return nullptr;
  // Reversing the copy lets one forward search serve both directions.
  if (bPrevious) std::reverse(ch.begin(), ch.end());
  auto pos = std::find(ch.begin(), ch.end(), hCtl);
  size_t start = pos == ch.end() ? 0 : (size_t)(pos - ch.begin()) + 1;
  for (size_t k = 0; k < ch.size(); ++k) {
    HWND c = ch[(start + k) % ch.size()];
    if (TabStop(c)) return c;
  }
  return hCtl;
}

HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  // Within the group (from a WS_GROUP item to the next), the next enabled visible item.
  auto ch = Children(hDlg);
  auto pos = std::find(ch.begin(), ch.end(), hCtl);
  if (pos == ch.end()) return nullptr;
  size_t i = (size_t)(pos - ch.begin());
  size_t first = i;
  while (first > 0 && !(GetWindowLongPtrA(ch[first], GWL_STYLE) & WS_GROUP)) --first;
  size_t last = i + 1;
  while (last < ch.size() && !(GetWindowLongPtrA(ch[last], GWL_STYLE) & WS_GROUP)) ++last;
  size_t n = last - first;
  for (size_t k = 1; k <= n; ++k) {
    // Wraps inside the group. For a group at indexes 2 to 4, going back from 2 gives 2 + (0 + 3 -
    // 1) % 3 = 4. Adding n keeps the remainder from going negative.
    size_t j = bPrevious ? first + (i - first + n - k) % n : first + (i - first + k) % n;
    DWORD s = (DWORD)GetWindowLongPtrA(ch[j], GWL_STYLE);
    if ((s & WS_VISIBLE) && !(s & WS_DISABLED)) return ch[j];
  }
  return hCtl;
}

// ---- message boxes -----------------------------------------------------------------------

void WINAPI TwSetMessageBoxDefaultCaption(LPCSTR caption) {
  std::lock_guard<std::mutex> lk(g_captionMutex);
  g_defaultCaption = caption ? caption : "Error";
}

namespace {

// Lives on the stack of MessageBoxA and is reached through DWLP_USER. That holds because the modal
// call returns before the state goes away.
struct MsgBoxState {
  std::vector<int> ids;
  int defIndex = 0;
  bool hasCancel = false;
  bool okOnly = false;
};

INT_PTR CALLBACK MsgBoxProc(HWND h, UINT m, WPARAM wParam, LPARAM lParam) {
  auto* st = (MsgBoxState*)GetWindowLongPtrA(h, DWLP_USER);
  switch (m) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(h, DWLP_USER, lParam);
      st = (MsgBoxState*)lParam;
      if (HWND b = GetDlgItem(h, st->ids[(size_t)st->defIndex])) SetFocus(b);
      if (!st->hasCancel && !st->okOnly) {
        // No way to cancel: the close box does nothing.
      }
      // FALSE keeps the focus on the button chosen above. TRUE would move it to the first tab
      // stop.
      return FALSE;
    }
    case WM_COMMAND: {
      // Before WM_INITDIALOG has stored the pointer there is no state to read.
      if (!st) return FALSE;
      int id = LOWORD(wParam);
      // Escape and the close box arrive as IDCANCEL. A box with only OK then answers IDOK, and one
      // such as Yes/No swallows the command and stays open.
      if (id == IDCANCEL && !st->hasCancel) {
        if (st->okOnly) EndDialog(h, IDOK);
        return TRUE;
      }
      // Help keeps the box open, as it is not an answer.
      if (id == IDHELP) return TRUE;
      if (std::find(st->ids.begin(), st->ids.end(), id) != st->ids.end()) EndDialog(h, id);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  struct Btn {
    int id;
    const char* text;
  };
  std::vector<Btn> btns;
  switch (uType & MB_TYPEMASK) {
    case MB_OK: btns = {{IDOK, "OK"}}; break;
    case MB_OKCANCEL: btns = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: btns = {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}; break;
    case MB_YESNOCANCEL: btns = {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: btns = {{IDYES, "&Yes"}, {IDNO, "&No"}}; break;
    case MB_RETRYCANCEL: btns = {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}; break;
    default: SetErr(ERROR_INVALID_PARAMETER); return 0;
  }
  MsgBoxState st;
  for (auto& b : btns) {
    st.ids.push_back(b.id);
    if (b.id == IDCANCEL) st.hasCancel = true;
  }
  st.okOnly = (uType & MB_TYPEMASK) == MB_OK;
  // Help is added to the buttons shown but not to st.ids, so it is neither an answer nor the
  // default.
  if (uType & MB_HELP) btns.push_back({IDHELP, "Help"});
  // The default button bits give a zero-based index, limited to the last answer: asking for the
  // third button in a Yes/No box picks index 1, No.
  st.defIndex = std::min<int>((int)((uType & MB_DEFMASK) >> 8), (int)st.ids.size() - 1);

  std::string text = lpText ? lpText : "";
  std::string caption;
  if (lpCaption)
    caption = lpCaption;
  else {
    std::lock_guard<std::mutex> lk(g_captionMutex);
    caption = g_defaultCaption;
  }
  // Size the text: about 4 dialog units a character, 8 a line.
  int lines = 1, longest = 0, cur = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      longest = std::max(longest, cur);
      cur = 0;
    } else if (c != '\r') {
      ++cur;
    }
  }
  longest = std::max(longest, cur);
  int textW = std::clamp(longest * 4, 40, 320);
  // Adds lines for wrapping, based on the longest line alone. At 100 characters the width is 400
  // units, held to 320, and 400 / 320 adds one line.
  lines += (longest * 4) / 320;
  int textH = std::min(lines, 60) * 8;
  bool icon = (uType & MB_ICONMASK) != 0;
  int textX = icon ? 40 : 10;
  int nb = (int)btns.size();
  // Buttons are 50 units wide with gaps of 6, hence the step of 56 below. Three buttons need 3 *
  // 50 + 2 * 6 = 162.
  int buttonsW = nb * 50 + (nb - 1) * 6;
  // The wider of text and button row decides. "Hello" with OK gives max(10 + 40 + 10, 50 + 20) =
  // 70, so the button starts at (70 - 50) / 2 = 10.
  int cx = std::max(textX + textW + 10, buttonsW + 20);
  int textBottom = std::max(10 + textH, icon ? 32 : 0);
  int by = textBottom + 10;
  int cy = by + 14 + 7;

  std::vector<TwDialogItem> items;
  const char* iconName = nullptr;
  switch (uType & MB_ICONMASK) {
    case MB_ICONHAND: iconName = IDI_HAND; break;
    case MB_ICONQUESTION: iconName = IDI_QUESTION; break;
    case MB_ICONEXCLAMATION: iconName = IDI_EXCLAMATION; break;
    case MB_ICONASTERISK: iconName = IDI_ASTERISK; break;
  }
  if (icon && iconName) items.push_back({"Static", iconName, TW_MB_ICON_ID, 10, 10, 21, 20, SS_ICON, 0});
  items.push_back({"Static", text.c_str(), TW_MB_TEXT_ID, (short)textX, 10, (short)textW, (short)textH,
                   SS_LEFT | SS_NOPREFIX | WS_GROUP, 0});
  int bx = (cx - buttonsW) / 2;
  for (int i = 0; i < nb; ++i) {
    DWORD s = WS_TABSTOP | (i == st.defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (i == 0) s |= WS_GROUP;
    items.push_back(
        {"Button", btns[(size_t)i].text, btns[(size_t)i].id, (short)(bx + i * 56), (short)by, 50, 14, s, 0});
  }
  TwDialogTemplate t{};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  t.cx = (short)cx;
  t.cy = (short)cy;
  t.caption = caption.c_str();
  t.fontName = "MS Sans Serif";
  t.pointSize = 8;
  // Taken after the last push_back, since growing the vector would move the items. The strings
  // they point to are locals that outlive the modal call.
  t.items = items.data();
  t.itemCount = (int)items.size();
  // Centred on the screen.
  t.style |= DS_CENTER;
  INT_PTR r = DialogBoxIndirectParamA(nullptr, &t, hWnd, MsgBoxProc, (LPARAM)&st);
  // A failed creation comes back as -1 and is reported to the caller as 0.
  return r < 0 ? 0 : (int)r;
}

// ---- help ----------------------------------------------------------------------------------

}  // extern "C"
// A weak symbol has a null address when nothing defines it, so WinHelpA tests it before calling.
// It is declared between the extern "C" blocks to keep its C++ linkage.
std::string TwHostPath(const char* windowsPath) __attribute__((weak));
extern "C" {

BOOL WINAPI WinHelpA(HWND, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
  const char* viewer = getenv("TIDEWELL_HELP_VIEWER");
  if (!viewer || !*viewer) return FALSE;
  // Nothing is started for a quit request, and viewers that are already running are left alone.
  if (uCommand == HELP_QUIT) return TRUE;
  if (!lpszHelp) {
    SetErr(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string file = lpszHelp;
  // The viewer is a host program: it gets the help file's host path.
  if (TwHostPath) {
    std::string host = TwHostPath(lpszHelp);
    if (!host.empty()) file = host;
  }
  std::string context = std::to_string((unsigned long long)dwData);
  std::vector<const char*> argv = {viewer, file.c_str()};
  // The number is passed on for HELP_CONTEXT only. Other commands open the file without it.
  if (uCommand == HELP_CONTEXT) argv.push_back(context.c_str());
  argv.push_back(nullptr);
  // Started without a shell; a thread of ours reaps it.
  pid_t pid;
  // Looks the viewer up in PATH and returns an error number directly, with zero for success.
  if (posix_spawnp(&pid, viewer, nullptr, nullptr, (char* const*)argv.data(), environ) != 0) {
    SetErr(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Waiting in a detached thread keeps the caller from blocking and the finished viewer from
  // staying behind as a zombie. The pid is captured by value because this function returns first,
  // and the wait is repeated when a signal interrupts it.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return TRUE;
}

}  // extern "C"
