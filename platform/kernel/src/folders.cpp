// The temporary and Windows folders, temporary file names, and the C runtime's file
// functions on Windows paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tw/twpath.h>

#include "files_internal.h"

namespace twk {

// Creates a host folder and the folders above it.
static void MakeHostDirs(const std::string& dir) {
  // Each pass makes one longer prefix: "/a/b" gives "/a", then "/a/b". Searching from i + 1 steps
  // over the leading slash. The result of mkdir is ignored because folders that already exist are
  // the normal case.
  std::string path;
  size_t i = 0;
  while (i < dir.size()) {
    size_t j = dir.find('/', i + 1);
    if (j == std::string::npos) j = dir.size();
    path = dir.substr(0, j);
    mkdir(path.c_str(), 0777);
    i = j;
  }
}

std::string TempDirHost() {
  std::string d = Env("TIDEWELL_TEMP_DIR");
  if (d.empty()) d = Env("TMPDIR");
  if (d.empty()) d = "/tmp";
  MakeHostDirs(d);
  return d;
}

// Without a home folder the user id becomes part of the name, so users sharing /tmp get separate
// folders.
std::string WindowsDirHost() {
  std::string d = Env("TIDEWELL_WINDOWS_DIR");
  if (d.empty()) {
    std::string home = Env("HOME");
    d = home.empty() ? "/tmp/.tidewell-windows-" + std::to_string(getuid()) : home + "/.tidewell/windows";
  }
  MakeHostDirs(d);
  return d;
}

static int ErrnoFromWin(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    default: return EIO;
  }
}

// Call this straight after the failed Windows call, before anything else changes the last error.
// It returns -1 so that callers can return it directly.
static int CrtFail() {
  errno = ErrnoFromWin(GetLastError());
  return -1;
}

}  // namespace twk

using namespace twk;

extern "C" {

TWAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string w = TwWindowsPath(TempDirHost().c_str());
  // Callers append a file name directly, so the path must end in a backslash; a root such as "C:\"
  // already has one.
  if (w.empty() || w.back() != '\\') w += '\\';
  return CopyOut(w, lpBuffer, nBufferLength);
}

// A nonzero uUnique only builds the name and touches no file. Zero searches for a free number and
// leaves an empty file behind to reserve it.
TWAPI UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                   LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetErr(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HostLookup l;
  if (!Lookup(lpPathName, l)) return 0;
  if (!l.exists || !l.isDir) {
    SetErr(ERROR_DIRECTORY);
    return 0;
  }
  std::string dir(lpPathName);
  // A bare "C:" gets no backslash, as that would turn the drive's current folder into its root.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && !(dir.size() == 2 && dir[1] == ':'))
    dir += '\\';
  std::string prefix = lpPrefixString ? std::string(lpPrefixString).substr(0, 3) : "";
  auto nameFor = [&](UINT n) {
    char num[16];
    // Only the low 16 bits count, in hex without padding: folder "C:\tmp", prefix "report" and
    // 0x1ABCD give "C:\tmp\repABCD.TMP".
    snprintf(num, sizeof num, "%X", n & 0xFFFFu);
    return dir + prefix + num + ".TMP";
  };
  auto put = [&](const std::string& name) -> bool {
    if (name.size() >= MAX_PATH) {
      SetErr(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    memcpy(lpTempFileName, name.c_str(), name.size() + 1);
    return true;
  };
  if (uUnique != 0) {
    uUnique &= 0xFFFFu;
    return put(nameFor(uUnique)) ? uUnique : 0;
  }
  // Mixing the tick count with the process id spreads the starting points, so that processes
  // running side by side seldom try the same names. The loop then visits each 16-bit value once,
  // wrapping at 0xFFFF.
  UINT start = (GetTickCount() ^ UINT(getpid()) * 2654435761u) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT n = (start + i) & 0xFFFFu;
    // Zero is the failure result, so it cannot serve as a number.
    if (n == 0) continue;
    std::string name = nameFor(n);
    if (name.size() >= MAX_PATH) {
      SetErr(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    OpenRequest rq;
    rq.write = true;
    // CREATE_NEW fails on a taken name, so a successful open means that this call made the file.
    rq.disposition = CREATE_NEW;
    OpenResult r;
    if (OpenFile(name.c_str(), rq, r)) {
      close(r.fd);
      put(name);
      SetErr(NO_ERROR);
      return n;
    }
    DWORD e = GetLastError();
    // These errors can concern just this one name, so the next number is tried. Others, such as a
    // full disk, would repeat for each number and end the search with the last error kept.
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED &&
        e != ERROR_SHARING_VIOLATION)
      return 0;
  }
  SetErr(ERROR_FILE_EXISTS);
  return 0;
}

TWAPI UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOut(TwWindowsPath(WindowsDirHost().c_str()), lpBuffer, uSize);
}

TWAPI UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOut(TwWindowsPath(WindowsDirHost().c_str()), lpBuffer, uSize);
}

// ---- C runtime
TWAPI FILE* _fsopen(const char* path, const char* mode, int shflag) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  OpenRequest rq;
  bool append = false, plus = strchr(mode, '+') != nullptr, excl = strchr(mode, 'x') != nullptr;
  switch (mode[0]) {
    case 'r':
      rq.read = true;
      rq.write = plus;
      rq.disposition = OPEN_EXISTING;
      break;
    case 'w':
      rq.write = true;
      rq.read = plus;
      // With 'x' an existing file makes the open fail; otherwise it is emptied.
      rq.disposition = excl ? CREATE_NEW : CREATE_ALWAYS;
      break;
    case 'a':
      rq.write = true;
      rq.read = plus;
      rq.disposition = OPEN_ALWAYS;
      append = true;
      break;
    default: errno = EINVAL; return nullptr;
  }
  // The flag says what others are denied, while share says what they may do, so the sense flips:
  // _SH_DENYWR leaves FILE_SHARE_READ.
  switch (shflag) {
    case _SH_DENYRW: rq.share = 0; break;
    case _SH_DENYWR: rq.share = FILE_SHARE_READ; break;
    case _SH_DENYRD: rq.share = FILE_SHARE_WRITE; break;
    default: rq.share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  OpenResult r;
  if (!OpenFile(path, rq, r)) {
    CrtFail();
    return nullptr;
  }
  // With O_APPEND each write lands at the end of the file, even after a seek. The old flags are
  // read first so that they survive.
  if (append) fcntl(r.fd, F_SETFL, fcntl(r.fd, F_GETFL) | O_APPEND);
  // The stream mode follows the access the descriptor really has, since fdopen refuses a mode that
  // does not fit. "w" does not truncate here; the disposition has already settled that.
  int acc = fcntl(r.fd, F_GETFL) & O_ACCMODE;
  const char* fm = acc == O_RDWR ? (append ? "a+" : "r+") : acc == O_WRONLY ? (append ? "a" : "w") : "r";
  FILE* f = fdopen(r.fd, fm);
  // On success the stream owns the descriptor. On failure it must be closed here, with errno saved
  // because close may overwrite it.
  if (!f) {
    int e = errno;
    close(r.fd);
    errno = e;
  }
  return f;
}

TWAPI FILE* TwFopen(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

TWAPI int fopen_s(FILE** stream, const char* path, const char* mode) {
  if (!stream) return EINVAL;
  *stream = TwFopen(path, mode);
  return *stream ? 0 : errno;
}

TWAPI int _unlink(const char* path) { return DeleteFileA(path) ? 0 : CrtFail(); }
TWAPI int TwRemove(const char* path) { return _unlink(path); }

TWAPI int TwRename(const char* oldPath, const char* newPath) {
  // No replace flag is passed, so an existing target makes the move fail; copying is allowed so
  // that a file can go to another volume.
  if (MoveFileExA(oldPath, newPath, MOVEFILE_COPY_ALLOWED)) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    errno = EACCES;  // the runtime's rename does not replace
    return -1;
  }
  return CrtFail();
}

TWAPI int _access(const char* path, int mode) {
  DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES) return CrtFail();
  // Bit 2 asks for write access, so modes 2 and 6 fail on a read-only file. For other modes it is
  // enough that the path exists.
  if ((mode & 2) && (a & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

TWAPI int _mkdir(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : CrtFail(); }
TWAPI int _rmdir(const char* path) { return RemoveDirectoryA(path) ? 0 : CrtFail(); }
TWAPI int _chdir(const char* path) { return SetCurrentDirectoryA(path) ? 0 : CrtFail(); }

static char* CwdInto(const std::string& text, char* buffer, int maxlen) {
  if (!buffer) {
    // The caller must free this block. It holds at least maxlen bytes but grows to fit: a text of
    // 10 characters with maxlen 5 gets 11.
    size_t room = std::max<size_t>(text.size() + 1, maxlen > 0 ? size_t(maxlen) : 0);
    buffer = static_cast<char*>(malloc(room));
    if (!buffer) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (maxlen <= 0 || size_t(maxlen) <= text.size()) {
    // The terminating zero needs room too: 10 characters fail with maxlen 10 and fit with 11.
    errno = ERANGE;
    return nullptr;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

TWAPI char* _getcwd(char* buffer, int maxlen) {
  FullPath full;
  if (!MakeFullPath(".", full)) return nullptr;
  return CwdInto(full.Text(), buffer, maxlen);
}

TWAPI char* _getdcwd(int drive, char* buffer, int maxlen) {
  if (drive == 0) return _getcwd(buffer, maxlen);
  if (drive < 1 || drive > 26) {
    errno = EACCES;
    return nullptr;
  }
  // Drive 3 becomes "C:", without a backslash because the drive's current folder is wanted and not
  // its root.
  char driveOnly[3] = {char('A' + drive - 1), ':', 0};
  FullPath full;
  if (!MakeFullPath(driveOnly, full)) return nullptr;
  return CwdInto(full.Text(), buffer, maxlen);
}

// Asking fstat leaves the file position alone, which seeking to the end would not.
TWAPI long _filelength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return long(st.st_size);
}

}  // extern "C"
