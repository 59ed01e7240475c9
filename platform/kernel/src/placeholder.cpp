// Placeholder so the library links before its first service lands.
#include <windows.h>
