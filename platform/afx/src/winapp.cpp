// Application objects: one per library (or host program), started by the module hook.
#include <afxwin.h>

#include <algorithm>
#include <mutex>
#include <vector>

struct AfxAppRegistry {
  std::recursive_mutex lock;
  std::vector<CWinApp*> apps;  // in construction order
  TwModuleHook previous = nullptr;
  bool hooked = false;

  // Lives as long as this copy of the class library: a program may unload it with its last
  // user library and load it again, and the new copy starts from nothing.
  static AfxAppRegistry*& Slot() {
    static AfxAppRegistry* r = new AfxAppRegistry;
    return r;
  }
  static AfxAppRegistry& Get() {
    AfxAppRegistry*& r = Slot();
    if (!r) r = new AfxAppRegistry;  // only asked for again while the process ends
    return *r;
  }

  static void Start(CWinApp* app, HMODULE module) {
    if (app->m_bInitialized) return;
    app->m_bInitialized = TRUE;
    if (!app->m_hInstance) app->m_hInstance = module;
    if (!app->m_pszAppName) {
      // The module's file name without folder and extension.
      char path[MAX_PATH] = {};
      DWORD n = GetModuleFileNameA(app->m_hInstance, path, MAX_PATH);
      std::string name(path, n < MAX_PATH ? n : 0);
      size_t slash = name.find_last_of("\\/:");
      if (slash != std::string::npos) name.erase(0, slash + 1);
      size_t dot = name.rfind('.');
      // A library here is lib<name>.so for what Windows calls NAME.DLL: the name is <name>.
      if (dot != std::string::npos && name.compare(dot, std::string::npos, ".so") == 0 &&
          name.compare(0, 3, "lib") == 0 && dot > 3)
        name = name.substr(3, dot - 3);
      else if (dot != std::string::npos && dot > 0)
        name.erase(dot);
      app->m_strDefaultName = name;
      app->m_pszAppName = app->m_strDefaultName.c_str();
      app->m_pszExeName = app->m_pszAppName;
    }
    TwSetMessageBoxDefaultCaption(app->m_pszAppName);
    app->InitInstance();
  }

  static void Hook(HMODULE module, TwModuleEvent event) {
    AfxAppRegistry& r = Get();
    std::vector<CWinApp*> mine;
    {
      std::lock_guard<std::recursive_mutex> g(r.lock);
      for (CWinApp* a : r.apps)
        if (TwModuleOfAddress(a) == module) mine.push_back(a);
    }
    if (event == TwModuleLoaded) {
      for (CWinApp* a : mine) Start(a, module);
    } else {
      for (CWinApp* a : mine) {
        if (a->m_bInitialized) {
          a->m_bInitialized = FALSE;
          a->ExitInstance();
        }
      }
      if (!mine.empty()) {
        // Message boxes without a caption take the name of an application still running.
        LPCSTR caption = nullptr;
        std::lock_guard<std::recursive_mutex> g(r.lock);
        for (CWinApp* a : r.apps)
          if (a->m_bInitialized && TwModuleOfAddress(a) != module) caption = a->m_pszAppName;
        TwSetMessageBoxDefaultCaption(caption);
      }
    }
    if (r.previous) r.previous(module, event);
  }

  void InstallHook() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (hooked) return;
    hooked = true;
    previous = TwSetModuleHook(&AfxAppRegistry::Hook);
  }

  // The kernel services outlive this library: when it unloads, the kernel must be given
  // back the hook it had before, or the next copy of the library would find its own old
  // address as the hook to pass events on to (the same address when mapped at the same
  // place, so every event would call the hook again without end).
  void RemoveHook() {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!hooked) return;
    hooked = false;
    TwModuleHook current = TwSetModuleHook(previous);
    if (current != &AfxAppRegistry::Hook) TwSetModuleHook(current);  // a later hook: not ours
    previous = nullptr;
  }

  // At unload, or at the end of the process; applications still registered belong to
  // libraries that are still loaded, so the process is ending and everything stays.
  static void Release() {
    AfxAppRegistry*& r = Slot();
    if (!r) return;
    {
      std::lock_guard<std::recursive_mutex> g(r->lock);
      if (!r->apps.empty()) return;
    }
    r->RemoveHook();
    delete r;
    r = nullptr;
  }
};

namespace {
// The hook is in place from the moment the class library is loaded until it unloads.
struct HookInstaller {
  HookInstaller() { AfxAppRegistry::Get().InstallHook(); }
  ~HookInstaller() { AfxAppRegistry::Release(); }
} g_hookInstaller;
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pszAppName(lpszAppName),
      m_hInstance(nullptr),
      m_lpCmdLine(nullptr),
      m_nCmdShow(SW_SHOW),
      m_pszExeName(nullptr),
      m_bInitialized(FALSE) {
  m_bAutoDelete = FALSE;
  m_nThreadID = GetCurrentThreadId();
  AfxAppRegistry& r = AfxAppRegistry::Get();
  r.InstallHook();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  r.apps.push_back(this);
}

CWinApp::~CWinApp() {
  AfxAppRegistry& r = AfxAppRegistry::Get();
  std::lock_guard<std::recursive_mutex> g(r.lock);
  r.apps.erase(std::remove(r.apps.begin(), r.apps.end(), this), r.apps.end());
  if (m_pszAppName == m_strDefaultName.c_str()) m_pszAppName = nullptr;
  m_hThread = nullptr;  // the application's thread is not ours to close
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

BOOL CWinApp::OnIdle(LONG lCount) {
  CWinThread::OnIdle(lCount);
  return lCount < 1;
}

CWinApp* AfxGetModuleApp(const void* pAddress) {
  AfxAppRegistry& r = AfxAppRegistry::Get();
  HMODULE module = pAddress ? TwModuleOfAddress(pAddress) : GetModuleHandleA(nullptr);
  CWinApp* found = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(r.lock);
    for (CWinApp* a : r.apps) {
      if (TwModuleOfAddress(a) == module) {
        found = a;
        break;
      }
    }
    if (!found) {
      HMODULE host = GetModuleHandleA(nullptr);
      for (CWinApp* a : r.apps)
        if (TwModuleOfAddress(a) == host) {
          found = a;
          break;
        }
    }
    if (!found && !r.apps.empty()) found = r.apps.front();
  }
  // An application that no load has started (the host program's, or a library linked at
  // start-up) starts at its first use.
  if (found && !found->m_bInitialized) AfxAppRegistry::Start(found, TwModuleOfAddress(found));
  return found;
}

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
  AfxAppRegistry& r = AfxAppRegistry::Get();
  std::vector<CWinApp*> pending;
  {
    std::lock_guard<std::recursive_mutex> g(r.lock);
    for (CWinApp* a : r.apps)
      if (!a->m_bInitialized && TwModuleOfAddress(a) == (hInstance ? hInstance : GetModuleHandleA(nullptr)))
        pending.push_back(a);
  }
  for (CWinApp* a : pending) {
    a->m_lpCmdLine = lpCmdLine;
    a->m_nCmdShow = nCmdShow;
    AfxAppRegistry::Start(a, hInstance ? hInstance : GetModuleHandleA(nullptr));
  }
  return TRUE;
}

int AfxMessageBoxWithCaption(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType, UINT) {
  HWND owner = GetActiveWindow();
  return MessageBoxA(owner, lpszText, lpszCaption && *lpszCaption ? lpszCaption : nullptr, nType);
}
