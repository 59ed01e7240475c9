// The module hook between the kernel services and the class library: LoadLibraryA calls it
// after a library (and what it brings in) is mapped, FreeLibrary before it is unmapped, so
// that each library's application object gets its start-up and shut-down calls.
#pragma once

#include <tw/windef.h>

enum TwModuleEvent { TwModuleLoaded = 1, TwModuleUnloading = 0 };
typedef void (*TwModuleHook)(HMODULE module, TwModuleEvent event);

// One hook per process; the class library installs it. Returns the previous hook.
// It is called once per real mapping: for the library itself and for each library that
// came in with it (those first), and not for a repeated load of a mapped library.
TWAPI TwModuleHook TwSetModuleHook(TwModuleHook hook);

// The module (shared library or host program) that holds an address, e.g. of a static
// object of a library; NULL when no loaded object holds it. Does not load or count.
TWAPI HMODULE TwModuleOfAddress(const void* address);
