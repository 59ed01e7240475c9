// Building and sending the engine's requests.
#pragma once

#include <windows.h>

#include "publishing.h"

// One kind-0 request to the started engine and the wait for its status: what
// CallEntryPointByIndex does once the call is let in.
STATUS SendEntryRequest(unsigned short index, HWND window, const char* text, HINSTANCE instance,
                        const char* configPath);

// Copies text into a field of `size` bytes: cut to size - 1 characters, always terminated;
// NULL gives an empty field.
void CopyField(char* field, size_t size, const char* text);
