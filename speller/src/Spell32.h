// The outside spelling engine SPELL32, bound by ordinal when first used. When the engine
// cannot be loaded every word is rejected and nothing is suggested.
#pragma once

#include <spell32.h>

namespace Spell32 {

void Open(const char* folder);                         // ordinal 14
void StartCheck();                                     // ordinal 7
bool CheckWord(const char* word, SpellResult* result,  // ordinal 3
               int mode);
void IgnoreWord(const char* word);  // ordinal 9
void AddWord(const char* word);     // ordinal 10

}  // namespace Spell32
