// Choosing the destination from the settings.
#include "Destination.h"

bool SafeRelativePath(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  std::string part;
  int parts = 0;
  size_t start = 0;
  // The <= lets "a/" reach an empty last component, which is refused.
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    // Were char signed here, UTF-8 bytes above 0x7f would compare below 0x20.
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
    ++parts;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts > 0;
}

std::unique_ptr<Destination> MakeDestination(const EngineSettings& settings, std::string& error) {
  const std::string& d = settings.destination;
  if (d.empty()) {
    error = "no destination is set";
    return nullptr;
  }
  if (d.rfind("ftp://", 0) == 0 || d.rfind("sftp://", 0) == 0) return MakeCurlDestination(settings, error);
  if (d.find("://") != std::string::npos && d.rfind("file://", 0) != 0) {
    error = "a destination of an unknown kind";
    return nullptr;
  }
  std::string folder = d.rfind("file://", 0) == 0 ? d.substr(7) : HostPathOf(d);
  if (folder.empty() || folder[0] != '/') {
    error = "the destination folder is not a full path";
    return nullptr;
  }
  return MakeFolderDestination(folder);
}
