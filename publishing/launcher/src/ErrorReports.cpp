// The launcher's reports to the user: the error dialog for its own failures and the plain
// message boxes of the component update.
#include <afxwin.h>

#include <cstdio>

#include "CErrorHelpDlg.h"
#include "Launcher.h"

namespace {
constexpr size_t kMessageRoom = 500;
}

std::string FormatAppError(const char* action, int code, int detail) {
  char text[kMessageRoom];
  std::snprintf(
      text, sizeof text,
      "Tidewell was unable to %s due to an application error.\n\nPress 'Help' for instructions on how "
      "to remedy this error, or click on 'OK' to cancel the requested operation.\n\nThe error code is "
      "%d %d %d %d.",
      action, code, detail, 0, 0);
  return text;
}

void ReportAppError(const char* action, int code, int detail) {
  const std::string text = FormatAppError(action, code, detail);
  HWND owner = Launcher().owner;
  CErrorHelpDlg dialog(text.c_str(), kHelpContext, owner ? CWnd::FromHandle(owner) : nullptr);
  dialog.DoModal();
}

void ShowErrorBox(const char* text) { AfxMessageBox(text, MB_ICONERROR); }
