// The C runtime's file functions on Windows paths (drive letters, '\' separators, names
// matched without regard to case). The streams are ordinary FILE* streams: read, write,
// seek and close them with fread, fwrite, fseek, ftell and fclose. Opens take part in the
// share modes of CreateFileA (the runtime's default: others may read and write).
#pragma once

#include <tw/windef.h>

#include <cstdio>

#define _SH_DENYRW 0x10  // deny read and write
#define _SH_DENYWR 0x20  // deny write
#define _SH_DENYRD 0x30  // deny read
#define _SH_DENYNO 0x40  // deny none

extern "C" {
// fopen on a Windows path: the modes of fopen ("r", "w+b", "a", ...; 'b' and 't' are
// accepted, text is not translated). NULL with errno set when it cannot be opened.
TWAPI FILE* TwFopen(const char* path, const char* mode);
// The runtime's fopen with a share flag (_SH_DENY...).
TWAPI FILE* _fsopen(const char* path, const char* mode, int shflag);
// 0, or an errno value (and *stream NULL).
TWAPI int fopen_s(FILE** stream, const char* path, const char* mode);
// remove, rename, unlink, access, mkdir, rmdir, chdir and getcwd on Windows paths;
// 0 or -1 with errno, as the runtime's functions answer.
TWAPI int TwRemove(const char* path);
TWAPI int TwRename(const char* oldPath, const char* newPath);
TWAPI int _unlink(const char* path);
TWAPI int _access(const char* path, int mode);  // 0 exists, 2 writable, 4 readable, 6 both
TWAPI int _mkdir(const char* path);
TWAPI int _rmdir(const char* path);
TWAPI int _chdir(const char* path);
TWAPI char* _getcwd(char* buffer, int maxlen);
TWAPI char* _getdcwd(int drive, char* buffer, int maxlen);
// The size of an open stream's file, or -1.
TWAPI long _filelength(int fd);
}
