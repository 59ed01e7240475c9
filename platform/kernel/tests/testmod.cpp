// The module that the loading tests map and unmap.
extern "C" int DepValue();
#define EXPORT __attribute__((visibility("default")))
extern "C" EXPORT int ModAdd(int a, int b) { return a + b + DepValue() - 7; }
extern "C" EXPORT const char* ModName() { return "testmod"; }
EXPORT int ModCxx(int x) { return x * 3; }
