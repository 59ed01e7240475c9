// The launcher's error dialog.
#include "CErrorHelpDlg.h"

#include "Launcher.h"

BEGIN_MESSAGE_MAP(CErrorHelpDlg, CDialog)
ON_BN_CLICKED(IDC_ERROR_HELP, OnHelp)
END_MESSAGE_MAP()

CErrorHelpDlg::CErrorHelpDlg(const char* message, UINT helpContext, CWnd* parent)
    : CDialog(IDD_ERROR_HELP, parent), m_nHelpContext(helpContext), m_strMessage(message) {}

CErrorHelpDlg::~CErrorHelpDlg() = default;

// No control is bound to a member: OnInitDialog copies m_strMessage into the dialog once, so a
// later change to the member does not show.
void CErrorHelpDlg::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

BOOL CErrorHelpDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(AfxGetAppName());
  // With topic 0 the Help button stays in place but is greyed out.
  if (m_nHelpContext == 0) {
    if (CWnd* help = GetDlgItem(IDC_ERROR_HELP)) help->EnableWindow(FALSE);
  }
  CenterWindow();
  SetDlgItemText(IDC_ERROR_TEXT, m_strMessage);
  return TRUE;
}

void CErrorHelpDlg::OnHelp() {
  // Repeats the test behind the disabled button, so a click message that arrives anyway opens
  // nothing.
  if (m_nHelpContext == 0) return;
  // Looked up afresh: a failure shows its own report over this dialog.
  const std::string folder = GetAppDirectory();
  // Without a folder the path would be kHelpFile alone, so the click ends here and the dialog
  // stays open.
  if (folder.empty()) return;
  const std::string helpFile = folder + kHelpFile;
  ::WinHelpA(m_hWnd, helpFile.c_str(), HELP_CONTEXT, m_nHelpContext);
}
