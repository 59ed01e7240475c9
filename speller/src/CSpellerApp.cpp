#include "CSpellerApp.h"

BEGIN_MESSAGE_MAP(CSpellerApp, CWinApp)
END_MESSAGE_MAP()

CSpellerApp::CSpellerApp() : CWinApp(nullptr) {}

// The one application object of the library.
static CSpellerApp theApp;
