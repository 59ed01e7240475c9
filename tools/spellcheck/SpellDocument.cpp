/*
 * Cuts a text into alternating word and non-word pieces that join back to the same bytes, then
 * walks the words in order, so replacing one piece leaves the rest untouched.
 */
#include "SpellDocument.h"

namespace {
// Letters of any script (bytes of UTF-8 sequences) and inner apostrophes make up words.
bool WordByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
}  // namespace

SpellDocument::SpellDocument(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    const bool word = WordByte(text[i]);
    if (word) {
      // An apostrophe counts only with a word byte right after it: "don't" is one piece, but
      // "dogs' " gives "dogs" and "' ".
      while (j < text.size() &&
             (WordByte(text[j]) || (text[j] == '\'' && j + 1 < text.size() && WordByte(text[j + 1]))))
        ++j;
    } else {
      while (j < text.size() && !WordByte(text[j])) ++j;
    }
    pieces_.push_back({text.substr(i, j - i), word});
    i = j;
  }
}

bool SpellDocument::NextWord() {
  size_t i = started_ ? current_ + 1 : 0;
  started_ = true;
  while (i < pieces_.size() && !pieces_[i].word) ++i;
  if (i >= pieces_.size()) {
    // Past the last piece, both replace methods do nothing and further calls keep returning false.
    current_ = pieces_.size();
    return false;
  }
  current_ = i;
  if (auto it = changeAll_.find(pieces_[i].text); it != changeAll_.end()) pieces_[i].text = it->second;
  return true;
}

void SpellDocument::ReplaceCurrent(const std::string& replacement) {
  if (current_ < pieces_.size()) pieces_[current_].text = replacement;
}

void SpellDocument::ReplaceAll(const std::string& replacement) {
  if (current_ >= pieces_.size()) return;
  // Stored before the piece is overwritten, because the key is the old spelling; matching is
  // exact, so "Teh" doesn't match "teh".
  changeAll_[pieces_[current_].text] = replacement;
  pieces_[current_].text = replacement;
}

std::string SpellDocument::Text() const {
  std::string out;
  for (auto& p : pieces_) out += p.text;
  return out;
}
