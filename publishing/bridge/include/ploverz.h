// The exports of the publishing bridge PLOVERZ. The launcher binds the seven engine exports
// by name at run time; CallEntryPointByIndex keeps C++ linkage and is found by ordinal 1.
#pragma once

#include <windows.h>

#include "publishing.h"

#define PLOVERZ_API __attribute__((visibility("default")))

// Sends one request to the running engine's stub and returns its status, or StatusFailed
// when no engine runs, another export is running, or no reply came.
PLOVERZ_API STATUS CallEntryPointByIndex(unsigned short index, HWND window, const char* text,
                                         HINSTANCE instance, const char* configPath);

extern "C" {
// Each runs the engine once: start, one request, the end request, stop; the engine's status.
PLOVERZ_API int PublishSite(HWND owner, const char* text, const char* text2, int value3, int value4,
                            HINSTANCE instance, const char* configPath);
PLOVERZ_API int UpdateSite(HWND owner, const char* text, const char* text2, int value3, int value4,
                           HINSTANCE instance, const char* configPath);
PLOVERZ_API int UpdateAccount(HWND owner, const char* text, const char* text2, int value3, int value4,
                              HINSTANCE instance, const char* configPath);
PLOVERZ_API int CloseAccount(HWND owner, const char* text, const char* text2, int value3, int value4,
                             HINSTANCE instance, const char* configPath);
PLOVERZ_API int TrialPublish(HWND owner, const char* text, const char* text2, int value3, int value4,
                             HINSTANCE instance, const char* configPath);
PLOVERZ_API int TestSocket(HWND owner, const char* text, const char* text2, int value3, int value4,
                           HINSTANCE instance, const char* configPath);
// Sends the editor-information request and returns the status the stub gave while it
// handled it (the handshake's 1 when it gave none).
PLOVERZ_API int GetSiteEditorInfo(HWND owner, const char* text, const char* text2, int value3, int value4,
                                  HINSTANCE instance, const char* configPath);
}
