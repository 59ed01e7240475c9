// Dialog template 129: the bridge's hidden reply window.
#pragma once

#include <windows.h>

#define IDD_REPLY_TARGET 129

extern const TwDialogTemplate kReplyTargetTemplate;
