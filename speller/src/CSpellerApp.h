// The library's application object: no behaviour of its own.
#pragma once

#include <afxwin.h>

class CSpellerApp : public CWinApp {
 public:
  CSpellerApp();
  DECLARE_MESSAGE_MAP()
};
