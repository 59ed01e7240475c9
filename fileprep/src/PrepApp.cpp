// The library's application object.
#include "PrepApp.h"

#include "fileprep.h"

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

// Registered when the library is loaded; see fileprep.h.
const UINT g_nMajorZipUpdateMsg = RegisterWindowMessageA(FILEPREP_MSG_MAJOR_ZIP_UPDATE);
const UINT g_nMinorZipUpdateMsg = RegisterWindowMessageA(FILEPREP_MSG_MINOR_ZIP_UPDATE);
const UINT g_nTotalFileSizesMsg = RegisterWindowMessageA(FILEPREP_MSG_TOTAL_FILE_SIZES);

static CPrepApp theApp;
