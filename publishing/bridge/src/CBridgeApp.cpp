// The bridge's application object.
#include "CBridgeApp.h"

#include "PrepWorker.h"
#include "fileprep.h"

// An empty map: the macro's class typedef goes unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-local-typedefs"
BEGIN_MESSAGE_MAP(CBridgeApp, CWinApp)
END_MESSAGE_MAP()
#pragma GCC diagnostic pop

CBridgeApp::CBridgeApp()
    : CWinApp(nullptr), m_nStatus(0), m_bReplyArrived(FALSE), m_prepBlock(), m_pPrepThread(nullptr) {}

CBridgeApp::~CBridgeApp() { WaitForPrepWorker(); }

int CBridgeApp::ExitInstance() {
  WaitForPrepWorker();
  return CWinApp::ExitInstance();
}

// The file preparation's window messages, registered when the bridge is loaded (fileprep.h).
const UINT g_nMajorZipUpdateMsg = RegisterWindowMessageA(FILEPREP_MSG_MAJOR_ZIP_UPDATE);
const UINT g_nMinorZipUpdateMsg = RegisterWindowMessageA(FILEPREP_MSG_MINOR_ZIP_UPDATE);
const UINT g_nTotalFileSizesMsg = RegisterWindowMessageA(FILEPREP_MSG_TOTAL_FILE_SIZES);

CBridgeApp theBridgeApp;
