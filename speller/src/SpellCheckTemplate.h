/*
 * Shares the spelling dialog's constant template with sources that include it.
 */
#pragma once

#include <windows.h>

extern const TwDialogTemplate kSpellCheckTemplate;
