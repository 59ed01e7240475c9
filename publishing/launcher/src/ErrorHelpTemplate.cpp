// Dialog template 132, the launcher's error dialog. Items in tab order.
#include "CErrorHelpDlg.h"

namespace {

// Describes the error dialog as constant data: an array holds the two buttons, the icon and the
// message text, and the template points to it. The item count is computed from the array, so a new
// item needs no second change.
const TwDialogItem kItems[] = {
    {"BUTTON", "&OK", IDOK, 154, 89, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {"BUTTON", "&Help", IDC_ERROR_HELP, 210, 89, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {"STATIC", "#131", IDC_STATIC, 7, 22, 21, 20, SS_ICON, 0},
    {"STATIC", "Static", IDC_ERROR_TEXT, 37, 7, 223, 79, SS_LEFT | WS_GROUP, 0},
};

}  // namespace

const TwDialogTemplate kErrorHelpTemplate = {
    IDD_ERROR_HELP,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    0,
    0,
    267,
    110,
    "Quillmoor - Publish Wizard",
    "MS Sans Serif",
    8,
    nullptr,
    kItems,
    static_cast<int>(sizeof(kItems) / sizeof(kItems[0])),
};

AFX_DIALOG_TEMPLATE(kErrorHelpTemplate)
