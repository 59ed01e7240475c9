// Window classes, windows and their properties, geometry, focus and the default procedure.
#include "user_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace twu {

// Folds only the letters A to Z, so the result does not depend on the locale and other bytes pass
// unchanged: "ListBox" gives "listbox", "#32770" stays as it is. The keys of S().classes are made
// with this, so a lookup by name has to fold its key the same way.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return r;
}

// Folds like Lower but without building strings. The loop ends at the first difference or at a
// terminator both strings share; a shorter string differs at its own terminator, so "Edit" does
// not match "EditBox". Both pointers must be non-null.
bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

void ScreenSize(int* w, int* h) {
  // An unset variable, text that atoi reads as 0, and a value outside 1 to 16384 all give the
  // default: "1920" is taken, while "0" and "20000" are not.
  auto get = [](const char* name, int def) {
    const char* v = getenv(name);
    int n = v ? atoi(v) : 0;
    return n >= 1 && n <= 16384 ? n : def;
  };
  *w = get("TIDEWELL_DISPLAY_WIDTH", 1024);
  *h = get("TIDEWELL_DISPLAY_HEIGHT", 768);
}

// Takes S().m, which is not recursive, so a caller must not hold it already. The returned pointer
// keeps the Window object alive even after the window has left the map, so finding an object once
// does not prove that the window still exists after messages have run. Fields that other threads
// may change need the lock again.
std::shared_ptr<Window> FindWindowObj(HWND h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(h);
  return it == S().windows.end() ? nullptr : it->second;
}

namespace {
struct MessageSource {
  DWORD pid = 0;  // 0: this process
  bool sent = false;
};
// Two slots are needed because naming a source and handling the message are separate steps:
// SetNextMessageSource fills this one, and CallProc moves it into t_currentSource for as long as
// the procedure runs.
thread_local MessageSource t_nextSource;     // for the next CallProc only
thread_local MessageSource t_currentSource;  // of the message being handled
}  // namespace

void SetNextMessageSource(DWORD senderPid, bool sent) { t_nextSource = MessageSource{senderPid, sent}; }

LRESULT CallProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  MessageSource source = t_nextSource;
  // Taken and cleared before the window is looked up, so a call that ends early for an unknown
  // window cannot leave its source behind for the next, unrelated message.
  t_nextSource = MessageSource{};
  WNDPROC proc = nullptr;
  {
    // Only the procedure's address is read under the lock. The call itself comes after the lock is
    // released, because window procedures call back into functions that take S().m and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lk(S().m);
    auto it = S().windows.find(h);
    if (it != S().windows.end()) proc = it->second->proc;
  }
  if (!proc) return 0;
  // Restored however the procedure returns: a nested message has a source of its own.
  struct Restore {
    // Holds the source of the outer message. When a procedure sends another message to this
    // thread, the inner CallProc overwrites t_currentSource and this destructor puts the outer
    // value back.
    MessageSource saved;
    ~Restore() { t_currentSource = saved; }
  } restore{t_currentSource};
  t_currentSource = source;
  return proc(h, msg, wParam, lParam);
}

namespace {

LRESULT CALLBACK DialogClassProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefDlgProcA(h, m, w, l); }

// The caller holds S().m. The name may be a string or an atom carried in the pointer's low 16
// bits; the result is null when neither matches.
std::shared_ptr<WndClass> FindClassLocked(const char* name) {
  if (!name) return nullptr;
  std::string key;
  // Tested before the name is read as a string, since an atom is a number and not an address. The
  // map is keyed by name, so an atom needs a walk over all classes.
  if (IS_INTRESOURCE(name)) {
    ATOM a = (ATOM)(uintptr_t)name;
    for (auto& [k, c] : S().classes)
      if (c->atom == a) return c;
    return nullptr;
  }
  key = Lower(name);
  auto it = S().classes.find(key);
  return it == S().classes.end() ? nullptr : it->second;
}

// The caller holds S().m, which also protects the static flag. Both FindClass and RegisterClassExA
// call this before they touch the map, so the predefined classes go in first and cannot later
// overwrite a program's class of the same name.
void RegisterSystemClassesLocked() {
  static bool done = false;
  if (done) return;
  done = true;
  struct Sys {
    const char* name;
    WNDPROC proc;
    int extra;
    // Fixed atoms below 0xC000, where the atoms for registered classes start, so the two ranges do
    // not meet. 0x8002 is 32770 in decimal, the number in the dialog class's name.
    ATOM atom;
  } sys[] = {{"Button", ButtonProc, 0, 0x8080},
             {"Edit", EditProc, 0, 0x8081},
             {"Static", StaticProc, 0, 0x8082},
             {"ListBox", ListBoxProc, 0, 0x8083},
             {"#32770", DialogClassProc, DLGWINDOWEXTRA, 0x8002}};
  for (auto& s : sys) {
    auto c = std::make_shared<WndClass>();
    c->name = s.name;
    c->proc = s.proc;
    c->wndExtra = s.extra;
    c->atom = s.atom;
    // This flag lets a program register its own class under the same name, stops UnregisterClassA
    // from removing the class, and makes CreateWindowExA attach control data.
    c->system = true;
    c->style = CS_GLOBALCLASS;
    S().classes[Lower(s.name)] = c;
  }
}

std::shared_ptr<WndClass> FindClass(const char* name) {
  std::lock_guard<std::mutex> lk(S().m);
  RegisterSystemClassesLocked();
  return FindClassLocked(name);
}

// Computes the frame widths that Window::inset stores and AdjustWindowRectEx adds. One base width
// applies to all four sides, and a caption adds 19 at the top. WS_CAPTION alone contains
// WS_DLGFRAME, so it gives 3 at the left, right and bottom and 22 at the top; with WS_THICKFRAME
// it is 4 and 23.
RECT FrameInset(DWORD style, DWORD exStyle) {
  RECT r{0, 0, 0, 0};
  int b = 0;
  // The first matching style wins, thickest first. DS_MODALFRAME counts only for windows without
  // WS_CHILD, because the low style bits of a child belong to its control class and may mean
  // something else there.
  if (style & WS_THICKFRAME)
    b = 4;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME) ||
           (!(style & WS_CHILD) && (style & DS_MODALFRAME)))
    b = 3;
  else if (style & WS_BORDER)
    b = 1;
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  r.left = r.right = r.top = r.bottom = b;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared. A plain
  // non-zero test would give a caption to a window that has only a border.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += 19;
  return r;
}

// The screen position of a window's client area.
POINT ClientOriginLocked(const Window& w) {
  // The caller holds S().m. A child's rect is relative to its parent's client area, so the origins
  // are added up to the first window without WS_CHILD. With a top-level window at 100,50 and
  // insets of 3 and 22, a frameless child at 10,20 has its client area at 113,92 on the screen.
  POINT p{w.rect.left + w.inset.left, w.rect.top + w.inset.top};
  // Only children add the parent's origin. For other windows the parent field is the owner, whose
  // position has no bearing on theirs.
  if (w.style & WS_CHILD) {
    auto it = S().windows.find(w.parent);
    if (it != S().windows.end()) {
      POINT o = ClientOriginLocked(*it->second);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// Takes off only this window's own inset, to get from its client area to its outer corner; the
// insets of its ancestors stay counted, since a child lies inside their client areas.
POINT WindowOriginLocked(const Window& w) {
  POINT p = ClientOriginLocked(w);
  p.x -= w.inset.left;
  p.y -= w.inset.top;
  return p;
}

// Takes a window out of every list that names it; the caller holds S().m. A handle that is already
// gone is ignored. The parent's children, topLevel and the map have to change together, because
// other code looks up handles from those lists in the map without checking.
void RemoveWindowLocked(HWND h) {
  auto it = S().windows.find(h);
  if (it == S().windows.end()) return;
  auto w = it->second;
  // Only windows without WS_CHILD get a window file, so only they have one to remove.
  if (!(w->style & WS_CHILD)) RemoveWindowFile(h);
  auto p = S().windows.find(w->parent);
  if (p != S().windows.end()) {
    auto& ch = p->second->children;
    ch.erase(std::remove(ch.begin(), ch.end(), h), ch.end());
  }
  auto& tl = S().topLevel;
  tl.erase(std::remove(tl.begin(), tl.end(), h), tl.end());
  S().windows.erase(it);
}

// Tears down one window and its children on the owning thread. WM_DESTROY reaches a parent before
// its children, WM_NCDESTROY after them. The window stays in the map until the end because
// CallProc finds its procedure there.
void DestroyTree(HWND h) {
  SendMessageA(h, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  // Copied after WM_DESTROY, so children that the handler destroyed or added are accounted for. A
  // copy is needed because each nested DestroyTree erases its handle from the live vector.
  if (auto w = FindWindowObj(h)) children = w->children;
  for (HWND c : children) {
    if (auto cw = FindWindowObj(c)) {
      {
        std::lock_guard<std::mutex> lk(S().m);
        // Marks the child as going, so a DestroyWindow on it from one of its own handlers returns
        // at once instead of starting a second teardown, and window searches and requests of other
        // processes pass it over.
        cw->destroying = true;
      }
      DestroyTree(c);
    }
  }
  SendMessageA(h, WM_NCDESTROY, 0, 0);
  // Timers, focus, activation and capture belong to the owner thread, so its queue is changed
  // without a lock. They are cleared silently: the window has had its last message and gets no
  // WM_KILLFOCUS or WM_ACTIVATE.
  auto q = MyQueue();
  for (auto it = q->timers.begin(); it != q->timers.end();) it = it->hwnd == h ? q->timers.erase(it) : it + 1;
  if (q->focus == h) q->focus = nullptr;
  if (q->active == h) q->active = nullptr;
  if (q->capture == h) q->capture = nullptr;
  // Locked only now, since the messages sent above run procedures that take S().m themselves.
  std::lock_guard<std::mutex> lk(S().m);
  RemoveWindowLocked(h);
}

// Fills *out even when the answer is false, so a caller can tell a window of another thread
// (non-null) from a handle that is unknown here (null).
bool IsOwnThreadWindow(HWND h, std::shared_ptr<Window>* out = nullptr) {
  auto w = FindWindowObj(h);
  if (out) *out = w;
  return w && w->tid == CurrentTid();
}

// Call this after the new rect is stored and with S().m released. It sends nothing when the window
// belongs to another thread. WM_MOVE carries the client area's corner in the parent's coordinates,
// not the window's: a window moved to 100,50 with insets of 3 and 22 reports 103,72.
void NotifyPosChange(HWND h, bool moved, bool sized) {
  auto w = FindWindowObj(h);
  if (!w || w->tid != CurrentTid()) return;
  RECT cr;
  GetClientRect(h, &cr);
  if (moved) {
    POINT o;
    {
      std::lock_guard<std::mutex> lk(S().m);
      o = {w->rect.left + w->inset.left, w->rect.top + w->inset.top};
    }
    SendMessageA(h, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  }
  if (sized) SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
}

}  // namespace

}  // namespace twu

using namespace twu;

extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  // Rejected before the lock is taken. An integer in place of the name is refused ahead of the
  // test that reads the name's first character.
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wc->cbWndExtra < 0 || wc->cbClsExtra < 0 ||
      wc->cbWndExtra > 40000 || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lk(S().m);
  RegisterSystemClassesLocked();
  std::string key = Lower(wc->lpszClassName);
  auto it = S().classes.find(key);
  // A program's class blocks a second registration under a name that differs only in case. A
  // predefined class does not: its map entry is replaced, while windows already created keep the
  // old class through their shared pointer.
  if (it != S().classes.end() && !it->second->system) {
    SetErr(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WndClass>();
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->inst = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // ATOM has 16 bits, so the counter wraps to 0 after 0xFFFF and starts again at 0xC000. Without
  // that reset an atom of 0 would be handed out, which callers read as failure.
  c->atom = S().nextAtom++;
  if (S().nextAtom == 0) S().nextAtom = 0xC000;
  S().classes[key] = c;
  return c->atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widened to the extended form with no small icon, so RegisterClassExA holds the only copy of
  // the checks.
  WNDCLASSEXA x{sizeof x,  wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,   wc->cbWndExtra,    wc->hInstance,
                wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&x);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  std::lock_guard<std::mutex> lk(S().m);
  auto c = FindClassLocked(lpClassName);
  if (!c || c->system) {
    SetErr(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Windows hold their class by pointer, so the test compares objects, not names. A window made
  // from a predefined class does not block the removal of a program class with the same name.
  for (auto& [h, w] : S().windows)
    if (w->cls == c) {
      SetErr(ERROR_ACCESS_DENIED);  // windows of the class still exist
      return FALSE;
    }
  // The key is rebuilt from the class's own name, because lpClassName may have been an atom.
  S().classes.erase(Lower(c->name));
  return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEXA wc) {
  auto c = FindClass(lpszClass);
  if (!c || !wc) {
    SetErr(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  wc->style = c->style;
  wc->lpfnWndProc = c->proc;
  wc->cbClsExtra = c->clsExtra;
  wc->cbWndExtra = c->wndExtra;
  wc->hInstance = c->inst;
  wc->hIcon = c->icon;
  wc->hCursor = c->cursor;
  wc->hbrBackground = c->background;
  wc->lpszMenuName = nullptr;
  // Hands back the caller's own pointer, which may be an atom, so no address inside the class
  // object gets out.
  wc->lpszClassName = lpszClass;
  wc->hIconSm = nullptr;
  // The atom serves as TRUE, as it is never 0 for a registered class.
  return c->atom;
}

BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASSA wc) {
  WNDCLASSEXA x{};
  if (!wc || !GetClassInfoExA(hInstance, lpClassName, &x)) return FALSE;
  *wc = WNDCLASSA{x.style, x.lpfnWndProc, x.cbClsExtra,    x.cbWndExtra, x.hInstance,
                  x.hIcon, x.hCursor,     x.hbrBackground, nullptr,      lpClassName};
  return TRUE;
}

int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  if (!lpClassName || nMaxCount <= 0) return 0;
  std::string name;
  if (auto w = FindWindowObj(hWnd)) {
    name = w->cls->name;
  } else {
    RemoteInfo info;
    if (!RemoteQuery(hWnd, &info)) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = info.className;
  }
  // nMaxCount includes the terminator, and a longer name is cut: "ListBox" into 5 bytes gives
  // "List" and returns 4. The guard at the top keeps the subtraction from going below zero.
  size_t n = std::min(name.size(), (size_t)nMaxCount - 1);
  memcpy(lpClassName, name.data(), n);
  lpClassName[n] = 0;
  return (int)n;
}

ULONG_PTR WINAPI GetClassLongPtrA(HWND hWnd, int nIndex) {
  auto w = FindWindowObj(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GCLP_WNDPROC: return (ULONG_PTR)w->cls->proc;
    case GCLP_HMODULE: return (ULONG_PTR)w->cls->inst;
    case GCL_STYLE: return w->cls->style;
    case GCL_CBWNDEXTRA: return (ULONG_PTR)w->cls->wndExtra;
  }
  return 0;
}

// Builds the window, publishes it in the map, then lets the CBT hook, WM_NCCREATE and WM_CREATE
// each refuse it. Handlers may call anything, even destroy the window, so after the messages its
// existence is checked again by handle instead of relying on the object held here.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  auto cls = FindClass(lpClassName);
  if (!cls) {
    SetErr(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  std::shared_ptr<Window> parentObj;
  // A message-only window is treated as one without a parent, so without WS_CHILD it joins the
  // top-level list like the others.
  if (hWndParent == HWND_MESSAGE) hWndParent = nullptr;
  if (hWndParent) {
    parentObj = FindWindowObj(hWndParent);
    // A child needs a parent object in this process. A non-child may name an owner that is not
    // found here; the handle is then merely stored.
    if (!parentObj && (dwStyle & WS_CHILD)) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);  // children live in the parent's process
      return nullptr;
    }
  } else if (dwStyle & WS_CHILD) {
    SetErr(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND h = AllocHandle();
  if (!h) return nullptr;
  auto q = MyQueue();
  auto w = std::make_shared<Window>();
  w->hwnd = h;
  w->cls = cls;
  w->proc = cls->proc;
  // WS_VISIBLE is held back until the end. ShowWindow acts only on a change, so with the bit
  // already set it would send no WM_SHOWWINDOW and not activate the window.
  w->style = dwStyle & ~WS_VISIBLE;
  w->exStyle = dwExStyle;
  w->parent = hWndParent;
  // hMenu carries the control id for a child; for other windows it says nothing about the id,
  // which starts at 0.
  w->id = (dwStyle & WS_CHILD) ? (LONG_PTR)hMenu : 0;
  w->inst = hInstance;
  // Zero-filled, and its size is the limit against which the window-long functions check
  // non-negative indexes.
  w->extra.assign((size_t)cls->wndExtra, 0);
  w->tid = CurrentTid();
  w->queue = q;
  // The dialog class is predefined too but has no control data. A program class registered over a
  // predefined name has system false and gets none either.
  if (cls->system && cls->name != "#32770") w->ctl = std::make_unique<ControlData>();
  if (!(dwStyle & WS_CHILD)) {
    int sw, sh;
    ScreenSize(&sw, &sh);
    // CW_USEDEFAULT in X decides for Y as well, and in nWidth for nHeight. On a 1024 by 768 screen
    // the default top-level size is 512 by 384; a child gets 0 by 0.
    if (X == CW_USEDEFAULT) X = Y = 0;
    if (nWidth == CW_USEDEFAULT) {
      nWidth = sw / 2;
      nHeight = sh / 2;
    }
  } else {
    if (X == CW_USEDEFAULT) X = Y = 0;
    if (nWidth == CW_USEDEFAULT) nWidth = nHeight = 0;
  }
  // Negative sizes become 0, so right and bottom do not fall below left and top.
  w->rect = RECT{X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0)};
  w->inset = FrameInset(w->style, dwExStyle);
  {
    // Has to come before the first message: CallProc looks the procedure up in this map and
    // answers 0 for a handle it does not find. The map and the parent's or top-level list change
    // under one lock, so no reader sees a listed handle without its object.
    std::lock_guard<std::mutex> lk(S().m);
    S().windows[h] = w;
    if (dwStyle & WS_CHILD)
      parentObj->children.push_back(h);
    else
      S().topLevel.push_back(h);
  }
  // Carries the position and size after defaults are applied, but the caller's full style,
  // including the WS_VISIBLE bit that the window itself does not have yet.
  CREATESTRUCTA cs{lpParam, hInstance, hMenu,         hWndParent,   nHeight,     nWidth,
                   Y,       X,         (LONG)dwStyle, lpWindowName, lpClassName, dwExStyle};
  CBT_CREATEWNDA cbt{&cs, nullptr};
  // A non-zero answer from the hook refuses the window before it gets any message.
  bool ok = RunCbtHooks(HCBT_CREATEWND, (WPARAM)h, (LPARAM)&cbt) == 0;
  if (ok) ok = SendMessageA(h, WM_NCCREATE, 0, (LPARAM)&cs) != 0;
  if (!(dwStyle & WS_CHILD)) {
    std::lock_guard<std::mutex> lk(S().m);
    // Written after WM_NCCREATE because DefWindowProcA stores the title while handling it. The map
    // is checked since a handler may have destroyed the window, and a file written then would
    // outlive it.
    if (S().windows.count(h)) WriteWindowFile(*w);
  }
  // Only -1 refuses creation here, while WM_NCCREATE above refuses with 0.
  if (ok) ok = SendMessageA(h, WM_CREATE, 0, (LPARAM)&cs) != -1;
  if (!ok) {
    if (FindWindowObj(h)) DestroyWindow(h);
    return nullptr;
  }
  // A WM_CREATE handler can destroy the window and still report success; the caller must not get
  // that dead handle.
  if (!FindWindowObj(h)) return nullptr;
  if ((dwStyle & WS_CHILD) && !(dwExStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageA(hWndParent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), (LPARAM)h);
  if (dwStyle & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

// Works only on the thread that owns the window. The order is: hook, mark, owned pop-ups, parent
// notification, then the tree itself.
BOOL WINAPI DestroyWindow(HWND hWnd) {
  std::shared_ptr<Window> w;
  if (!IsOwnThreadWindow(hWnd, &w)) {
    SetErr(w ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Reached when a handler destroys a window whose teardown is already running; the outer call
  // finishes the work.
  if (w->destroying) return TRUE;
  // The hook can still refuse here because nothing has changed yet. Past this point the teardown
  // runs to its end.
  if (RunCbtHooks(HCBT_DESTROYWND, (WPARAM)hWnd, 0)) return FALSE;
  // Owned pop-ups of this thread go first.
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lk(S().m);
    // Set under the same lock that collects the owned windows. Pop-ups of other threads are left
    // out, as only their own thread may destroy them. The list is worked off after the lock is
    // released, since DestroyWindow takes it again.
    w->destroying = true;
    if (!(w->style & WS_CHILD))
      for (auto& [h, o] : S().windows)
        if (!(o->style & WS_CHILD) && o->parent == hWnd && o->tid == w->tid && !o->destroying)
          owned.push_back(h);
  }
  for (HWND o : owned) DestroyWindow(o);
  {
    std::lock_guard<std::mutex> lk(S().m);
    w->style &= ~WS_VISIBLE;
  }
  // Sent while the child is still in the map and in its parent's list, so the parent can still
  // query it.
  if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageA(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, w->id), (LPARAM)hWnd);
  DestroyTree(hWnd);
  // A modal loop waiting for messages looks again at its dialog.
  if (w->isDialog) PostThreadMessageA(CurrentTid(), WM_NULL, 0, 0);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
  if (!hWnd) return FALSE;
  if (auto w = FindWindowObj(hWnd)) return TRUE;
  // The desktop has a handle but no Window object, so the lookup above cannot find it.
  if (hWnd == GetDesktopWindow()) return TRUE;
  // A handle from this process's own range that is not in the map is a dead window. Answering here
  // saves a query that would come back to this process.
  if (IsOwnHandle(hWnd)) return FALSE;
  RemoteInfo info;
  return RemoteQuery(hWnd, &info);
}

// Climbs parent links while WS_CHILD is set, all under one lock so the tree cannot change midway.
// A window is not its own child, and an owned pop-up is not a child of its owner.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> lk(S().m);
  for (;;) {
    auto it = S().windows.find(hWnd);
    if (it == S().windows.end() || !(it->second->style & WS_CHILD)) return FALSE;
    hWnd = it->second->parent;
    if (hWnd == hWndParent) return TRUE;
  }
}

// A child is visible only if it and each ancestor up to the first non-child has WS_VISIBLE, so
// hiding a parent hides its children without touching their bits.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> lk(S().m);
  for (;;) {
    auto it = S().windows.find(hWnd);
    if (it == S().windows.end() || !(it->second->style & WS_VISIBLE)) return FALSE;
    if (!(it->second->style & WS_CHILD)) return TRUE;
    hWnd = it->second->parent;
  }
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  if (auto w = FindWindowObj(hWnd)) {
    std::lock_guard<std::mutex> lk(S().m);
    return !(w->style & WS_DISABLED);
  }
  RemoteInfo info;
  return RemoteQuery(hWnd, &info) && !(info.style & WS_DISABLED);
}

// Returns whether the window was disabled before, not whether the call worked; FALSE can also mean
// that the handle is unknown here.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  auto w = FindWindowObj(hWnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> lk(S().m);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (bEnable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  // The operator ! turns any non-zero bEnable into one value, so the comparison is exact. Enabling
  // an enabled window compares false with false and ends without a message.
  if (wasDisabled == !bEnable) return wasDisabled;
  if (w->tid == CurrentTid()) {
    if (!bEnable) {
      auto q = MyQueue();
      // A disabled window must not keep the focus, nor may a child inside it. Both IsChild and
      // SetFocus take S().m, so the lock above has to be released first.
      if (q->focus == hWnd || IsChild(hWnd, q->focus)) SetFocus(nullptr);
    }
    SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  } else {
    // Posted, not sent, so the caller does not wait for the other thread.
    PostMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

// Returns the earlier visibility. Every command but SW_HIDE counts as showing; there are no
// minimized or maximized states, which is why IsIconic and IsZoomed are constant.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  auto w = FindWindowObj(hWnd);
  if (!w) return FALSE;
  bool show = nCmdShow != SW_HIDE;
  bool was;
  {
    std::lock_guard<std::mutex> lk(S().m);
    was = (w->style & WS_VISIBLE) != 0;
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
  }
  // The style bit changes whichever thread calls, but the messages and the activation happen only
  // on the owning thread and only on a real change.
  if (was != show && w->tid == CurrentTid()) {
    SendMessageA(hWnd, WM_SHOWWINDOW, show, 0);
    if (show && !(w->style & WS_CHILD) && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE)
      SetActiveWindow(hWnd);
  }
  return was;
}

BOOL WINAPI UpdateWindow(HWND hWnd) { return IsWindow(hWnd); }
// Nothing is painted, so there is no region to keep and only the handle is checked. Null is
// accepted because it stands for all windows in this call.
BOOL WINAPI InvalidateRect(HWND hWnd, const RECT*, BOOL) { return !hWnd || IsWindow(hWnd); }
BOOL WINAPI ValidateRect(HWND hWnd, const RECT*) { return !hWnd || IsWindow(hWnd); }
BOOL WINAPI IsIconic(HWND) { return FALSE; }
BOOL WINAPI IsZoomed(HWND) { return FALSE; }

// The parent field holds either a parent or an owner. The owner is reported only for WS_POPUP
// windows; GetWindow with GW_OWNER gives it for any non-child.
HWND WINAPI GetParent(HWND hWnd) {
  if (auto w = FindWindowObj(hWnd)) {
    std::lock_guard<std::mutex> lk(S().m);
    if (w->style & WS_CHILD) return w->parent;
    return (w->style & WS_POPUP) ? w->parent : nullptr;
  }
  RemoteInfo info;
  if (!RemoteQuery(hWnd, &info)) return nullptr;
  return (info.style & (WS_CHILD | WS_POPUP)) ? info.parent : nullptr;
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
  auto w = FindWindowObj(hWndChild);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lk(S().m);
  HWND old = w->parent;
  if (w->style & WS_CHILD) {
    auto np = S().windows.find(hWndNewParent);
    // Checked before anything is changed, so an unknown new parent leaves the child where it was.
    // A null parent is not in the map and is refused for a child as well.
    if (np == S().windows.end()) return nullptr;
    auto op = S().windows.find(old);
    if (op != S().windows.end()) {
      auto& ch = op->second->children;
      ch.erase(std::remove(ch.begin(), ch.end(), hWndChild), ch.end());
    }
    // The child goes to the end of its new siblings. It leaves one list and enters the other under
    // the same lock, so lists and parent links stay in step. A non-child only gets a new owner,
    // which lists no children.
    np->second->children.push_back(hWndChild);
  }
  w->parent = hWndNewParent;
  return old;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(hWnd);
  if (it == S().windows.end()) return nullptr;
  auto& w = *it->second;
  if (uCmd == GW_CHILD) return w.children.empty() ? nullptr : w.children.front();
  if (uCmd == GW_OWNER) return (w.style & WS_CHILD) ? nullptr : w.parent;
  // Points into shared state and is valid only while the lock is held. Both possible lists run
  // from oldest to newest, so GW_HWNDNEXT leads to a newer window, whereas TopLevelMatches reports
  // the newest first.
  const std::vector<HWND>* sib = &S().topLevel;
  if (w.style & WS_CHILD) {
    auto p = S().windows.find(w.parent);
    if (p == S().windows.end()) return nullptr;
    sib = &p->second->children;
  }
  auto pos = std::find(sib->begin(), sib->end(), hWnd);
  if (pos == sib->end()) return nullptr;
  switch (uCmd) {
    case GW_HWNDFIRST: return sib->front();
    case GW_HWNDLAST: return sib->back();
    case GW_HWNDNEXT: return pos + 1 == sib->end() ? nullptr : *(pos + 1);
    case GW_HWNDPREV: return pos == sib->begin() ? nullptr : *(pos - 1);
  }
  return nullptr;
}

HWND WINAPI GetTopWindow(HWND hWnd) {
  // Answered before the lock is taken, because GetWindow takes it itself.
  if (hWnd) return GetWindow(hWnd, GW_CHILD);
  std::lock_guard<std::mutex> lk(S().m);
  return S().topLevel.empty() ? nullptr : S().topLevel.back();
}

// A constant handle without an entry in the windows map; functions that accept the desktop have to
// compare with it before they look anything up.
HWND WINAPI GetDesktopWindow(void) { return (HWND)(uintptr_t)0x10; }

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  std::vector<HWND> all;
  // Collects each child before its own descendants: with A holding A1, and B after A, the order is
  // A, A1, B. The lock covers only the copy of one list, since the recursion locks again.
  std::function<void(HWND)> walk = [&](HWND p) {
    std::vector<HWND> ch;
    if (auto w = FindWindowObj(p)) {
      std::lock_guard<std::mutex> lk(S().m);
      ch = w->children;
    }
    for (HWND c : ch) {
      all.push_back(c);
      walk(c);
    }
  };
  walk(hWndParent);
  // Callbacks run on a finished list without the lock, so they may create and destroy windows.
  // Handles that died in the meantime are skipped, and a FALSE from the callback ends the walk.
  for (HWND h : all)
    if (IsWindow(h) && !lpEnumFunc(h, lParam)) return FALSE;
  return TRUE;
}

BOOL WINAPI EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
  if (!lpfn) return FALSE;
  std::vector<HWND> list;
  {
    // Takes a snapshot for the same reason as EnumChildWindows: the callback must run without
    // S().m.
    std::lock_guard<std::mutex> lk(S().m);
    for (HWND h : S().topLevel) {
      auto it = S().windows.find(h);
      if (it != S().windows.end() && it->second->tid == dwThreadId) list.push_back(h);
    }
  }
  for (HWND h : list)
    if (IsWindow(h) && !lpfn(h, lParam)) return FALSE;
  return TRUE;
}

DWORD WINAPI InSendMessageEx(LPVOID) { return t_currentSource.sent ? ISMEX_SEND : ISMEX_NOSEND; }

DWORD WINAPI TwGetMessageSenderProcessId(void) {
  // A stored pid of 0 means this process. Outside a message handler the source has its default
  // value, so the caller's own process is reported.
  return t_currentSource.pid ? t_currentSource.pid : CurrentPid();
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (auto w = FindWindowObj(hWnd)) {
    if (lpdwProcessId) *lpdwProcessId = CurrentPid();
    return w->tid;
  }
  RemoteInfo info;
  if (!RemoteQuery(hWnd, &info)) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = info.pid;
  return info.tid;
}

namespace {
// Lists this process's matches newest first, then those of other processes by descending handle. A
// null class or title matches everything. FindWindowA takes the first entry, so this order decides
// which of several matches wins.
std::vector<HWND> TopLevelMatches(LPCSTR cls, LPCSTR title) {
  std::vector<HWND> out;
  // An atom is a number from this process's own class table, so only local windows are compared,
  // by class object, and other processes are not asked.
  if (cls && IS_INTRESOURCE(cls)) {
    auto c = FindClass(cls);
    if (!c) return out;
    cls = nullptr;
    std::lock_guard<std::mutex> lk(S().m);
    for (auto it = S().topLevel.rbegin(); it != S().topLevel.rend(); ++it) {
      // Indexing with [] would insert a null entry for a missing handle; it relies on topLevel and
      // windows being changed together under the lock.
      auto& w = *S().windows[*it];
      if (w.cls == c && !w.destroying && (!title || EqualNoCase(title, w.text.c_str()))) out.push_back(*it);
    }
    return out;
  }
  {
    std::lock_guard<std::mutex> lk(S().m);
    for (auto it = S().topLevel.rbegin(); it != S().topLevel.rend(); ++it) {
      auto& w = *S().windows[*it];
      if (w.destroying) continue;
      if (cls && !EqualNoCase(cls, w.cls->name.c_str())) continue;
      if (title && !EqualNoCase(title, w.text.c_str())) continue;
      out.push_back(*it);
    }
  }
  // Runs after the block above has released S().m, so the window manager is not blocked while
  // other processes are searched.
  auto remote = RemoteTopLevel(cls, title);
  std::sort(remote.begin(), remote.end(), [](HWND a, HWND b) { return a > b; });
  out.insert(out.end(), remote.begin(), remote.end());
  return out;
}
}  // namespace

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  auto v = TopLevelMatches(lpClassName, lpWindowName);
  return v.empty() ? nullptr : v.front();
}

HWND WINAPI FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
  if (!hWndParent || hWndParent == GetDesktopWindow()) {
    auto v = TopLevelMatches(lpszClass, lpszWindow);
    auto it = v.begin();
    if (hWndChildAfter) {
      // The search resumes behind the given window in the list of matches, so passing each result
      // back in steps through all of them and ends with null.
      it = std::find(v.begin(), v.end(), hWndChildAfter);
      if (it == v.end()) return nullptr;
      ++it;
    }
    return it == v.end() ? nullptr : *it;
  }
  std::lock_guard<std::mutex> lk(S().m);
  auto p = S().windows.find(hWndParent);
  if (p == S().windows.end()) return nullptr;
  // With a window to start after, children are skipped up to and including it; without one, the
  // first child is already a candidate.
  bool started = hWndChildAfter == nullptr;
  for (HWND c : p->second->children) {
    if (!started) {
      started = c == hWndChildAfter;
      continue;
    }
    auto& w = *S().windows[c];
    if (lpszClass && !IS_INTRESOURCE(lpszClass) && !EqualNoCase(lpszClass, w.cls->name.c_str())) continue;
    if (lpszWindow && !EqualNoCase(lpszWindow, w.text.c_str())) continue;
    return c;
  }
  return nullptr;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  // The list is complete and the lock released before the first callback, so callbacks may call
  // back into the window functions.
  for (HWND h : TopLevelMatches(nullptr, nullptr))
    if (!lpEnumFunc(h, lParam)) return FALSE;
  return TRUE;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
  auto w = FindWindowObj(hWnd);
  if (!w) {
    RemoteInfo info;
    if (!RemoteQuery(hWnd, &info)) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // For another process's window only what RemoteQuery brings back can be read; every other
    // index is denied.
    switch (nIndex) {
      case GWL_STYLE: return (LONG)info.style;
      case GWL_EXSTYLE: return (LONG)info.exStyle;
      case GWLP_ID: return info.id;
      case GWLP_HWNDPARENT: return (LONG_PTR)info.parent;
    }
    SetErr(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::lock_guard<std::mutex> lk(S().m);
  switch (nIndex) {
    case GWLP_WNDPROC: return (LONG_PTR)w->proc;
    case GWLP_HINSTANCE: return (LONG_PTR)w->inst;
    case GWLP_HWNDPARENT: return (LONG_PTR)w->parent;
    case GWLP_ID: return w->id;
    // The cast through LONG extends the sign, so with a 64-bit LONG_PTR a style with WS_POPUP
    // (0x80000000) comes back as a negative number, the same as for a remote window above.
    case GWL_STYLE: return (LONG)w->style;
    case GWL_EXSTYLE: return (LONG)w->exStyle;
    case GWLP_USERDATA: return w->userData;
  }
  // The sign is tested before the cast to size_t. With 16 extra bytes and an 8-byte LONG_PTR,
  // index 8 is the last one allowed. memcpy is used because the index need not be aligned.
  if (nIndex >= 0 && (size_t)nIndex + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
  }
  SetErr(ERROR_INVALID_INDEX_USER);
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR v) {
  auto w = FindWindowObj(hWnd);
  if (!w) {
    SetErr(IsWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  bool styleChanged = false;
  {
    std::lock_guard<std::mutex> lk(S().m);
    switch (nIndex) {
      case GWLP_WNDPROC:
        old = (LONG_PTR)w->proc;
        // A null procedure is not stored, since CallProc would then treat the window as absent;
        // the old one is still returned.
        if (v) w->proc = (WNDPROC)v;
        return old;
      case GWLP_HINSTANCE:
        old = (LONG_PTR)w->inst;
        w->inst = (HINSTANCE)v;
        return old;
      case GWLP_HWNDPARENT:
        old = (LONG_PTR)w->parent;
        // A child's parent is not changed here, because its place in the parents' children lists
        // would no longer fit; SetParent moves both.
        if (!(w->style & WS_CHILD)) w->parent = (HWND)v;
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = v;
        return old;
      case GWL_STYLE:
        old = (LONG)w->style;
        w->style = (DWORD)v;
        styleChanged = true;
        break;
      case GWL_EXSTYLE:
        old = (LONG)w->exStyle;
        w->exStyle = (DWORD)v;
        return old;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = v;
        return old;
      default:
        if (nIndex >= 0 && (size_t)nIndex + sizeof(LONG_PTR) <= w->extra.size()) {
          memcpy(&old, w->extra.data() + nIndex, sizeof old);
          memcpy(w->extra.data() + nIndex, &v, sizeof v);
          return old;
        }
        SetErr(ERROR_INVALID_INDEX_USER);
        return 0;
    }
  }
  (void)styleChanged;
  return old;
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
  if (nIndex >= 0) {
    auto w = FindWindowObj(hWnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(S().m);
    // Non-negative indexes access 4 bytes here, not a whole LONG_PTR: with 8 extra bytes index 4
    // is valid, whereas the pointer-sized form accepts only index 0. Negative indexes go to that
    // form below.
    if ((size_t)nIndex + sizeof(LONG) > w->extra.size()) return 0;
    LONG v;
    memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
  }
  return (LONG)GetWindowLongPtrA(hWnd, nIndex);
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG v) {
  if (nIndex >= 0) {
    auto w = FindWindowObj(hWnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(S().m);
    if ((size_t)nIndex + sizeof(LONG) > w->extra.size()) return 0;
    LONG old;
    memcpy(&old, w->extra.data() + nIndex, sizeof old);
    memcpy(w->extra.data() + nIndex, &v, sizeof v);
    return old;
  }
  return (LONG)SetWindowLongPtrA(hWnd, nIndex, v);
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!FindWindowObj(hWnd) && !IsWindow(hWnd)) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageA(hWnd, WM_SETTEXT, 0, (LPARAM)(lpString ? lpString : "")) != 0;
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // Terminated first, so the caller has a valid empty string even when the query below fails.
  lpString[0] = 0;
  // A local window is asked by message, so its own procedure decides what its text is.
  if (FindWindowObj(hWnd)) return (int)SendMessageA(hWnd, WM_GETTEXT, (WPARAM)nMaxCount, (LPARAM)lpString);
  // Another process's window: its text as kept, without a message.
  RemoteInfo info;
  if (!RemoteQuery(hWnd, &info)) {
    SetErr(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  size_t n = std::min(info.text.size(), (size_t)nMaxCount - 1);
  memcpy(lpString, info.text.data(), n);
  lpString[n] = 0;
  return (int)n;
}

int WINAPI GetWindowTextLengthA(HWND hWnd) {
  if (FindWindowObj(hWnd)) return (int)SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0);
  RemoteInfo info;
  if (!RemoteQuery(hWnd, &info)) return 0;
  return (int)info.text.size();
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  if (hWnd == GetDesktopWindow()) {
    int w, h;
    ScreenSize(&w, &h);
    *lpRect = RECT{0, 0, w, h};
    return TRUE;
  }
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(hWnd);
  if (it == S().windows.end()) return FALSE;
  auto& w = *it->second;
  // The corner is converted to screen coordinates, while width and height come straight from the
  // stored rect, which for a child is relative to the parent.
  POINT o = WindowOriginLocked(w);
  *lpRect = RECT{o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return FALSE;
  if (hWnd == GetDesktopWindow()) return GetWindowRect(hWnd, lpRect);
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(hWnd);
  if (it == S().windows.end()) return FALSE;
  auto& w = *it->second;
  // The size without the frame, starting at 0,0. A 200 by 100 window with insets of 3, and 22 at
  // the top, has a client area of 194 by 75. A window smaller than its frame gives 0 and not a
  // negative size.
  LONG cw = (w.rect.right - w.rect.left) - w.inset.left - w.inset.right;
  LONG ch = (w.rect.bottom - w.rect.top) - w.inset.top - w.inset.bottom;
  *lpRect = RECT{0, 0, std::max<LONG>(cw, 0), std::max<LONG>(ch, 0)};
  return TRUE;
}

// Stores the new rect first, then shows or hides, then reports the change. Messages are sent only
// for a position or size that really differs, so repeating a call is silent.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
  auto w = FindWindowObj(hWnd);
  if (!w) return FALSE;
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> lk(S().m);
    RECT r = w->rect;
    if (!(uFlags & SWP_NOMOVE) && (X != r.left || Y != r.top)) {
      // Keeps the old width and height, so a move alone does not count as a size change.
      r = RECT{X, Y, X + (r.right - r.left), Y + (r.bottom - r.top)};
      moved = true;
    }
    if (!(uFlags & SWP_NOSIZE)) {
      cx = std::max(cx, 0);
      cy = std::max(cy, 0);
      if (cx != r.right - r.left || cy != r.bottom - r.top) sized = true;
      r.right = r.left + cx;
      r.bottom = r.top + cy;
    }
    w->rect = r;
  }
  // SW_SHOWNA shows without activating. This and the notification below need the lock released, as
  // both may run window procedures.
  if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, SW_SHOWNA);
  if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  if (moved || sized) NotifyPosChange(hWnd, moved, sized);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(hWnd);
  if (it == S().windows.end()) return FALSE;
  POINT o = ClientOriginLocked(*it->second);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT p) {
  if (!p) return FALSE;
  std::lock_guard<std::mutex> lk(S().m);
  auto it = S().windows.find(hWnd);
  if (it == S().windows.end()) return FALSE;
  POINT o = ClientOriginLocked(*it->second);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  POINT a{0, 0}, b{0, 0};
  if (hWndFrom && hWndFrom != GetDesktopWindow()) ClientToScreen(hWndFrom, &a);
  if (hWndTo && hWndTo != GetDesktopWindow()) ClientToScreen(hWndTo, &b);
  // The offset is one origin minus the other. From a client area at 113,92 to one at 103,72 each
  // point moves by +10,+20. Null and the desktop stand for the screen origin 0,0, as does an
  // unknown window, since ClientToScreen then leaves the point alone.
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  return MAKELONG((WORD)(SHORT)dx, (WORD)(SHORT)dy);
}

int WINAPI GetSystemMetrics(int nIndex) {
  int w, h;
  ScreenSize(&w, &h);
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN: return w;
    case SM_CYSCREEN: return h;
    // The screen height less one caption. These metrics have to agree with the caption, dialog
    // frame and border widths in FrameInset.
    case SM_CYFULLSCREEN: return h - 19;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
  }
  return 0;
}

BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT, PVOID pvParam, UINT) {
  if (uiAction == SPI_GETWORKAREA && pvParam) {
    int w, h;
    ScreenSize(&w, &h);
    *(RECT*)pvParam = RECT{0, 0, w, h};
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT r, DWORD dwStyle, BOOL, DWORD dwExStyle) {
  if (!r) return FALSE;
  // Uses the same widths that CreateWindowExA stores, so a window created with the adjusted size
  // gets the wanted client area: 194 by 75 with insets of 3, and 22 at the top, becomes 200 by
  // 100.
  RECT in = FrameInset(dwStyle, dwExStyle);
  r->left -= in.left;
  r->top -= in.top;
  r->right += in.right;
  r->bottom += in.bottom;
  return TRUE;
}

HWND WINAPI SetFocus(HWND hWnd) {
  auto q = MyQueue();
  HWND old = q->focus;
  // A handle whose window is gone counts as no focus, so no message is sent to it.
  if (old && !FindWindowObj(old)) old = nullptr;
  if (hWnd) {
    auto w = FindWindowObj(hWnd);
    if (!w || w->tid != CurrentTid()) {
      SetErr(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (w->style & WS_DISABLED) return nullptr;
  }
  if (old == hWnd) return old;
  // Stored before WM_KILLFOCUS goes out, so a handler that calls GetFocus already sees the new
  // window.
  q->focus = hWnd;
  if (old) SendMessageA(old, WM_KILLFOCUS, (WPARAM)hWnd, 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere. In that case the nested call has
  // done its own bookkeeping, and this window must not be told that it has the focus.
  if (hWnd && q->focus == hWnd) {
    // The dialog keeps its last focused control.
    HWND p = hWnd;
    // Climbs the child links to the nearest dialog and records the control there. With nested
    // dialogs only the innermost one remembers it.
    for (;;) {
      auto pw = FindWindowObj(p);
      if (!pw || !(pw->style & WS_CHILD)) break;
      p = pw->parent;
      if (auto dw = FindWindowObj(p); dw && dw->isDialog) {
        std::lock_guard<std::mutex> lk(S().m);
        dw->lastFocus = hWnd;
        break;
      }
    }
    SendMessageA(hWnd, WM_SETFOCUS, (WPARAM)old, 0);
  }
  return old;
}

HWND WINAPI GetFocus(void) {
  auto q = MyQueue();
  // A focus handle whose window no longer exists is dropped when it is read, so callers do not get
  // a dead handle.
  if (q->focus && !FindWindowObj(q->focus)) q->focus = nullptr;
  return q->focus;
}

HWND WINAPI GetActiveWindow(void) {
  auto q = MyQueue();
  if (q->active && !FindWindowObj(q->active)) q->active = nullptr;
  return q->active;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
  auto q = MyQueue();
  HWND old = GetActiveWindow();
  if (hWnd) {
    auto w = FindWindowObj(hWnd);
    if (!w || w->tid != CurrentTid()) return nullptr;
  }
  if (old == hWnd) return old;
  // Changed before either message, so handlers of WM_ACTIVATE see the new state; the old window is
  // told first, then the new one.
  q->active = hWnd;
  if (old) SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, (LPARAM)hWnd);
  if (hWnd) SendMessageA(hWnd, WM_ACTIVATE, WA_ACTIVE, (LPARAM)old);
  return old;
}

HWND WINAPI GetForegroundWindow(void) { return GetActiveWindow(); }
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
  auto w = FindWindowObj(hWnd);
  if (!w) return FALSE;
  // Activation is kept in each thread's own queue, so only the owning thread changes it.
  if (w->tid == CurrentTid()) SetActiveWindow(hWnd);
  return TRUE;
}
BOOL WINAPI BringWindowToTop(HWND hWnd) { return IsWindow(hWnd); }

HWND WINAPI GetCapture(void) { return MyQueue()->capture; }
HWND WINAPI SetCapture(HWND hWnd) {
  auto q = MyQueue();
  HWND old = q->capture;
  q->capture = hWnd;
  return old;
}
BOOL WINAPI ReleaseCapture(void) {
  MyQueue()->capture = nullptr;
  return TRUE;
}
SHORT WINAPI GetKeyState(int) { return 0; }
BOOL WINAPI GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  *p = POINT{0, 0};
  return TRUE;
}
BOOL WINAPI MessageBeep(UINT) { return TRUE; }

// Icons and cursors have no pixels here: a handle names the resource id.
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR lpIconName) {
  if (!lpIconName) return nullptr;
  uintptr_t id;
  // The number and its "#" text form give the same handle: id 101 and "#101" both become
  // 0x40000065.
  if (IS_INTRESOURCE(lpIconName))
    id = (uintptr_t)lpIconName;
  else if (lpIconName[0] == '#')
    id = strtoul(lpIconName + 1, nullptr, 10) & 0xFFFF;
  else {
    // A 32-bit FNV-1a hash of the name, so the same name gives the same handle each time without a
    // table of names.
    uint32_t h = 2166136261u;
    for (const char* p = lpIconName; *p; ++p) h = (h ^ (unsigned char)*p) * 16777619u;
    // Sixteen bits of the hash with bit 16 set. Numeric ids stay below 0x10000, so a named icon
    // cannot take the handle of a numbered one; two names can still share a handle.
    id = 0x10000 | (h & 0xFFFF);
  }
  // The high bit keeps the handle non-null even for id 0, because callers read null as failure.
  return (HICON)(0x40000000u | id);
}
HCURSOR WINAPI LoadCursorA(HINSTANCE h, LPCSTR name) { return (HCURSOR)LoadIconA(h, name); }
HCURSOR WINAPI SetCursor(HCURSOR) { return nullptr; }
// Handles are only numbers and own nothing, so there is nothing to free.
BOOL WINAPI DestroyIcon(HICON) { return TRUE; }

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Calls the procedure directly and not through CallProc, so a subclassed procedure still sees
  // the source of the message being handled.
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowObj(hWnd);
  if (!w) return 0;
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = (const CREATESTRUCTA*)lParam;
      std::lock_guard<std::mutex> lk(S().m);
      // The title is taken here, which is why CreateWindowExA writes the window file only after
      // this message. An integer in place of the name is not read as text.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> lk(S().m);
      w->text = lParam ? (const char*)lParam : "";
      // Refreshes the file with the new title. The map is checked because w may outlive its
      // window, and writing then would bring back a file that RemoveWindowLocked has deleted.
      if (!(w->style & WS_CHILD) && S().windows.count(hWnd)) WriteWindowFile(*w);
      return TRUE;
    }
    case WM_GETTEXT: {
      // A size of 0 has to stop here: wParam - 1 would wrap to a huge count. The size includes the
      // terminator, so 6 allows at most 5 characters.
      if (!wParam || !lParam) return 0;
      std::lock_guard<std::mutex> lk(S().m);
      size_t n = std::min(w->text.size(), (size_t)wParam - 1);
      memcpy((char*)lParam, w->text.data(), n);
      ((char*)lParam)[n] = 0;
      return (LRESULT)n;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lk(S().m);
      return (LRESULT)w->text.size();
    }
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off because the system uses them itself: 0xF063 still counts
      // as SC_CLOSE. WM_CLOSE is sent, not handled directly, so the window's own procedure can
      // refuse to close.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SETFONT: w->font = (HFONT)wParam; return 0;
    case WM_GETFONT: return (LRESULT)w->font;
    case WM_SETICON: {
      // Read before the assignment, since the caller gets the previous icon back. Any wParam other
      // than ICON_BIG means the small icon.
      HICON old = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      (wParam == ICON_BIG ? w->iconBig : w->iconSmall) = (HICON)lParam;
      return (LRESULT)old;
    }
    case WM_GETICON: return (LRESULT)(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    case WM_QUERYENDSESSION: return TRUE;
    case WM_MOUSEACTIVATE: return 1;
    case WM_NCACTIVATE: return TRUE;
    case WM_NCHITTEST: return 1;
    // A non-zero answer says that the background is taken care of, so no further erasing is asked
    // for.
    case WM_ERASEBKGND: return 1;
    case WM_KEYDOWN:
      if (wParam == VK_F1) {
        // F1 asks the window (and its parents) for help.
        return 0;
      }
      return 0;
  }
  return 0;
}

}  // extern "C"
