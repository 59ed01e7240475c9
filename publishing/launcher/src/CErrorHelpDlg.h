// The launcher's error dialog: a message, OK, and a Help button that opens the publishing
// help file at a fixed topic.
#pragma once

#include <afxwin.h>

enum {
  IDD_ERROR_HELP = 132,
  IDI_STOP = 131,
  IDC_ERROR_TEXT = 1000,
  IDC_ERROR_HELP = 1003,
};

class CErrorHelpDlg : public CDialog {
 public:
  CErrorHelpDlg(const char* message, UINT helpContext, CWnd* parent);
  ~CErrorHelpDlg() override;

  UINT m_nHelpContext;  // 0: no help
  CString m_strMessage;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnHelp();
  DECLARE_MESSAGE_MAP()
};
