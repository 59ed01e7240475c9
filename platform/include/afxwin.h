// The class library over the platform's Windows services: command targets with message
// maps, applications and threads, windows and dialogs.
#pragma once

#include <windows.h>

#include <afx.h>
#include <afxcoll.h>
#include <tw/twmodule.h>

// The class library's private idle message: a message pump takes it and dispatches nothing.
#define WM_KICKIDLE 0x036A

class CCmdTarget;
class CWnd;
class CDialog;
class CWinThread;
class CWinApp;
class CDataExchange;

// The module that holds the code calling this: each library (and the host program) gets
// its own copy of the anchor, so the address names the caller's module.
static inline HMODULE AfxThisModule() {
  static const char anchor = 0;
  return TwModuleOfAddress(&anchor);
}

// ---------------------------------------------------------------------------------------
// Message maps. Each entry matches a message (and, for WM_COMMAND, a notification code and
// a range of control ids) and holds a small function that calls the handler with the
// message's parameters unpacked.

typedef LRESULT (*AFX_MSGTHUNK)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;             // 0 ends the map
  UINT nCode;                // WM_COMMAND: the notification code
  UINT nID;                  // WM_COMMAND: the first control id
  UINT nLastID;              // WM_COMMAND: the last control id
  const UINT* pnRegistered;  // a registered message: the variable that holds its id
  AFX_MSGTHUNK pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    typedef baseClass TheBaseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                       \
  { 0, 0, 0, 0, nullptr, nullptr }                                                              \
  }                                                                                             \
  ;                                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                           \
  }

#define TW_AFX_THUNK(body)                                           \
  [](CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) -> LRESULT { \
    ThisClass* self = static_cast<ThisClass*>(pTarget);              \
    (void)self;                                                      \
    (void)wParam;                                                    \
    (void)lParam;                                                    \
    body                                                             \
  }

#define ON_CONTROL(wNotifyCode, id, memberFxn)                                    \
  {                                                                               \
    WM_COMMAND, (UINT)(wNotifyCode), (UINT)(WORD)(id), (UINT)(WORD)(id), nullptr, \
        TW_AFX_THUNK(self->memberFxn(); return 0;)                                \
  }                                                                               \
  ,
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                        \
  {                                                                    \
    WM_COMMAND, 0, (UINT)(WORD)(id), (UINT)(WORD)(idLast), nullptr,    \
        TW_AFX_THUNK(self->memberFxn((UINT)LOWORD(wParam)); return 0;) \
  }                                                                    \
  ,
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                         \
  { (UINT)(message), 0, 0, 0, nullptr, TW_AFX_THUNK(return self->memberFxn(wParam, lParam);) } \
  ,
// The id is read from the variable when a message arrives, so it may be registered later.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                        \
  { 0xC000, 0, 0, 0, &(nMessageVariable), TW_AFX_THUNK(return self->memberFxn(wParam, lParam);) } \
  ,
// BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct)
#define ON_WM_COPYDATA()                                                                                \
  {                                                                                                     \
    WM_COPYDATA, 0, 0, 0, nullptr,                                                                      \
        TW_AFX_THUNK(                                                                                   \
            return (LRESULT)self->OnCopyData(CWnd::FromHandle((HWND)wParam), (COPYDATASTRUCT*)lParam);) \
  }                                                                                                     \
  ,
#define ON_WM_CLOSE()                                                      \
  { WM_CLOSE, 0, 0, 0, nullptr, TW_AFX_THUNK(self->OnClose(); return 0;) } \
  ,
#define ON_WM_DESTROY()                                                        \
  { WM_DESTROY, 0, 0, 0, nullptr, TW_AFX_THUNK(self->OnDestroy(); return 0;) } \
  ,
#define ON_WM_TIMER()                                                                      \
  { WM_TIMER, 0, 0, 0, nullptr, TW_AFX_THUNK(self->OnTimer((UINT_PTR)wParam); return 0;) } \
  ,

// ---------------------------------------------------------------------------------------
// CCmdTarget

class TWAPI CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  CCmdTarget() {}
  ~CCmdTarget() override;

  // Finds the entry for a message in this object's map and its bases; TRUE with the
  // handler's result when one handled it.
  BOOL DispatchMapMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---------------------------------------------------------------------------------------
// Threads

typedef UINT(AFX_CDECL* AFX_THREADPROC)(LPVOID);

class TWAPI CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWinThread();
  CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
  ~CWinThread() override;

  BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0,
                    LPSECURITY_ATTRIBUTES lpSecurityAttrs = NULL);
  DWORD ResumeThread();
  int GetThreadPriority();
  BOOL SetThreadPriority(int nPriority);
  operator HANDLE() const { return m_hThread; }

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG lCount);
  virtual void Delete();  // deletes the object when m_bAutoDelete is set
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }

  CWnd* m_pMainWnd;
  BOOL m_bAutoDelete;
  HANDLE m_hThread;
  DWORD m_nThreadID;
  MSG m_msgCur;

  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;

  DECLARE_MESSAGE_MAP()
};

// A worker thread: pfnThreadProc(pParam) runs on a new thread; the object deletes itself
// when the thread ends (m_bAutoDelete). NULL when the thread cannot be created.
TWAPI CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                                 int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                                 DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = NULL);

// ---------------------------------------------------------------------------------------
// Applications. A library holds one static CWinApp object; it is constructed while the
// library is mapped, and gets InitInstance once LoadLibraryA has mapped it (ExitInstance
// before FreeLibrary unmaps it). An application object of the host program (or of a
// library linked to it at start-up) gets InitInstance at AfxWinInit or the first AfxGetApp
// in its module.

class TWAPI CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCSTR lpszAppName = NULL);
  ~CWinApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL OnIdle(LONG lCount) override;

  // The application name: the constructor's, else the module's file name without its
  // extension. Code may point it at text of its own; the library frees only its own.
  LPCSTR m_pszAppName;
  HINSTANCE m_hInstance;
  LPSTR m_lpCmdLine;
  int m_nCmdShow;
  LPCSTR m_pszExeName;
  BOOL m_bInitialized;  // InitInstance has run

  DECLARE_MESSAGE_MAP()

 private:
  std::string m_strDefaultName;
  friend struct AfxAppRegistry;
};

// The application object of the module that holds pAddress (NULL: the host program's or
// else the first one constructed); its InitInstance runs first if it has not yet.
TWAPI CWinApp* AfxGetModuleApp(const void* pAddress);
TWAPI BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

static inline CWinApp* AfxGetApp() {
  static const char anchor = 0;
  return AfxGetModuleApp(&anchor);
}
static inline HINSTANCE AfxGetInstanceHandle() {
  CWinApp* app = AfxGetApp();
  return app && app->m_hInstance ? app->m_hInstance : AfxThisModule();
}
static inline HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }
static inline LPCSTR AfxGetAppName() {
  CWinApp* app = AfxGetApp();
  return app && app->m_pszAppName ? app->m_pszAppName : "";
}
static inline CWinThread* AfxGetThread() { return AfxGetApp(); }
static inline CWnd* AfxGetMainWnd() {
  CWinApp* app = AfxGetApp();
  return app ? app->m_pMainWnd : NULL;
}

// A message box captioned with the application name; the owner is the active window.
TWAPI int AfxMessageBoxWithCaption(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType, UINT nIDHelp);
static inline int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0) {
  return AfxMessageBoxWithCaption(lpszText, AfxGetAppName(), nType, nIDHelp);
}

// ---------------------------------------------------------------------------------------
// CWnd

class TWAPI CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;

  HWND m_hWnd;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object of a window: the one attached to it, or a temporary one that lives until
  // the thread's next idle time.
  static CWnd* FromHandle(HWND hWnd);
  static CWnd* FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWndNew);
  HWND Detach();

  // A window of a registered class, sent to this object's message map from then on.
  virtual BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x,
                        int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                        LPVOID lpParam = NULL);
  virtual BOOL DestroyWindow();

  CWnd* GetDlgItem(int nID) const;
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  void SetDlgItemText(int nID, LPCSTR lpszString) { ::SetDlgItemTextA(m_hWnd, nID, lpszString); }
  int GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    return (int)::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount);
  }
  int GetDlgItemText(int nID, CString& rString) const;
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
  }
  void SetWindowText(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
  }
  void GetWindowText(CString& rString) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
  }
  void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
  void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
  }
  // Centres over the owner (or pAlternateOwner), or over the screen when there is none.
  void CenterWindow(CWnd* pAlternateOwner = NULL);

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  virtual void PostNcDestroy();
  virtual void DoDataExchange(CDataExchange* pDX);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // Handlers for the map entries ON_WM_CLOSE, ON_WM_DESTROY, ON_WM_COPYDATA, ON_WM_TIMER:
  // they do what the window would have done without them.
  void OnClose() { Default(); }
  void OnDestroy() { Default(); }
  BOOL OnCopyData(CWnd*, COPYDATASTRUCT*) { return (BOOL)Default(); }
  void OnTimer(UINT_PTR) { Default(); }
  LRESULT Default();

  // Sends messages of a window whose procedure was replaced to this object.
  BOOL SubclassWindow(HWND hWnd);
  static LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 protected:
  WNDPROC m_pfnSuper;  // the window's own procedure, for what the map does not handle
};

// ---------------------------------------------------------------------------------------
// Dialogs. A template is data of the module that shows it; AFX_DIALOG_TEMPLATE registers
// it for CDialog's lookup by id in that module while the module is loaded.

class TWAPI CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CWnd* m_pDlgWnd;
};

TWAPI void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
TWAPI void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
TWAPI void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value);

TWAPI void AfxRegisterDialogTemplate(const TwDialogTemplate* pTemplate);
TWAPI void AfxUnregisterDialogTemplate(const TwDialogTemplate* pTemplate);
// The template with this id in the module, else one registered with the user services.
TWAPI const TwDialogTemplate* AfxFindDialogTemplate(HMODULE hModule, UINT nIDTemplate);

struct AfxDialogTemplateInit {
  explicit AfxDialogTemplateInit(const TwDialogTemplate* p) : m_p(p) { AfxRegisterDialogTemplate(p); }
  ~AfxDialogTemplateInit() { AfxUnregisterDialogTemplate(m_p); }
  const TwDialogTemplate* m_p;
};
#define AFX_DIALOG_TEMPLATE(templateObject) \
  static const AfxDialogTemplateInit _afx_dlginit_##templateObject(&templateObject);

class TWAPI CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog() : CDialog(0u, NULL) {}
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = NULL) {
    Construct(nIDTemplate, pParentWnd, AfxThisModule());
  }
  ~CDialog() override;

  // Modal: the result given to EndDialog, -1 when the dialog cannot be created.
  virtual INT_PTR DoModal();
  // Modeless: a window that lives until DestroyWindow.
  virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = NULL);
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd, HMODULE hModule);
  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();  // exchanges data into the controls; TRUE: default focus
  virtual void OnOK();          // exchanges data out of the controls, then EndDialog(IDOK)
  virtual void OnCancel();      // EndDialog(IDCANCEL)
  BOOL PreTranslateMessage(MSG* pMsg) override;

  UINT m_nIDHelp;
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  HMODULE m_hTemplateModule;  // the module whose templates this dialog uses

  DECLARE_MESSAGE_MAP()

 protected:
  void Construct(UINT nIDTemplate, CWnd* pParentWnd, HMODULE hModule);
  static INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL m_bModal;
};
