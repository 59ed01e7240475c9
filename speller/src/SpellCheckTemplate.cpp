// Dialog template 129, "Spelling: American English". Items in tab order.
#include "SpellCheckTemplate.h"

#include <afxwin.h>

#include "CSpellCheckDlg.h"

namespace {

// WS_GROUP on a label ends the arrow-key group of the items before it.
constexpr DWORD kLabel = SS_LEFT | WS_GROUP;
constexpr DWORD kButton = BS_PUSHBUTTON | WS_TABSTOP;

// Order matters: the edit field is the first WS_TABSTOP item, so it gets the initial focus.
// LBS_NOTIFY is what lets a selection reach OnSelChangeSuggestions. LBS_SORT reorders the list, so
// its top row may differ from the engine's first suggestion in the edit field. Cancel has no
// handler in CSpellCheckDlg; IDCANCEL falls to CDialog, which ends the dialog.
const TwDialogItem kItems[] = {
    {"STATIC", "Not in dictionary:", IDC_STATIC, 7, 7, 59, 8, kLabel, 0},
    {"STATIC", "", IDC_WORD, 69, 7, 30, 8, kLabel, 0},
    {"EDIT", "", IDC_CHANGETO, 69, 22, 57, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {"STATIC", "Change &to:", IDC_STATIC, 7, 24, 42, 8, kLabel, 0},
    {"STATIC", "Suggestio&ns:", IDC_STATIC, 7, 39, 50, 8, kLabel, 0},
    {"LISTBOX", "", IDC_SUGGESTIONS, 78, 36, 48, 39,
     LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 0},
    {"BUTTON", "&Ignore", IDC_IGNORE, 131, 21, 50, 14, kButton, 0},
    {"BUTTON", "I&gnore All", IDC_IGNOREALL, 188, 21, 50, 14, kButton, 0},
    {"BUTTON", "&Change", IDC_CHANGE, 131, 40, 50, 14, kButton, 0},
    {"BUTTON", "Change A&ll", IDC_CHANGEALL, 188, 40, 50, 14, kButton, 0},
    {"BUTTON", "&Add", IDC_ADD, 131, 59, 50, 14, kButton, 0},
    {"BUTTON", "Cancel", IDCANCEL, 188, 59, 50, 14, kButton, 0},
};

}  // namespace

// The id must equal the one CSpellCheckDlg's constructor passes to CDialog.
const TwDialogTemplate kSpellCheckTemplate = {
    IDD_SPELLCHECK,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    0,
    0,
    245,
    80,
    "Spelling: American English",
    "MS Sans Serif",
    8,
    nullptr,
    kItems,
    static_cast<int>(sizeof(kItems) / sizeof(kItems[0])),
};

AFX_DIALOG_TEMPLATE(kSpellCheckTemplate)
