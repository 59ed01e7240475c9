#include "ZipText.h"

#include <cstddef>

namespace ziptext {

std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string item;
    if (*p == '"') {
      ++p;
      // Within quotes a doubled quote stands for one quote character.
      while (*p) {
        if (*p == '"' && p[1] == '"') {
          item += '"';
          p += 2;
        } else if (*p == '"') {
          ++p;
          break;
        } else {
          item += *p++;
        }
      }
    } else {
      while (*p && *p != ' ' && *p != '\t') item += *p++;
    }
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// One pattern element at pat[p] against the character c: '?', a bracket set "[...]" (the
// characters listed; "[" with no closing "]" is a plain character), or a character. Sets
// the element's length in `len`.
static bool ElementMatches(const char* pat, size_t np, size_t p, char c, size_t& len) {
  if (pat[p] == '?') {
    len = 1;
    return true;
  }
  if (pat[p] == '[') {
    size_t close = p + 2;  // the first character of a set may be ']' itself
    while (close < np && pat[close] != ']') ++close;
    if (p + 1 < np && close < np) {
      len = close - p + 1;
      for (size_t k = p + 1; k < close; ++k)
        if (Lower(pat[k]) == Lower(c)) return true;
      return false;
    }
  }
  len = 1;
  return Lower(pat[p]) == Lower(c);
}

// Iterative matcher with one back-tracking point: linear in practice, no recursion.
static bool Match(const char* pat, size_t np, const char* str, size_t ns) {
  size_t p = 0, s = 0, starP = std::string::npos, starS = 0, len = 1;
  while (s < ns) {
    if (p < np && pat[p] == '*') {
      starP = ++p;
      starS = s;
    } else if (p < np && ElementMatches(pat, np, p, str[s], len)) {
      p += len;
      ++s;
    } else if (starP != std::string::npos) {
      p = starP;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p < np && pat[p] == '*') ++p;
  return p == np;
}

bool WildMatch(const std::string& pattern, const std::string& name) {
  if (Match(pattern.data(), pattern.size(), name.data(), name.size())) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return Match(pattern.data(), pattern.size() - 2, name.data(), name.size());
  return false;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

std::string ForwardSlashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

}  // namespace ziptext
