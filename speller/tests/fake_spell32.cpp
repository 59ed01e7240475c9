// A scripted spelling engine: accepts the words it is told, offers the suggestions it is
// told with the count it is told, and logs what it is asked to learn.
#include <spell32.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::set<std::string> g_accepted;
std::vector<std::string> g_suggestions;
int g_count = 0;
std::string g_log;
int g_nullResults = 0;  // calls of SpellCheckWord without a record to fill

std::vector<std::string> Split(const char* csv) {
  std::vector<std::string> out;
  std::stringstream in(csv ? csv : "");
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}
}  // namespace

extern "C" {
SPELL32_API void FakeSpellSetup(const char* accepted, int count, const char* suggestions) {
  auto words = Split(accepted);
  g_accepted = std::set<std::string>(words.begin(), words.end());
  g_count = count;
  g_suggestions = Split(suggestions);
  g_log.clear();
  g_nullResults = 0;
}
SPELL32_API const char* FakeSpellLog() { return g_log.c_str(); }
SPELL32_API int FakeSpellNullResults() { return g_nullResults; }
}

int SpellOpen(const char* folder) {
  g_log += std::string("open:") + folder + ";";
  return 1;
}
int SpellStartCheck() { return 1; }
int SpellCheckWord(const char* word, int, int, SpellResult* result, int mode) {
  // The engine may use the record's first bytes in every mode, as the real one may.
  if (!result)
    ++g_nullResults;
  else
    std::memset(result, 0, 30);
  if (mode == SpellModeSuggest && result) {
    result->count = g_count;
    for (size_t i = 0; i < 12 && i < g_suggestions.size(); ++i) {
      std::strncpy(result->entries[i], g_suggestions[i].c_str(), 25);
      result->entries[i][25] = '\0';
    }
  }
  return g_accepted.count(word) ? 1 : 0;
}
int SpellIgnoreWord(const char* word, int letter, int) {
  g_log += std::string("ignore:") + word + ":" + std::to_string(letter) + ";";
  g_accepted.insert(word);
  return 1;
}
int SpellAddWord(const char* word) {
  g_log += std::string("add:") + word + ";";
  g_accepted.insert(word);
  return 1;
}
