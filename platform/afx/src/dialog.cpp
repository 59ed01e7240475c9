// CDialog: modal and modeless dialogs from templates written as data, sent to message maps.
#include <afxwin.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
// Guards g_templates, which stores pointers and not copies: a registered template must stay alive
// until it is unregistered.
std::mutex g_templateLock;
std::vector<const TwDialogTemplate*> g_templates;
}  // namespace

void AfxRegisterDialogTemplate(const TwDialogTemplate* pTemplate) {
  if (!pTemplate) return;
  std::lock_guard<std::mutex> g(g_templateLock);
  g_templates.push_back(pTemplate);
}

void AfxUnregisterDialogTemplate(const TwDialogTemplate* pTemplate) {
  std::lock_guard<std::mutex> g(g_templateLock);
  g_templates.erase(std::remove(g_templates.begin(), g_templates.end(), pTemplate), g_templates.end());
}

// A registered template of hModule wins, newest first, then the module's own resources, then the
// newest registered template with that id from another module. The lock is dropped before the
// resource search.
const TwDialogTemplate* AfxFindDialogTemplate(HMODULE hModule, UINT nIDTemplate) {
  const TwDialogTemplate* other = nullptr;
  {
    std::lock_guard<std::mutex> g(g_templateLock);
    for (auto it = g_templates.rbegin(); it != g_templates.rend(); ++it) {
      if ((UINT)(*it)->id != nIDTemplate) continue;
      if (TwModuleOfAddress(*it) == hModule) return *it;
      if (!other) other = *it;
    }
  }
  if (const TwDialogTemplate* t = TwFindDialogTemplate(hModule, MAKEINTRESOURCEA(nIDTemplate))) return t;
  return other;
}

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

void CDialog::Construct(UINT nIDTemplate, CWnd* pParentWnd, HMODULE hModule) {
  m_nIDHelp = nIDTemplate;
  m_nIDTemplate = nIDTemplate;
  m_pParentWnd = pParentWnd;
  m_hTemplateModule = hModule;
  m_bModal = FALSE;
}

CDialog::~CDialog() {}

// Runs while the dialog is being created. lParam carries the CDialog passed by DoModal or Create,
// and subclassing attaches it to the window before OnInitDialog runs. A CException is stopped here
// because it must not unwind through the window system's callback.
INT_PTR CALLBACK CDialog::AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;  // everything else comes through AfxWndProc
  CDialog* dlg = (CDialog*)lParam;
  if (!dlg || !dlg->SubclassWindow(hWnd)) return TRUE;
  try {
    return dlg->OnInitDialog();
  } catch (CException* e) {
    e->Delete();
    return TRUE;
  }
}

INT_PTR CDialog::DoModal() {
  const TwDialogTemplate* t = AfxFindDialogTemplate(m_hTemplateModule, m_nIDTemplate);
  if (!t || m_hWnd) return -1;
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  // PreTranslateMessage reads this flag, so it has to stay set for as long as the modal loop runs.
  m_bModal = TRUE;
  INT_PTR r = ::DialogBoxIndirectParamA(m_hTemplateModule, t, parent, &CDialog::AfxDlgProc, (LPARAM)this);
  m_bModal = FALSE;
  if (m_hWnd) Detach();
  return r;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  return Create(nIDTemplate, pParentWnd, m_hTemplateModule);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd, HMODULE hModule) {
  if (m_hWnd) return FALSE;
  m_nIDTemplate = nIDTemplate;
  if (pParentWnd) m_pParentWnd = pParentWnd;
  const TwDialogTemplate* t = AfxFindDialogTemplate(hModule, nIDTemplate);
  if (!t) return FALSE;
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  HWND h = ::CreateDialogIndirectParamA(hModule, t, parent, &CDialog::AfxDlgProc, (LPARAM)this);
  if (!h) {
    // AfxDlgProc may have attached the window before creation failed. Detaching lets a later
    // Create pass its m_hWnd test.
    if (m_hWnd) Detach();
    return FALSE;
  }
  return TRUE;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

// When UpdateData(TRUE) fails, for example on a field that does not validate, the dialog stays
// open.
void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  // A modal dialog's own loop gives it its keys; a modeless one takes them here.
  if (m_bModal || !m_hWnd) return FALSE;
  // TRUE means the message was handled here and must not be dispatched again.
  return ::IsDialogMessageA(m_hWnd, pMsg);
}
