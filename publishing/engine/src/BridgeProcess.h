// The bridge that started this engine: the one process whose messages the engine takes,
// and the watch that ends the engine once that process has gone.
#pragma once

#include <windows.h>

// Takes the process that started this one as the bridge and watches it from a thread of
// its own: once it has ended, BridgeGone() holds and `goneMsg` is posted to `window`.
// FALSE when the bridge had ended before (BridgeGone() then holds already).
bool WatchBridge(HWND window, UINT goneMsg);
// The bridge's process id; 0 before WatchBridge.
DWORD BridgeProcessId();
// TRUE when the message being handled was sent or posted by the bridge's process or by
// this one; messages of every other process are not acted on.
bool MessageFromBridge();
// TRUE once the bridge's process has ended: an operation stops at its next step and fails.
bool BridgeGone();
