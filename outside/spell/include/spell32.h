// The spelling engine SPELL32, as the spell-check library sees it: five functions that
// callers bind by ordinal, and the suggestion record that ordinal 3 fills.
#pragma once

#include <cstddef>
#include <cstdint>

// Filled by SpellCheckWord in mode 1. Callers provide the 348 bytes on their stack; the
// first 30 bytes are the engine's own. Packed: the record is a byte layout, not a struct
// the compiler may pad.
#pragma pack(push, 1)
struct SpellResult {
  char reserved[30];
  int32_t count;         // number of suggestions; 0 or less means none
  char entries[12][26];  // NUL-terminated, at most 25 characters each, in the engine's order
  char unused[2];
};
#pragma pack(pop)
static_assert(sizeof(SpellResult) == 348);
static_assert(offsetof(SpellResult, count) == 30);
static_assert(offsetof(SpellResult, entries) == 34);

enum SpellMode { SpellModeTest = 0, SpellModeSuggest = 1 };

#define SPELL32_API __attribute__((visibility("default")))

extern "C" {
// Ordinal 14: opens the dictionary of `folder` (a Windows path, no trailing backslash) when
// it holds one, else the system's American English dictionary. Returns 1 when one is open.
SPELL32_API int SpellOpen(const char* folder);
// Ordinal 7: start of a check. Opens the system dictionary if nothing is open yet.
SPELL32_API int SpellStartCheck();
// Ordinal 3: non-zero when `word` is accepted; in mode 1 also fills `result`.
SPELL32_API int SpellCheckWord(const char* word, int reserved1, int reserved2, SpellResult* result, int mode);
// Ordinal 9: accept `word` for the rest of the process.
SPELL32_API int SpellIgnoreWord(const char* word, int letter, int reserved);
// Ordinal 10: add `word` to the user's word list, kept from run to run.
SPELL32_API int SpellAddWord(const char* word);
}

// Ordinals the spell-check library binds.
enum SpellOrdinal {
  SpellOrdinalCheckWord = 3,
  SpellOrdinalStartCheck = 7,
  SpellOrdinalIgnoreWord = 9,
  SpellOrdinalAddWord = 10,
  SpellOrdinalOpen = 14,
};
