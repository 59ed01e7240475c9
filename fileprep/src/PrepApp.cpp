// The library's application object.
#include "PrepApp.h"

// An empty map: the macro's class typedef goes unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-local-typedefs"
BEGIN_MESSAGE_MAP(CPrepApp, CWinApp)
END_MESSAGE_MAP()
#pragma GCC diagnostic pop

CPrepApp::CPrepApp() : CWinApp(nullptr) {}

CPrepApp::~CPrepApp() {}

BOOL CPrepApp::InitInstance() {
  m_pszAppName = "Quillmoor - Publish Wizard";
  return CWinApp::InitInstance();
}

static CPrepApp theApp;
