// Relative paths of the site that may be put at a destination.
#include "Destination.h"

bool SafeRelativePath(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  std::string part;
  int parts = 0;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
    ++parts;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts > 0;
}

bool CheckSafeRelativePath(const std::string& rel, std::string& error) {
  if (SafeRelativePath(rel)) return true;
  error = "an unsafe name";
  return false;
}

std::vector<std::string> SplitRelativePath(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}
