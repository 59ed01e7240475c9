/*
 * Walks an entry name once, collecting its components, and refuses it at the first character or
 * component that breaks the rules.
 */
#include "EntryName.h"

namespace zipname {

bool SplitSafe(const std::string& name, std::vector<std::string>& parts, bool& isFolder) {
  parts.clear();
  isFolder = false;
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == ':') return false;
  std::string part;
  auto finish = [&]() -> bool {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    bool onlyDots = true;
    for (char c : part)
      if (c != '.' && c != ' ') onlyDots = false;
    if (onlyDots) return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!finish()) return false;
    } else {
      part += c;
    }
  }
  // Read before finish() clears part: "a/b/" leaves it empty, so the name is a folder, while "a/b"
  // leaves "b".
  isFolder = part.empty() || part == ".";
  if (!finish()) return false;
  return !parts.empty();
}

}  // namespace zipname
