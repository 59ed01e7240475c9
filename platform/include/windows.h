// The platform layer's stand-in for <windows.h>: Windows names over Linux.
#pragma once

#include <tw/windef.h>
#include <tw/winbase.h>
#include <tw/wincrt.h>
#include <tw/winuser.h>
#include <tw/wingdi.h>
