// The seven exports: each runs the operation sequence with its own engine entry point.
#include <harborz.h>

#include "Launcher.h"

// Forwards each export to RunEngineOperation, which returns the engine's result, or 0 when a step
// around the call fails, the window is null or another export is still running.
int HarborCloseAccount(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryCloseAccount, window, text, text, instance);
}

// The one export that does not hand the caller's text over twice: its second text is a fixed
// literal, so the engine gets the caller's text only as the first.
int HarborGetEditorInfo(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryGetSiteEditorInfo, window, text, "", instance);
}

int HarborPublishSite(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryPublishSite, window, text, text, instance);
}

int HarborTestSocket(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryTestSocket, window, text, text, instance);
}

int HarborTrialPublish(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryTrialPublish, window, text, text, instance);
}

int HarborUpdateAccount(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryUpdateAccount, window, text, text, instance);
}

int HarborUpdateSite(HWND window, const char* text, HINSTANCE instance) {
  return RunEngineOperation(EntryUpdateSite, window, text, text, instance);
}
