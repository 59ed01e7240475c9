// The launcher library's exports: the host's seven publishing operations. Each takes the
// host's window, a text and the host's instance handle, and returns 0 for a failure of the
// launcher or the engine, 1 for success, or another status of the engine as it gave it.
#pragma once

#include <windows.h>

extern "C" {
TWAPI int HarborCloseAccount(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborGetEditorInfo(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborPublishSite(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborTestSocket(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborTrialPublish(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborUpdateAccount(HWND window, const char* text, HINSTANCE instance);
TWAPI int HarborUpdateSite(HWND window, const char* text, HINSTANCE instance);
}

// The signature of every export, for hosts that bind them by name.
typedef int (*HarborExport)(HWND window, const char* text, HINSTANCE instance);
