// Opening files with Windows access, share and creation rules.
#pragma once

#include <sys/stat.h>

#include "kernel_internal.h"

namespace twk {

struct OpenRequest {
  bool read = false, write = false, del = false;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_EXISTING;
  DWORD attributes = 0;    // FILE_ATTRIBUTE_* for a new file
  bool directory = false;  // a folder may be opened (FILE_FLAG_BACKUP_SEMANTICS)
};

struct OpenResult {
  int fd = -1;
  std::string host;
  bool created = false;
};

// Opens a Windows path; false with the last error set. The descriptor holds the share
// locks until it is closed; it is close-on-exec.
bool OpenFile(const char* path, const OpenRequest& rq, OpenResult& out);
// The same for a path already looked up.
bool OpenLooked(const HostLookup& l, const OpenRequest& rq, OpenResult& out);

DWORD AttributesOf(const std::string& host, const struct stat& st);
void ToFileTime(const struct timespec& ts, FILETIME& ft);
int FdOfHandle(HANDLE h);

}  // namespace twk
