#include "HostPath.h"

#include <tw/twpath.h>

namespace zippath {

// The platform's mapping, so drive letters, either separator, names in any case and 8.3
// aliases all lead to the file the rest of the system sees.
bool ToHost(const char* path, std::string& host) {
  host.clear();
  if (!path || !*path) return false;
  host = TwHostPath(path);
  return !host.empty();
}

}  // namespace zippath
