// The launcher library's application object and its one static instance.
#include "CLauncherApp.h"

BEGIN_MESSAGE_MAP(CLauncherApp, CWinApp)
END_MESSAGE_MAP()

CLauncherApp::CLauncherApp() : CWinApp(nullptr) {}

BOOL CLauncherApp::InitInstance() { return TRUE; }

static CLauncherApp theApp;
