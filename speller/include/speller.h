// The spell-check library: the host checks its document one word at a time through these
// exports, answering the registered message "QoSpellCheckerMsg".
#pragma once

#include <windows.h>

#include <cstddef>

// The host's request record. A 64-bit build of its declaration: the same fields in the same
// order, the window handle and the two text addresses pointer-sized and naturally aligned.
struct SpellRequest {
  DWORD dwHostData;      // the host's own; never touched
  HWND hwndHost;         // receives "QoSpellCheckerMsg"
  DWORD dwFlags;         // SpellFlag* bits
  char* pszWord;         // the current word, NUL-terminated
  char* pszReplacement;  // receives replacement text
  WORD wHostData;        // the host's own; never touched
  WORD cchReplacement;   // size of pszReplacement in characters, NUL included
};
static_assert(offsetof(SpellRequest, hwndHost) == 8 && offsetof(SpellRequest, dwFlags) == 16 &&
              offsetof(SpellRequest, pszWord) == 24 && offsetof(SpellRequest, pszReplacement) == 32 &&
              offsetof(SpellRequest, cchReplacement) == 42 && sizeof(SpellRequest) == 48);

enum SpellFlag : DWORD {
  SpellFlagChange = 0x4,        // replace this occurrence by pszReplacement
  SpellFlagChangeAll = 0x8,     // replace every occurrence by pszReplacement
  SpellFlagNextWord = 0x100,    // set before next-word requests
  SpellFlagMisspelled = 0x400,  // the misspelled notice
};

#define SPELLER_API extern "C" __attribute__((visibility("default")))

// Registers "QoSpellCheckerMsg" and returns its id; hands the library's folder to the engine.
SPELLER_API UINT SCEngineInit();
// Checks the host's document from the word at request->pszWord on.
SPELLER_API void SCEngineSpellCheck(SpellRequest* request);
// Does nothing.
SPELLER_API void SCEngineTerm();
// Always 0.
SPELLER_API int SCEngineGetLastError();
