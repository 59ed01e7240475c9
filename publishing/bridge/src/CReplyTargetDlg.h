// The hidden reply window: the stub's status replies and packing requests arrive here.
#pragma once

#include <afxwin.h>

class CReplyTargetDlg : public CDialog {
 public:
  CReplyTargetDlg();
  ~CReplyTargetDlg() override;

  // A status reply (kind 1), a packing request (kind 2); any other kind: TRUE.
  LRESULT OnCopyData(WPARAM wParam, LPARAM lParam);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  // Destroying the window frees the object.
  void PostNcDestroy() override;

  DECLARE_MESSAGE_MAP()
};
