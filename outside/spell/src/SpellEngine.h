// The engine behind the SPELL32 functions: one Hunspell dictionary per process, the words
// ignored in this process, and the user's word list kept in a file.
#pragma once

#include <hunspell/hunspell.h>

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class SpellEngine {
 public:
  static SpellEngine& Instance();

  // Opens `folder`/en_US.{aff,dic} when both are there, else the system dictionary.
  // Opening again replaces the dictionary. Returns true when a dictionary is open.
  bool Open(const std::string& hostFolder);
  // Opens the system dictionary unless one is open already.
  void EnsureOpen();

  bool Accepts(const std::string& word);
  // At most `limit` suggestions of at most `maxLength` bytes, in Hunspell's order.
  std::vector<std::string> Suggest(const std::string& word, size_t limit, size_t maxLength);
  void Ignore(const std::string& word);
  void AddToUserList(const std::string& word);

  // The user's word list: TIDEWELL_SPELL_WORDS, else ~/.tidewell/spell-words.txt.
  static std::string UserListPath();

 private:
  SpellEngine() = default;
  ~SpellEngine();
  bool OpenFiles(const std::string& aff, const std::string& dic);
  void LoadUserList();
  void Learn(const std::string& word);

  std::mutex mutex_;
  Hunhandle* hunspell_ = nullptr;
  bool triedOpen_ = false;
  bool warned_ = false;
  std::unordered_set<std::string> learned_;  // ignored and added words, lower case
};
