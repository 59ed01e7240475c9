#include "Spell32.h"

#include <windows.h>

#include <mutex>

namespace {

using OpenFn = int (*)(const char*);
using StartCheckFn = int (*)();
using CheckWordFn = int (*)(const char*, int, int, SpellResult*, int);
using IgnoreWordFn = int (*)(const char*, int, int);
using AddWordFn = int (*)(const char*);

struct Binding {
  OpenFn open = nullptr;
  StartCheckFn startCheck = nullptr;
  CheckWordFn checkWord = nullptr;
  IgnoreWordFn ignoreWord = nullptr;
  AddWordFn addWord = nullptr;
};

template <typename Fn>
Fn Bind(HMODULE module, int ordinal) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

// The engine stays loaded for the life of the process, as an imported library would.
const Binding& Engine() {
  static Binding binding;
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryA("SPELL32.DLL");
    if (!module) return;
    binding.open = Bind<OpenFn>(module, SpellOrdinalOpen);
    binding.startCheck = Bind<StartCheckFn>(module, SpellOrdinalStartCheck);
    binding.checkWord = Bind<CheckWordFn>(module, SpellOrdinalCheckWord);
    binding.ignoreWord = Bind<IgnoreWordFn>(module, SpellOrdinalIgnoreWord);
    binding.addWord = Bind<AddWordFn>(module, SpellOrdinalAddWord);
  });
  return binding;
}

}  // namespace

namespace Spell32 {

void Open(const char* folder) {
  if (auto fn = Engine().open) fn(folder);
}

void StartCheck() {
  if (auto fn = Engine().startCheck) fn();
}

bool CheckWord(const char* word, SpellResult* result, int mode) {
  // The engine is always given a record to fill, in every mode: a fresh one on the stack
  // when the caller wants no suggestions.
  SpellResult scratch;
  if (!result) result = &scratch;
  result->count = 0;
  auto fn = Engine().checkWord;
  return fn && fn(word, 0, 0, result, mode) != 0;
}

void IgnoreWord(const char* word) {
  if (auto fn = Engine().ignoreWord) fn(word, 'I', 0);
}

void AddWord(const char* word) {
  if (auto fn = Engine().addWord) fn(word);
}

}  // namespace Spell32
