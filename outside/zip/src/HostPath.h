// Windows paths (drive letters, either separator) to the host paths that libzip opens.
#pragma once

#include <string>

namespace zippath {

// The host path for a Windows or host path; false when the path is empty or names a drive
// that is not mapped.
bool ToHost(const char* path, std::string& host);

// Opens a file the walk found, for reading: -1 with errno set when it is no longer a plain
// file (ELOOP for a link, EINVAL for a pipe, device or folder put in its place since),
// without waiting on a pipe.
int OpenPlainFile(const std::string& host);

}  // namespace zippath
