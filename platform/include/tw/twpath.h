// Windows paths and host paths, for the platform libraries and the C runtime functions.
//
// A Windows path names a drive (a letter mapped to a host folder: C: is "/" unless
// TIDEWELL_DRIVE_C says otherwise, other letters by TIDEWELL_DRIVE_<letter>), or is relative
// to the current drive and folder; '\' and '/' both separate; each component is matched
// without regard to ASCII case, and an 8.3 alias names the same file as its long name.
#pragma once

#include <tw/windef.h>

#include <string>

// The host path of a Windows path: components that exist are spelled as stored, the rest
// as given. Empty when the path names no mapped drive (sets the last error then).
TWAPI std::string TwHostPath(const char* windowsPath);

// The Windows path of a host path (an absolute one, or relative to the host's current
// folder): the drive whose folder holds it (the longest match), then backslashes.
TWAPI std::string TwWindowsPath(const char* hostPath);

// ASCII-only case folding, the same the path lookup uses.
TWAPI int TwCompareNoCase(const char* a, const char* b);
