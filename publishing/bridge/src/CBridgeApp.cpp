// The bridge's application object.
#include "CBridgeApp.h"

#include "PrepWorker.h"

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

CBridgeApp theBridgeApp;
