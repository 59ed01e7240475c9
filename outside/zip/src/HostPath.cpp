#include "HostPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tw/twpath.h>
#include <unistd.h>

#include <cerrno>

namespace zippath {

// The platform's mapping, so drive letters, either separator, names in any case and 8.3
// aliases all lead to the file the rest of the system sees.
bool ToHost(const char* path, std::string& host) {
  host.clear();
  if (!path || !*path) return false;
  host = TwHostPath(path);
  return !host.empty();
}

int OpenPlainFile(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace zippath
