// The launcher library's application object: it keeps the module instance; every other
// piece of work happens inside an export call.
#pragma once

#include <afxwin.h>

class CLauncherApp : public CWinApp {
 public:
  CLauncherApp();
  BOOL InitInstance() override;
  DECLARE_MESSAGE_MAP()
};
