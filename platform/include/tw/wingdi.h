// wingdi part of <windows.h>.
#pragma once

#include <tw/windef.h>
