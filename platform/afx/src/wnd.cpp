// CWnd: window objects, the map from windows to objects, and message dispatch.
#include <afxwin.h>

#include <mutex>
#include <unordered_map>

namespace {

// Guards g_permanent, which all threads share. The mutex is not recursive, so code that holds it
// must not call FromHandlePermanent, Attach or Detach, nor anything that sends messages.
std::mutex g_mapLock;
std::unordered_map<HWND, CWnd*> g_permanent;  // windows attached to an object

// Objects made for windows that have none; each thread frees its own at idle time.
thread_local std::unordered_map<HWND, CWnd*>* t_temporary = nullptr;

// The message being handled on this thread, for Default().
struct CurrentMessage {
  CWnd* wnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// One per thread, since each thread handles its own messages. AfxWndProc sets it and puts the
// former value back.
thread_local CurrentMessage t_current = {nullptr, 0, 0, 0};

}  // namespace

// Ends the life of the pointers that FromHandle made on this thread, so they must not be kept
// beyond the handling of a message.
void AfxDeleteTempWindows() {
  if (!t_temporary) return;
  for (auto& [h, w] : *t_temporary) {
    // With the handle cleared, the destructor leaves the window alone; the object only referred to
    // it.
    w->m_hWnd = nullptr;
    delete w;
  }
  t_temporary->clear();
}

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() : m_hWnd(nullptr), m_pfnSuper(nullptr) {}

// Only the object registered for the window destroys it. A temporary object is not in g_permanent,
// so its window stays.
CWnd::~CWnd() {
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    // A window must not outlive its object: it would send messages to freed memory.
    if (::IsWindow(m_hWnd) && ::GetWindowThreadProcessId(m_hWnd, nullptr) == ::GetCurrentThreadId()) {
      HWND h = m_hWnd;
      // Detached first, because DestroyWindow sends messages and the derived parts of this object
      // are already gone. The former procedure is put back so that the window's own class handles
      // them.
      Detach();
      if (m_pfnSuper) ::SetWindowLongPtrA(h, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
      ::DestroyWindow(h);
    } else {
      Detach();
    }
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!hWnd) return nullptr;
  std::lock_guard<std::mutex> g(g_mapLock);
  auto it = g_permanent.find(hWnd);
  return it == g_permanent.end() ? nullptr : it->second;
}

// An attached object has priority. Otherwise the thread gets one temporary object per window, so
// repeated calls return the same pointer until the next idle time.
CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hWnd)) return w;
  if (!t_temporary) t_temporary = new std::unordered_map<HWND, CWnd*>;
  auto it = t_temporary->find(hWnd);
  if (it != t_temporary->end()) return it->second;
  CWnd* w = new CWnd;
  w->m_hWnd = hWnd;
  (*t_temporary)[hWnd] = w;
  return w;
}

// Keeps windows and objects one to one: it fails when this object already has a window or the
// window already has an object. The check and the insertion happen under one lock, so two threads
// cannot both succeed.
BOOL CWnd::Attach(HWND hWndNew) {
  if (!hWndNew || m_hWnd) return FALSE;
  std::lock_guard<std::mutex> g(g_mapLock);
  if (g_permanent.count(hWndNew)) return FALSE;
  g_permanent[hWndNew] = this;
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard<std::mutex> g(g_mapLock);
    auto it = g_permanent.find(h);
    // A temporary object may name a window that is registered to another object, and that entry
    // must stay.
    if (it != g_permanent.end() && it->second == this) g_permanent.erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

// The object is registered before the procedure is exchanged, so AfxWndProc finds it from the
// first message on.
BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (!Attach(hWnd)) return FALSE;
  WNDPROC old = (WNDPROC)::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)&CWnd::AfxWndProc);
  // If the window already used AfxWndProc, keeping that as the former procedure would make
  // DefWindowProc call back into AfxWndProc without end.
  if (old != &CWnd::AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

// The object is attached only after CreateWindowExA returns, so messages sent during creation,
// such as WM_CREATE, do not reach its message map.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  if (m_hWnd) return FALSE;
  HWND h = ::CreateWindowExA(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight,
                             hWndParent, nIDorHMenu, AfxGetInstanceHandle(), lpParam);
  if (!h) return FALSE;
  // On failure the new window has no object to own it, so it is destroyed rather than left behind.
  if (!SubclassWindow(h)) {
    ::DestroyWindow(h);
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  // Copied because the object may no longer exist after ::DestroyWindow; from then on only its
  // address is compared.
  HWND h = m_hWnd;
  CWnd* perm = FromHandlePermanent(h);
  BOOL ok = ::DestroyWindow(h);
  // A window that was not sent to this object (attached only) is detached here; a
  // subclassed one was detached by its WM_NCDESTROY, and the object may be gone already.
  if (ok && perm == this && FromHandlePermanent(h) == this) Detach();
  return ok;
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgItemText(int nID, CString& rString) const {
  HWND item = ::GetDlgItem(m_hWnd, nID);
  // Emptied first, so a missing control yields an empty text and 0 rather than the caller's old
  // value.
  rString.Empty();
  if (!item) return 0;
  // The length does not count the terminating zero, hence n + 1: for five characters six are
  // requested, and ReleaseBuffer cuts the string back to the text actually copied.
  int n = ::GetWindowTextLengthA(item);
  ::GetWindowTextA(item, rString.GetBuffer(n + 1), n + 1);
  rString.ReleaseBuffer();
  return rString.GetLength();
}

void CWnd::GetWindowText(CString& rString) const {
  int n = ::GetWindowTextLengthA(m_hWnd);
  ::GetWindowTextA(m_hWnd, rString.GetBuffer(n + 1), n + 1);
  rString.ReleaseBuffer();
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  RECT me;
  if (!::GetWindowRect(m_hWnd, &me)) return;
  // The window to centre on is the one given, else the owner, else the parent. A child window
  // ignores this choice and uses its parent's client area, because its position counts from there.
  HWND owner = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  if (!owner) owner = ::GetParent(m_hWnd);
  RECT area;
  bool child = (::GetWindowLongA(m_hWnd, GWL_STYLE) & WS_CHILD) != 0;
  if (child) {
    ::GetClientRect(::GetParent(m_hWnd), &area);
  } else if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    area = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  int w = me.right - me.left, h = me.bottom - me.top;
  // The middle of the area less half the size: an area from 100 to 500 and a width of 200 give x =
  // (100 + 500 - 200) / 2 = 200.
  int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
  if (!child) {
    // Keep the window on the screen.
    int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
    // Right and bottom are corrected before left and top, so a window larger than the screen keeps
    // its top left corner visible: width 1000 on 800 gives -200, then 0.
    if (x + w > sw) x = sw - w;
    if (y + h > sh) y = sh - h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Lets a handler pass on the message with its original parameters. An object that is not the one
// handling the thread's current message gets 0, and nothing is called.
LRESULT CWnd::Default() {
  CurrentMessage c = t_current;
  if (c.wnd != this) return 0;
  return DefWindowProc(c.message, c.wParam, c.lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return DispatchMapMessage(message, wParam, lParam, pResult);
}

// A message goes to the message map first and, if no entry takes it, to the former window
// procedure or the system's.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::PostNcDestroy() {}
void CWnd::DoDataExchange(CDataExchange*) {}

// TRUE moves the contents of the controls into the members, FALSE the members into the controls.
// DoDataExchange does the work through the DDX functions, which read the direction from dx.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* w = FromHandlePermanent(hWnd);
  if (!w) return ::DefWindowProcA(hWnd, message, wParam, lParam);
  // A handler can cause further messages that enter here again before it returns. Restoring the
  // outer message afterwards keeps Default() right for the rest of that handler.
  CurrentMessage saved = t_current;
  t_current = {w, message, wParam, lParam};
  LRESULT r;
  if (message == WM_NCDESTROY) {
    // The last message: the window leaves its object, which may then delete itself.
    r = w->WindowProc(message, wParam, lParam);
    // Read while the object still exists. PostNcDestroy comes last because an override may delete
    // the object; after it only r is used.
    WNDPROC super = w->m_pfnSuper;
    w->Detach();
    if (super) ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, (LONG_PTR)super);
    w->m_pfnSuper = nullptr;
    t_current = saved;
    w->PostNcDestroy();
    return r;
  }
  try {
    r = w->WindowProc(message, wParam, lParam);
  } catch (CException* e) {
    // Exceptions stop here: the caller of a window procedure is the user services' code.
    e->Delete();
    r = 0;
  }
  t_current = saved;
  return r;
}

// ---------------------------------------------------------------------------------------
// Data exchange

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  if (pDX->m_bSaveAndValidate)
    pDX->m_pDlgWnd->GetDlgItemText(nIDC, value);
  else
    pDX->m_pDlgWnd->SetDlgItemText(nIDC, value);
}

// Text that is not a number leaves value as it was. TRUE asks for a signed conversion, so a minus
// sign is accepted.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
  if (pDX->m_bSaveAndValidate) {
    BOOL ok = FALSE;
    int v = (int)::GetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, &ok, TRUE);
    if (ok) value = v;
  } else {
    ::SetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, (UINT)value, TRUE);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
  if (pDX->m_bSaveAndValidate) {
    BOOL ok = FALSE;
    // FALSE makes the conversion unsigned, which covers values above the range of int.
    UINT v = ::GetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, &ok, FALSE);
    if (ok) value = v;
  } else {
    ::SetDlgItemInt(pDX->m_pDlgWnd->m_hWnd, nIDC, value, FALSE);
  }
}
