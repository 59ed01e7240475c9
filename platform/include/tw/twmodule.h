// The module hook between the kernel services and the class library: LoadLibraryA calls it
// after a library (and what it brings in) is mapped, FreeLibrary before it is unmapped, so
// that each library's application object gets its start-up and shut-down calls.
#pragma once

#include <tw/windef.h>

enum TwModuleEvent { TwModuleLoaded = 1, TwModuleUnloading = 0 };
typedef void (*TwModuleHook)(HMODULE module, TwModuleEvent event);

// One hook per process; the class library installs it. Returns the previous hook.
TWAPI TwModuleHook TwSetModuleHook(TwModuleHook hook);
