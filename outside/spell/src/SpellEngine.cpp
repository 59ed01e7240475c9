/*
 * Answers spelling questions from one Hunspell dictionary and a lower-case set of learned words,
 * which is consulted first and works even with no dictionary open. Accepts, Suggest, Ignore and
 * AddToUserList call EnsureOpen before they take the mutex, because Open locks that same
 * non-recursive mutex. OpenFiles, LoadUserList and Learn take no lock and rely on their caller
 * holding it. Open reads the user's list again each time, since a new Hunspell handle knows none
 * of the words added to the old one.
 */
#include "SpellEngine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Path of the system's dictionary without its .aff/.dic suffix.
std::string SystemDictionary() {
  if (const char* p = std::getenv("TIDEWELL_SPELL_DICTIONARY"); p && *p) return p;
  return "/usr/share/hunspell/en_US";
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A word that would break the one-word-per-line list, or that is no word at all.
bool Storable(const std::string& word) {
  if (word.empty() || word.size() > 100) return false;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 letters, don't compare as negative and get
  // refused as control characters.
  for (unsigned char c : word)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void MakeParents(const std::string& path) {
  // Starts at 1 to skip the root slash: "/a/b/w.txt" makes "/a", then "/a/b". Folders that exist
  // make mkdir fail, which is ignored.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
}

}  // namespace

SpellEngine& SpellEngine::Instance() {
  static SpellEngine engine;
  return engine;
}

SpellEngine::~SpellEngine() {
  if (hunspell_) Hunspell_destroy(hunspell_);
}

std::string SpellEngine::UserListPath() {
  if (const char* p = std::getenv("TIDEWELL_SPELL_WORDS"); p && *p) return p;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.tidewell/spell-words.txt";
}

bool SpellEngine::OpenFiles(const std::string& aff, const std::string& dic) {
  if (!FileExists(aff) || !FileExists(dic)) return false;
  Hunhandle* h = Hunspell_create(aff.c_str(), dic.c_str());
  if (!h) return false;
  // The old handle goes only once the new one exists, so a failed open leaves the previous
  // dictionary in use.
  if (hunspell_) Hunspell_destroy(hunspell_);
  hunspell_ = h;
  return true;
}

bool SpellEngine::Open(const std::string& hostFolder) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when opening fails, so EnsureOpen doesn't search the disk again for every word.
  triedOpen_ = true;
  bool ok = false;
  if (!hostFolder.empty()) ok = OpenFiles(hostFolder + "/en_US.aff", hostFolder + "/en_US.dic");
  if (!ok) ok = OpenFiles(SystemDictionary() + ".aff", SystemDictionary() + ".dic");
  if (!ok && !hunspell_ && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "spell32: no American English dictionary found; every word will be rejected\n");
  }
  LoadUserList();
  return hunspell_ != nullptr;
}

void SpellEngine::EnsureOpen() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (triedOpen_) return;
  }
  Open("");
}

void SpellEngine::LoadUserList() {
  std::ifstream in(UserListPath());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Storable(line)) Learn(line);
  }
}

void SpellEngine::Learn(const std::string& word) {
  learned_.insert(LowerAscii(word));
  if (hunspell_) Hunspell_add(hunspell_, word.c_str());
}

bool SpellEngine::Accepts(const std::string& word) {
  EnsureOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  if (word.empty()) return false;
  if (learned_.count(LowerAscii(word))) return true;
  return hunspell_ && Hunspell_spell(hunspell_, word.c_str()) != 0;
}

std::vector<std::string> SpellEngine::Suggest(const std::string& word, size_t limit, size_t maxLength) {
  EnsureOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  if (!hunspell_ || word.empty()) return out;
  char** list = nullptr;
  int n = Hunspell_suggest(hunspell_, &list, word.c_str());
  for (int i = 0; i < n && out.size() < limit; ++i) {
    std::string s = list[i];
    // An overlong suggestion is skipped without using up a slot, so later ones can still fill the
    // limit.
    if (s.size() <= maxLength) out.push_back(std::move(s));
  }
  // Takes n, the length Hunspell returned, not the number kept.
  if (list) Hunspell_free_list(hunspell_, &list, n);
  return out;
}

void SpellEngine::Ignore(const std::string& word) {
  EnsureOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  if (Storable(word)) Learn(word);
}

void SpellEngine::AddToUserList(const std::string& word) {
  EnsureOpen();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Storable(word)) return;
  // Learned before the file is written, so the word counts in this process even if the write
  // fails.
  Learn(word);
  const std::string path = UserListPath();
  MakeParents(path);
  std::ofstream out(path, std::ios::app);
  out << word << '\n';
}
