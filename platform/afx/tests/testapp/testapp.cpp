// A small library with an application object, loaded by the class library's tests.
#include <afxwin.h>

namespace {
int g_initCount = 0;
int* g_exitCounter = nullptr;
HINSTANCE g_initInstance = nullptr;
}  // namespace

class CTestLibApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    ++g_initCount;
    g_initInstance = m_hInstance;
    return CWinApp::InitInstance();
  }
  int ExitInstance() override {
    if (g_exitCounter) ++*g_exitCounter;
    return CWinApp::ExitInstance();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestLibApp, CWinApp)
END_MESSAGE_MAP()

static CTestLibApp theApp;

extern "C" {
TWAPI int AfxTestInitCount() { return g_initCount; }
TWAPI HINSTANCE AfxTestInitInstance() { return g_initInstance; }
TWAPI void AfxTestSetExitCounter(int* counter) { g_exitCounter = counter; }
TWAPI const char* AfxTestAppName() { return AfxGetAppName(); }
TWAPI int AfxTestAppIsOurs() { return AfxGetApp() == &theApp; }
}

// A dialog template with the same id as one of the host program: each module's dialogs
// must get their own.
namespace {
const TwDialogTemplate kLibraryDialog = {
    300, WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 50, "afx library dialog", nullptr, 0, nullptr, nullptr, 0};
}
AFX_DIALOG_TEMPLATE(kLibraryDialog)

extern "C" TWAPI int AfxTestDialogCaption(char* out, int size) {
  CDialog dlg(300);
  if (!dlg.Create(300)) return 0;
  int n = dlg.GetWindowText(out, size);
  dlg.DestroyWindow();
  return n;
}
