// Windows paths (drive letters, either separator) to the host paths that libzip opens.
#pragma once

#include <string>

namespace zippath {

// The host path for a Windows or host path; false when the path is empty or names a drive
// that is not mapped.
bool ToHost(const char* path, std::string& host);

}  // namespace zippath
