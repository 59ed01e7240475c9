#include "HostPath.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zippath {

// Finds `name` in `folder`, as spelled or else without regard to ASCII case.
static std::string FindComponent(const std::string& folder, const std::string& name) {
  std::string exact = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
  struct stat st;
  if (name == "." || name == ".." || lstat(exact.c_str(), &st) == 0) return exact;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir) {
    while (dirent* e = readdir(dir)) {
      if (strcasecmp(e->d_name, name.c_str()) == 0) {
        std::string found =
            folder.empty() || folder.back() == '/' ? folder + e->d_name : folder + "/" + e->d_name;
        closedir(dir);
        return found;
      }
    }
    closedir(dir);
  }
  return exact;
}

bool ToHost(const char* path, std::string& host) {
  host.clear();
  if (!path || !*path) return false;
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string root;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    char drive = char(p[0] & ~0x20);
    std::string var = std::string("TW_DRIVE_") + drive;
    const char* mapped = std::getenv(var.c_str());
    if (mapped && *mapped)
      root = mapped;
    else if (drive == 'C')
      root = "/";
    else
      return false;
    p = p.substr(2);
    if (p.empty() || p[0] != '/') p = "/" + p;
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
  }
  // Rebuild component by component so that names differing only in case are found.
  std::string out = p[0] == '/' ? root + "/" : root;
  if (p[0] == '/' && out.size() > 1 && out.back() == '/' && !root.empty()) out.pop_back();
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) {
      std::string comp = p.substr(i, j - i);
      if (out.empty() && root.empty() && p[0] != '/')
        out = FindComponent("", comp);
      else
        out = FindComponent(out.empty() ? "/" : out, comp);
    }
    i = j;
  }
  if (out.empty()) out = root.empty() ? "/" : root;
  host = out;
  return true;
}

}  // namespace zippath
