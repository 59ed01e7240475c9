// The module that the loading tests map and unmap. Its inline variable and function-local
// static would be unique symbols that pin the library in memory without -fno-gnu-unique.
#include <string>

extern "C" int DepValue();
#define EXPORT __attribute__((visibility("default")))

inline std::string g_moduleName = "testmod";
inline int& Counter() {
  static int count = 0;
  return count;
}

extern "C" EXPORT int ModAdd(int a, int b) { return a + b + DepValue() - 7 + Counter() * 0; }
extern "C" EXPORT const char* ModName() { return g_moduleName.c_str(); }
EXPORT int ModCxx(int x) { return x * 3; }
