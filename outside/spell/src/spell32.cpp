// The five SPELL32 functions over SpellEngine.
#include <spell32.h>
#include <tw/twpath.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SpellEngine.h"

int SpellOpen(const char* folder) {
  std::string host;
  // A null or empty folder leaves host empty, which sends Open straight to the system dictionary.
  if (folder && *folder) host = TwHostPath(folder);
  return SpellEngine::Instance().Open(host) ? 1 : 0;
}

int SpellStartCheck() {
  SpellEngine::Instance().EnsureOpen();
  return 1;
}

int SpellCheckWord(const char* word, int, int, SpellResult* result, int mode) {
  if (!word) return 0;
  SpellEngine& engine = SpellEngine::Instance();
  const bool accepted = engine.Accepts(word);
  if (mode == SpellModeSuggest && result) {
    const size_t slots = sizeof(result->entries) / sizeof(result->entries[0]);
    // 26 - 1 = 25 bytes, keeping the last one for the NUL.
    const size_t room = sizeof(result->entries[0]) - 1;
    auto list = engine.Suggest(word, slots, room);
    // The copies below bring no terminator; these zeros supply it and clear unused slots. Suggest
    // already limits the list to 12 entries of 25 bytes, so the copies stay within the array.
    std::memset(result->entries, 0, sizeof(result->entries));
    for (size_t i = 0; i < list.size(); ++i) std::memcpy(result->entries[i], list[i].data(), list[i].size());
    result->count = static_cast<int32_t>(list.size());
  }
  return accepted ? 1 : 0;
}

int SpellIgnoreWord(const char* word, int, int) {
  if (word) SpellEngine::Instance().Ignore(word);
  return 1;
}

int SpellAddWord(const char* word) {
  if (word) SpellEngine::Instance().AddToUserList(word);
  return 1;
}
