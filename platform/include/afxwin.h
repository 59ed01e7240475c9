// The class library over the platform's Windows services.
#pragma once

#include <windows.h>

#include <afx.h>
#include <afxcoll.h>
