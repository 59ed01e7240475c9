// Command targets (message maps), worker threads and the message pump.
#include <afxwin.h>

// ---------------------------------------------------------------------------------------
// CCmdTarget

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

CCmdTarget::~CCmdTarget() {}

// The end of every map chain that reaches this class: the entry without a function closes the
// table, and the missing base function stops the walk in DispatchMapMessage.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Tables are searched from the most derived class towards the base and the first match ends the
// search, so a derived handler hides a base one. FALSE means that no handler ran and pResult was
// not written.
BOOL CCmdTarget::DispatchMapMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  // These halves matter for WM_COMMAND only: the low word is the command or control ID, the high
  // word the notification code. An entry covers the IDs from nID to nLastID, both included.
  UINT nCode = HIWORD(wParam), nID = LOWORD(wParam);
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
      bool match;
      // The number of a registered message is known only at run time, so the entry holds a pointer
      // to it that is read at each dispatch. Zero means not registered, and must not match message
      // 0.
      if (e->pnRegistered)
        match = *e->pnRegistered != 0 && *e->pnRegistered == message;
      else if (message == WM_COMMAND)
        match = e->nMessage == WM_COMMAND && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID;
      else
        match = e->nMessage == message;
      if (match) {
        // The handler may destroy this object, so from here on only locals and pResult are used.
        LRESULT r = e->pfn(this, wParam, lParam);
        if (pResult) *pResult = r;
        return TRUE;
      }
    }
    if (map->pfnGetBaseMap == nullptr) break;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------
// CWinThread

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

CWinThread::CWinThread() : CWinThread(nullptr, nullptr) {}

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pMainWnd(nullptr),
      m_bAutoDelete(TRUE),
      m_hThread(nullptr),
      m_nThreadID(0),
      m_msgCur(),
      m_pfnThreadProc(pfnThreadProc),
      m_pThreadParams(pParam) {}

// An object that deletes itself also closes its handle when the thread function ends. Code that
// wants to wait on m_hThread must clear m_bAutoDelete before the thread runs.
CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
}

namespace {
// A thread with a function runs just that; one without goes through InitInstance, Run and
// ExitInstance.
DWORD WINAPI ThreadEntry(LPVOID p) {
  CWinThread* t = (CWinThread*)p;
  UINT code;
  try {
    if (t->m_pfnThreadProc) {
      code = t->m_pfnThreadProc(t->m_pThreadParams);
    } else {
      // ExitInstance runs once on either path: Run calls it when WM_QUIT arrives, and a FALSE from
      // InitInstance skips Run.
      code = t->InitInstance() ? (UINT)t->Run() : (UINT)t->ExitInstance();
    }
  } catch (CException* e) {
    // A class-library exception that nobody caught ends the thread, not the process.
    e->Delete();
    code = (UINT)-1;
  }
  // The object may be freed here, so the exit code is kept in a local and t is not used again.
  t->Delete();
  return code;
}
}  // namespace

// The new thread receives this object, which must stay alive until ThreadEntry is done with it.
// With CREATE_SUSPENDED, the handle and ID are stored before the thread can run. On failure both
// members keep their values.
BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  DWORD id = 0;
  HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, ThreadEntry, this, dwCreateFlags, &id);
  if (!h) return FALSE;
  m_hThread = h;
  m_nThreadID = id;
  return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }
int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
BOOL CWinThread::SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }

BOOL CWinThread::InitInstance() { return FALSE; }
// After WM_QUIT, wParam holds the code given to PostQuitMessage. m_msgCur starts zeroed, so a
// thread that fetched no message ends with 0.
int CWinThread::ExitInstance() { return (int)m_msgCur.wParam; }

void CWinThread::Delete() {
  if (m_bAutoDelete) delete this;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
  // The window that owns the message, or the nearest window above it that has an object,
  // gets the first look (a modeless dialog takes its keys there).
  for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
    // The permanent lookup is used because FromHandle would make a temporary object for each
    // window on the way up.
    CWnd* w = CWnd::FromHandlePermanent(h);
    if (w && w->PreTranslateMessage(pMsg)) return TRUE;
  }
  return FALSE;
}

BOOL CWinThread::PumpMessage() {
  // GetMessage returns 0 for WM_QUIT. The message stays in m_msgCur, where ExitInstance reads its
  // wParam.
  if (!::GetMessageA(&m_msgCur, nullptr, 0, 0)) return FALSE;
  // WM_KICKIDLE is fetched and then dropped: its only effect is to wake the loop, so that Run
  // starts a new idle round.
  if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
    ::TranslateMessage(&m_msgCur);
    ::DispatchMessageA(&m_msgCur);
  }
  return TRUE;
}

// Temporary window objects made by CWnd::FromHandle go at idle time.
void AfxDeleteTempWindows();

// The result tells Run whether to call again. Counts from 0 up free the temporary windows and give
// FALSE, so one call per idle period is enough here.
BOOL CWinThread::OnIdle(LONG lCount) {
  if (lCount >= 0) AfxDeleteTempWindows();
  return lCount < 0;
}

// Alternates between idle work and messages. The peek leaves the message in the queue for
// PumpMessage. While the queue is empty OnIdle gets 0, 1, 2 and so on, until it returns FALSE and
// the thread sleeps in WaitMessage.
int CWinThread::Run() {
  LONG idle = 0;
  for (;;) {
    MSG msg;
    while (!::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idle++)) {
        ::WaitMessage();
        break;
      }
    }
    if (!PumpMessage()) return ExitInstance();
    // Each message starts a new idle period, so OnIdle sees 0 again.
    idle = 0;
  }
}

// The returned object deletes itself when the thread ends, so a running thread may already have
// freed it. A caller that needs to keep it passes CREATE_SUSPENDED, clears m_bAutoDelete and then
// calls ResumeThread.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  CWinThread* t = new CWinThread(pfnThreadProc, pParam);
  // Start suspended so that the priority is set before the function runs.
  if (!t->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
    // No thread was started, so ThreadEntry will not free the object and it has to be done here.
    t->m_bAutoDelete = TRUE;
    t->Delete();
    return nullptr;
  }
  if (nPriority != THREAD_PRIORITY_NORMAL) t->SetThreadPriority(nPriority);
  // A caller who asked for a suspended thread gets it still suspended and resumes it himself.
  if (!(dwCreateFlags & CREATE_SUSPENDED)) t->ResumeThread();
  return t;
}
