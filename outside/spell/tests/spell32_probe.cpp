// Runs the engine in a process of its own: `spell32_probe check WORD...` prints 1 or 0 per
// word, `spell32_probe add WORD` adds a word to the user's list.
#include <spell32.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  SpellOpen("");
  if (std::strcmp(argv[1], "add") == 0) {
    SpellAddWord(argv[2]);
    return 0;
  }
  for (int i = 2; i < argc; ++i) std::printf("%d\n", SpellCheckWord(argv[i], 0, 0, nullptr, 0));
  return 0;
}
