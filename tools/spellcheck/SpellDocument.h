// The text that the example host spell-checks: words and the text between them, walked
// one word at a time, with replacements of one occurrence or of every later one.
#pragma once

#include <map>
#include <string>
#include <vector>

class SpellDocument {
 public:
  explicit SpellDocument(const std::string& text);

  // Moves to the next word (the first on the first call); false at the end of the text.
  // A word that an earlier Change All named is replaced before it is shown.
  bool NextWord();
  const std::string& CurrentWord() const { return pieces_[current_].text; }
  void ReplaceCurrent(const std::string& replacement);
  void ReplaceAll(const std::string& replacement);
  std::string Text() const;

 private:
  struct Piece {
    std::string text;
    bool word;
  };
  std::vector<Piece> pieces_;
  size_t current_ = 0;
  bool started_ = false;
  std::map<std::string, std::string> changeAll_;
};
