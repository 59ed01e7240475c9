// What the example hosts share to put the libraries' dialogs in front of a person at a
// terminal: find a dialog of this process as it opens, read its controls, take one answer a
// line from standard input, and press its buttons, all through messages from a thread of
// the host's own while the library's modal loop runs.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace console_dialogs {

// A visible dialog of this process with this caption (any caption when NULL), waited for
// until one opens or `done` is set (then NULL). Once found, its own loop runs and it has
// been filled.
HWND WaitForDialog(const char* caption, const std::atomic<bool>& done);

// Waits until the dialog is gone or `done` is set.
void WaitUntilClosed(HWND dialog, const std::atomic<bool>& done);

std::string ControlText(HWND dialog, int id);

// One line of standard input without its line end; empty at the end of the input.
std::string ReadChoice();

// Clicks a button and waits until its handler has returned.
void Click(HWND dialog, int id);
// Clicks a button without waiting, for handlers that may open another dialog.
void PostClick(HWND dialog, int id);

}  // namespace console_dialogs
