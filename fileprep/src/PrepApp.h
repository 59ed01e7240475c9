// The library's application object.
#pragma once

#include <afxwin.h>

class CPrepApp : public CWinApp {
 public:
  CPrepApp();
  ~CPrepApp() override;
  // Sets the application name, then does what the base does.
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
