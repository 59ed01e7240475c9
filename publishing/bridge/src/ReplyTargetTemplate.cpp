// Dialog template 129, "FPLOV32_TARGET": a pop-up with no controls that is never shown.
#include "ReplyTargetTemplate.h"

#include <afxwin.h>

#include "publishing.h"

const TwDialogTemplate kReplyTargetTemplate = {
    IDD_REPLY_TARGET,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    0,
    0,
    183,
    92,
    kReplyWindowCaption,
    "MS Sans Serif",
    8,
    nullptr,
    nullptr,
    0,
};

AFX_DIALOG_TEMPLATE(kReplyTargetTemplate)
