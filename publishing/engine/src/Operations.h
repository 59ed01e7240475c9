// The engine's operations behind the request indexes 2 to 7.
#pragma once

#include <windows.h>

#include "publishing.h"

// Runs the operation of a request and returns its status. `reply` is the bridge's reply
// window, `self` the stub window (the sender of every message to the bridge).
STATUS RunOperation(const EntryRequest& request, HWND reply, HWND self);
