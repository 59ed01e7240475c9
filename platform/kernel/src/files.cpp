// Files: opening with share modes, reading and writing, deleting, moving, copying,
// folders and attributes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files_internal.h"

namespace twk {

// ---- attributes
bool IsReadOnlyMode(unsigned mode) { return !(mode & S_IWUSR); }

// Linux lets ordinary programs set extended attributes only under the "user." prefix.
static const char kHiddenAttr[] = "user.tidewell.hidden";

// Only the single byte '1' counts as hidden. A longer value does not fit the one-byte buffer, so
// getxattr fails and the file counts as visible, as it does when the attribute is absent.
bool GetHidden(const std::string& host) {
  char v = 0;
  ssize_t n = getxattr(host.c_str(), kHiddenAttr, &v, 1);
  return n == 1 && v == '1';
}

// Hidden is an extended attribute; a file system without them keeps no hidden mark, and
// that is no failure. User attributes need write permission, which a read-only file
// lacks, so the owner's write bit is lent for the change.
bool SetHidden(const std::string& host, bool hidden) {
  // Removing a mark that is not there counts as success, so clearing hidden can be repeated.
  auto apply = [&]() -> int {
    if (hidden) return setxattr(host.c_str(), kHiddenAttr, "1", 1, 0);
    int r = removexattr(host.c_str(), kHiddenAttr);
    return (r != 0 && errno == ENODATA) ? 0 : r;
  };
  if (apply() == 0) return true;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return true;
  if (errno == EACCES || errno == EPERM) {
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR) &&
        chmod(host.c_str(), st.st_mode | S_IWUSR) == 0) {
      // The original mode is put back whether or not the change worked. errno is carried across
      // that chmod so that the caller's SetErrFromErrno reports why the attribute call failed.
      int r = apply();
      int e = errno;
      chmod(host.c_str(), st.st_mode & 07777);
      errno = e;
      if (r == 0 || errno == ENOTSUP || errno == EOPNOTSUPP) return true;
    }
  }
  return false;
}

// FILE_ATTRIBUTE_NORMAL is returned only when no other bit applies. The caller supplies the stat
// result, while the hidden mark is read here by path.
DWORD AttributesOf(const std::string& host, const struct stat& st) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnlyMode(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
  if (GetHidden(host)) a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// For times before 1970 the negative seconds wrap as unsigned and the added epoch difference wraps
// them back: -1 s gives 116444735990000000.
void ToFileTime(const struct timespec& ts, FILETIME& ft) {
  uint64_t v =
      uint64_t(int64_t(ts.tv_sec)) * 10000000ull + uint64_t(ts.tv_nsec) / 100 + 116444736000000000ull;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
}

// ---- share modes
// Each open file description holds read locks on bytes far beyond any data: one per access
// it has and one per sharing it denies. An open checks the opposite bytes under a brief
// flock of its own description, so check and take are one step between processes.
namespace {
// Lock ranges may lie beyond the end of a file, so these bytes need not exist and reads and writes
// of real data do not touch them. A slot's number is added to this base.
constexpr off_t kLockBase = off_t(0x7fffffff00000000ll);
// The order fixes which byte stands for what. Processes that share files must agree on it, so
// renumbering breaks share checks between old and new builds that run side by side.
enum Slot { kAccRead, kAccWrite, kAccDelete, kDenyRead, kDenyWrite, kDenyDelete };

// Asks whether a write lock could be placed, which any read lock of another open description would
// prevent; nothing is locked by asking. Locks held by fd's own description do not count, so a file
// does not conflict with itself. A failed query reads as not held.
bool Held(int fd, int slot) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  // F_OFD_GETLK requires l_pid to be 0, which the memset provides.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Read locks coexist, so many openers can hold the same slot at once. The description must be open
// for reading. The lock belongs to the description and goes when its last descriptor is closed.
bool Take(int fd, int slot) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + slot;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

// Say one opener reads with FILE_SHARE_READ: it holds kAccRead, kDenyWrite and kDenyDelete. A
// second opener that wants to write finds kDenyWrite held and is refused. A second reader with the
// same share finds neither kDenyRead, kAccWrite nor kAccDelete held, so both stay open. On
// conflict no lock is taken.
bool ShareAcquire(int fd, bool read, bool write, bool del, DWORD share) {
  bool locked = flock(fd, LOCK_EX) == 0;
  bool denyRead = !(share & FILE_SHARE_READ), denyWrite = !(share & FILE_SHARE_WRITE),
       denyDelete = !(share & FILE_SHARE_DELETE);
  bool conflict = (read && Held(fd, kDenyRead)) || (write && Held(fd, kDenyWrite)) ||
                  (del && Held(fd, kDenyDelete)) || (denyRead && Held(fd, kAccRead)) ||
                  (denyWrite && Held(fd, kAccWrite)) || (denyDelete && Held(fd, kAccDelete));
  if (!conflict) {
    if (read) Take(fd, kAccRead);
    if (write) Take(fd, kAccWrite);
    if (del) Take(fd, kAccDelete);
    if (denyRead) Take(fd, kDenyRead);
    if (denyWrite) Take(fd, kDenyWrite);
    if (denyDelete) Take(fd, kDenyDelete);
  }
  if (locked) flock(fd, LOCK_UN);
  return !conflict;
}

// Opens the file briefly just to query the delete slot. A file that cannot be opened counts as not
// denied, which leaves the decision to the unlink or rename that follows. O_NONBLOCK keeps a named
// pipe from stalling the open.
bool DeleteDenied(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX) == 0;
  bool denied = Held(fd, kDenyDelete);
  if (locked) flock(fd, LOCK_UN);
  close(fd);
  return denied;
}

// ---- opening
bool OpenFile(const char* path, const OpenRequest& rq, OpenResult& out) {
  out = OpenResult();
  HostLookup l;
  if (!Lookup(path, l)) return false;
  return OpenLooked(l, rq, out);
}

// Takes a finished lookup, so CopyData can pass host paths directly. The order is: decide from the
// disposition, check attributes, open, claim the share modes, and only then change the file. On
// success out.fd belongs to the caller; failures after the open close it here.
bool OpenLooked(const HostLookup& l, const OpenRequest& rq, OpenResult& out) {
  out = OpenResult();
  if (!l.parentExists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (l.exists && l.isDir && !rq.directory) {
    SetErr(ERROR_ACCESS_DENIED);
    return false;
  }
  bool truncate = false, create = false, excl = false;
  // A successful open can still leave ERROR_ALREADY_EXISTS behind, which is how callers of
  // CREATE_ALWAYS and OPEN_ALWAYS learn that the file was there before.
  DWORD okError = ERROR_SUCCESS;
  switch (rq.disposition) {
    case CREATE_NEW:
      if (l.exists) {
        SetErr(ERROR_FILE_EXISTS);
        return false;
      }
      create = excl = true;
      break;
    case CREATE_ALWAYS:
      if (l.exists) {
        truncate = true;
        okError = ERROR_ALREADY_EXISTS;
      } else {
        create = true;
      }
      break;
    case OPEN_EXISTING:
      if (!l.exists) {
        SetNotFound(l);
        return false;
      }
      break;
    case OPEN_ALWAYS:
      if (l.exists)
        okError = ERROR_ALREADY_EXISTS;
      else
        create = true;
      break;
    case TRUNCATE_EXISTING:
      if (!l.exists) {
        SetNotFound(l);
        return false;
      }
      if (!rq.write) {
        SetErr(ERROR_INVALID_PARAMETER);
        return false;
      }
      truncate = true;
      break;
    default: SetErr(ERROR_INVALID_PARAMETER); return false;
  }
  struct stat st;
  if ((rq.write || truncate) && l.exists && stat(l.host.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode)) {
    SetErr(ERROR_ACCESS_DENIED);  // read-only holds for root too
    return false;
  }
  // Replacing a hidden file takes the hidden attribute in the request, as on Windows.
  if (l.exists && rq.disposition == CREATE_ALWAYS && !(rq.attributes & FILE_ATTRIBUTE_HIDDEN) &&
      GetHidden(l.host)) {
    SetErr(ERROR_ACCESS_DENIED);
    return false;
  }
  // Write-only opens ask for read access as well, so that the description can hold the
  // share locks; the handle still refuses reads.
  // O_NONBLOCK: a named pipe (or a device) put where a file was expected must not hold the
  // open, nor later reads and writes, without end; a regular file loses it again below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // O_EXCL makes the kernel refuse a file that appeared after the lookup, so CREATE_NEW holds even
  // when two processes race.
  if (create) flags |= O_CREAT | (excl ? O_EXCL : 0);
  int fd = -1;
  // A folder is opened read-only whatever access was asked for, since Linux refuses to open one
  // for writing.
  if (rq.directory && l.isDir) {
    fd = open(l.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else if (rq.write) {
    fd = open(l.host.c_str(), flags | O_RDWR, 0666);
    // This retry serves a file that grants write but not read permission. It is not tried when the
    // caller wants to read, because the handle could not do so.
    if (fd < 0 && errno == EACCES && !rq.read) fd = open(l.host.c_str(), flags | O_WRONLY, 0666);
  } else {
    fd = open(l.host.c_str(), flags | O_RDONLY, 0666);
  }
  if (fd < 0) {
    // The general mapping would give ERROR_ALREADY_EXISTS, while an open that finds the name taken
    // reports ERROR_FILE_EXISTS.
    if (errno == EEXIST)
      SetErr(ERROR_FILE_EXISTS);
    else
      SetErrFromErrno();
    return false;
  }
  struct stat opened;
  if (fstat(fd, &opened) == 0 && (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)))
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!ShareAcquire(fd, rq.read, rq.write, rq.del, rq.share)) {
    close(fd);
    SetErr(ERROR_SHARING_VIOLATION);
    return false;
  }
  // Truncation waits until the share check has passed. With O_TRUNC in the open flags, a request
  // refused for sharing would already have emptied the file under its other user.
  if (truncate && ftruncate(fd, 0) != 0) {
    SetErrFromErrno();
    close(fd);
    return false;
  }
  // Attributes apply only to a new file. Hidden is set before read-only, because setting it needs
  // the write bit. The mask 07555 drops all three write bits, so 0644 becomes 0444, yet fd stays
  // writable since permissions are checked at open.
  if (create) {
    if (rq.attributes & FILE_ATTRIBUTE_HIDDEN) SetHidden(l.host, true);
    if (rq.attributes & FILE_ATTRIBUTE_READONLY) {
      struct stat cs;
      if (fstat(fd, &cs) == 0) fchmod(fd, cs.st_mode & 07555);
    }
  }
  out.fd = fd;
  out.host = l.host;
  out.created = create;
  // Set last, because the calls above may have left another code behind.
  SetErr(okError);
  return true;
}

// Owns the descriptor, and with it the share locks. Duplicated handles share one FileObj, so the
// close, and the delete if deleteOnClose is set, wait for the last reference.
struct FileObj : KObject {
  int fd = -1;
  // canRead and canWrite hold what the caller asked for. They must be checked before using fd,
  // because a write-only request may have been opened O_RDWR.
  bool canRead = false, canWrite = false, appendOnly = false, deleteOnClose = false;
  std::string host;
  ~FileObj() override {
    // Linux allows a name to be removed while the file is open, so the order of unlink and close
    // does not matter for the unlink to succeed.
    if (deleteOnClose) unlink(host.c_str());
    if (fd >= 0) close(fd);
  }
};

static std::shared_ptr<FileObj> FileOf(HANDLE h) {
  auto f = GetAs<FileObj>(h);
  if (!f) SetErr(ERROR_INVALID_HANDLE);
  return f;
}

// Lends the descriptor without giving up ownership: the caller must not close it, and it is valid
// only while the FileObj lives. Unlike FileOf, this leaves the last error alone when h is not a
// file.
int FdOfHandle(HANDLE h) {
  auto f = GetAs<FileObj>(h);
  return f ? f->fd : -1;
}

}  // namespace twk

using namespace twk;

extern "C" {

TWAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  OpenRequest rq;
  rq.read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  rq.write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  rq.del = dwDesiredAccess & (0x00010000UL | GENERIC_ALL);
  rq.share = dwShareMode;
  rq.disposition = dwCreationDisposition;
  // The low 16 bits carry the attributes and the high ones the FILE_FLAG values, which are picked
  // out separately.
  rq.attributes = dwFlagsAndAttributes & 0xffff;
  rq.directory = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  OpenResult r;
  if (!OpenFile(lpFileName, rq, r)) return INVALID_HANDLE_VALUE;
  // Saved and put back after the handle is made, so that ERROR_ALREADY_EXISTS from the open
  // reaches the caller.
  DWORD err = GetLastError();
  auto obj = std::make_shared<FileObj>();
  obj->fd = r.fd;
  obj->host = r.host;
  obj->canRead = rq.read;
  obj->canWrite = rq.write;
  // Append-only applies when append is the sole write right asked for. With GENERIC_WRITE, writes
  // go to the current position.
  obj->appendOnly = (dwDesiredAccess & FILE_APPEND_DATA) &&
                    !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
  obj->deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE h = AddHandle(obj);
  SetErr(err);
  return h;
}

// Keeps reading until n bytes have arrived or the file ends. Reaching the end is success with a
// short count: asking for 100 with 30 left returns TRUE and 30, and the next call returns TRUE and
// 0. On an error the count shows what was read before it.
TWAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead,
                           LPOVERLAPPED lpOverlapped) {
  if (lpRead) *lpRead = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canRead) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (n && !lpBuffer) {
    SetErr(ERROR_NOACCESS);
    return FALSE;
  }
  DWORD total = 0;
  while (total < n) {
    ssize_t got = read(f->fd, static_cast<char*>(lpBuffer) + total, n - total);
    if (got < 0) {
      // A signal interrupted the call before any data moved, so it is simply repeated.
      if (errno == EINTR) continue;
      SetErrFromErrno();
      if (lpRead) *lpRead = total;
      return FALSE;
    }
    if (got == 0) break;
    total += DWORD(got);
  }
  if (lpRead) *lpRead = total;
  return TRUE;
}

TWAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten,
                            LPOVERLAPPED lpOverlapped) {
  if (lpWritten) *lpWritten = 0;
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (n && !lpBuffer) {
    SetErr(ERROR_NOACCESS);
    return FALSE;
  }
  // Done on every call, so a seek between two writes does not make an append-only handle overwrite
  // earlier data.
  if (f->appendOnly) lseek(f->fd, 0, SEEK_END);
  DWORD total = 0;
  while (total < n) {
    // write may accept fewer bytes than asked, so the loop continues from where it stopped.
    ssize_t put = write(f->fd, static_cast<const char*>(lpBuffer) + total, n - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetErrFromErrno();
      if (lpWritten) *lpWritten = total;
      return FALSE;
    }
    total += DWORD(put);
  }
  if (lpWritten) *lpWritten = total;
  return TRUE;
}

// Works out the target first and moves only once it is acceptable, so a rejected seek leaves the
// position as it was. From position 10, a distance of -11 gives ERROR_NEGATIVE_SEEK. A target past
// the end is accepted, and the file grows only when something is written there.
static bool SeekTo(int fd, int64_t distance, DWORD method, int64_t& pos) {
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    // The size comes from fstat because lseek to the end would already move the position.
    base = fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
  } else {
    SetErr(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (base < 0) {
    SetErrFromErrno();
    return false;
  }
  if ((distance < 0 && base + distance < 0)) {
    SetErr(ERROR_NEGATIVE_SEEK);
    return false;
  }
  pos = lseek(fd, off_t(base + distance), SEEK_SET);
  if (pos < 0) {
    SetErrFromErrno();
    return false;
  }
  return true;
}

TWAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                                  DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form one signed 64-bit distance: high -1 and low -10 combine
  // to -10. Without it, the low part alone is signed, which limits the reach to 2 GB either way.
  int64_t distance =
      lpDistanceToMoveHigh
          ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove))
          : int64_t(lDistanceToMove);
  int64_t pos;
  if (!SeekTo(f->fd, distance, dwMoveMethod, pos)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(pos >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER, for example at
  // 0xFFFFFFFF. Clearing the last error is what lets the caller tell that from a failure, and
  // _llseek depends on it.
  SetErr(NO_ERROR);
  return DWORD(pos);
}

TWAPI BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                   PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  int64_t pos;
  if (!SeekTo(f->fd, liDistanceToMove.QuadPart, dwMoveMethod, pos)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
}

// Cuts the file at the current position or extends it to there; Linux fills an extension with
// zeros.
TWAPI BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  fsync(f->fd);
  return TRUE;
}

TWAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto f = FileOf(hFile);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetErrFromErrno();
    return INVALID_FILE_SIZE;
  }
  uint64_t size = uint64_t(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size >> 32);
  // As in SetFilePointer, a size whose low half equals INVALID_FILE_SIZE is told from failure by
  // the cleared last error.
  SetErr(NO_ERROR);
  return DWORD(size);
}

TWAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto f = FileOf(hFile);
  if (!f || !lpFileSize) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

// Any of the three pointers may be null to skip that time. The creation slot is filled from
// st_ctim, the inode change time.
TWAPI BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  if (lpCreationTime) ToFileTime(st.st_ctim, *lpCreationTime);
  if (lpLastAccessTime) ToFileTime(st.st_atim, *lpLastAccessTime);
  if (lpLastWriteTime) ToFileTime(st.st_mtim, *lpLastWriteTime);
  return TRUE;
}

// ---- 16-bit style functions: an HFILE is the handle's value.
TWAPI HFILE WINAPI _lopen(LPCSTR lpPathName, int iReadWrite) {
  // The low two bits select the access, and the bits under 0x70 the share mode. An unlisted access
  // value falls back to reading.
  DWORD access = (iReadWrite & 3) == OF_WRITE       ? GENERIC_WRITE
                 : (iReadWrite & 3) == OF_READWRITE ? GENERIC_READ | GENERIC_WRITE
                                                    : GENERIC_READ;
  DWORD share;
  switch (iReadWrite & 0x70) {
    case OF_SHARE_EXCLUSIVE: share = 0; break;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    // No branch grants FILE_SHARE_DELETE, so DeleteFileA and MoveFileExA report a sharing
    // violation while a file opened here stays open.
    default: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
  }
  HANDLE h = CreateFileA(lpPathName, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
  // Handles from the table are small numbers, so they fit the narrower HFILE.
  return h == INVALID_HANDLE_VALUE ? HFILE_ERROR : HFILE((uintptr_t)h);
}

TWAPI HFILE WINAPI _lcreat(LPCSTR lpPathName, int iAttribute) {
  // An existing file is emptied. Only the lowest three attribute bits are passed on.
  HANDLE h = CreateFileA(lpPathName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_ALWAYS, DWORD(iAttribute & 7), nullptr);
  return h == INVALID_HANDLE_VALUE ? HFILE_ERROR : HFILE((uintptr_t)h);
}

// Widens through unsigned so that the value is not sign-extended. HFILE_ERROR becomes 0xFFFFFFFF,
// which SlotOf refuses because it is not a multiple of four from the base.
static HANDLE FromHfile(HFILE h) { return (HANDLE)(uintptr_t)(unsigned)h; }

TWAPI UINT WINAPI _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes) {
  DWORD got = 0;
  if (!ReadFile(FromHfile(hFile), lpBuffer, uBytes, &got, nullptr)) return UINT(HFILE_ERROR);
  return got;
}

TWAPI UINT WINAPI _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT uBytes) {
  // A write of zero bytes sets the end of the file at the current position instead of doing
  // nothing.
  if (uBytes == 0) return SetEndOfFile(FromHfile(hFile)) ? 0 : UINT(HFILE_ERROR);
  DWORD put = 0;
  if (!WriteFile(FromHfile(hFile), lpBuffer, uBytes, &put, nullptr)) return UINT(HFILE_ERROR);
  return put;
}

TWAPI LONG WINAPI _llseek(HFILE hFile, LONG lOffset, int iOrigin) {
  DWORD r = SetFilePointer(FromHfile(hFile), lOffset, nullptr, DWORD(iOrigin));
  // Both tests are needed, since the returned value alone may be a valid position.
  return r == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR ? HFILE_ERROR : LONG(r);
}

TWAPI HFILE WINAPI _lclose(HFILE hFile) { return CloseHandle(FromHfile(hFile)) ? 0 : HFILE_ERROR; }

// ---- deleting, moving, copying
TWAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  HostLookup l;
  if (!Lookup(lpFileName, l)) return FALSE;
  if (!l.exists) {
    SetNotFound(l);
    return FALSE;
  }
  struct stat st;
  // On Linux, removing a name depends on the folder's permissions, so a read-only file would be
  // deleted without this check. lstat examines a symbolic link itself, and the read-only test is
  // limited to regular files.
  if (l.isDir || lstat(l.host.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (DeleteDenied(l.host)) {
    SetErr(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(l.host.c_str()) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

// Takes host paths and opens both ends through OpenLooked, so share modes and read-only rules hold
// for copies too. The source is opened first, so a refused source leaves the target untouched.
// Others may read the source meanwhile, but the target is shared with nobody.
static bool CopyData(const std::string& from, const std::string& to, bool failIfExists) {
  OpenRequest rq;
  rq.read = true;
  rq.share = FILE_SHARE_READ;
  rq.disposition = OPEN_EXISTING;
  OpenResult src;
  HostLookup lf;
  lf.host = from;
  lf.exists = lf.parentExists = true;
  if (!OpenLooked(lf, rq, src)) return false;
  struct stat st;
  fstat(src.fd, &st);
  OpenRequest wq;
  wq.write = true;
  wq.share = 0;
  // CREATE_NEW adds O_EXCL, so a target that appears after the caller's own check is still not
  // overwritten.
  wq.disposition = failIfExists ? CREATE_NEW : CREATE_ALWAYS;
  OpenResult dst;
  HostLookup lt;
  lt.host = to;
  lt.parentExists = true;
  struct stat probe;
  lt.exists = lstat(to.c_str(), &probe) == 0;
  if (!OpenLooked(lt, wq, dst)) {
    close(src.fd);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(src.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // A single read may take several writes to store; done marks how much of the buffer has gone
    // out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(dst.fd, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Must come before the two close calls, which could change errno.
  if (!ok) SetErrFromErrno();
  if (ok) {
    // The mode is copied after the data, and the hidden mark after the mode; SetHidden lends the
    // write bit if the mode has just made the target read-only.
    fchmod(dst.fd, st.st_mode & 07777);
    SetHidden(dst.host, GetHidden(src.host));
  }
  close(src.fd);
  close(dst.fd);
  return ok;
}

// The target's host path: the stored entry when it exists, else the folder's stored path
// with the last component as given.
static std::string TargetHost(const FullPath& full, const HostLookup& l) {
  if (l.exists || full.parts.empty()) return l.host;
  // For an entry directly under the root the part before the last slash is empty, and the result
  // is a slash plus the name.
  std::string parent = l.host.substr(0, l.host.rfind('/'));
  return (parent.empty() ? "" : parent) + "/" + full.parts.back();
}

// Tries a rename first, which keeps the data in place, and falls back to copy and delete only for
// a file on another file system. A target that is the source under another spelling is handled
// before the test for an existing target, or a mere change of case would fail with
// ERROR_ALREADY_EXISTS.
TWAPI BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  HostLookup src;
  if (!Lookup(lpExistingFileName, src)) return FALSE;
  if (!src.exists) {
    SetNotFound(src);
    return FALSE;
  }
  FullPath dfull;
  HostLookup dst;
  if (!MakeFullPath(lpNewFileName, dfull) || !LookupFull(dfull, dst)) return FALSE;
  if (!dst.parentExists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (!src.isDir && DeleteDenied(src.host)) {
    SetErr(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  struct stat ss, ds;
  lstat(src.host.c_str(), &ss);
  std::string target = TargetHost(dfull, dst);
  // The new name finds the very entry of the old one (another case, or its alias).
  bool sameFile = dst.exists && dst.host == src.host;
  if (sameFile) {
    // A change of case or an alias of the same entry: rename to the name as given.
    std::string parent = dst.host.substr(0, dst.host.rfind('/'));
    // Renaming "Readme.txt" to "README.TXT" finds the stored entry, so the target is built from
    // its folder and the name as typed. If the two are identical there is nothing to do.
    target = parent + "/" + dfull.parts.back();
    if (target == src.host) return TRUE;
    if (rename(src.host.c_str(), target.c_str()) != 0) {
      SetErrFromErrno();
      return FALSE;
    }
    return TRUE;
  }
  if (dst.exists) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
      SetErr(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // Replacement is for files only: a folder on either side is refused, as is a read-only target,
    // which rename itself would overwrite.
    if (dst.isDir || src.isDir || lstat(dst.host.c_str(), &ds) != 0 ||
        (S_ISREG(ds.st_mode) && IsReadOnlyMode(ds.st_mode))) {
      SetErr(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (DeleteDenied(dst.host)) {
      SetErr(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (rename(src.host.c_str(), dst.host.c_str()) == 0) return TRUE;
    // EXDEV means the two paths are on different file systems, the one failure that goes on to the
    // copy below.
    if (errno != EXDEV) {
      SetErrFromErrno();
      return FALSE;
    }
  } else {
    // The no-replace flag makes the kernel refuse a target that was created after the lookup,
    // where a plain rename would overwrite it.
    long r = syscall(SYS_renameat2, AT_FDCWD, src.host.c_str(), AT_FDCWD, target.c_str(),
                     1 /* RENAME_NOREPLACE */);
    // These errors can mean that the kernel or the file system lacks the flag. The target is then
    // probed by hand, and a name that is found is turned into EEXIST so that one branch below
    // handles both cases.
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat probe;
      if (lstat(target.c_str(), &probe) == 0)
        errno = EEXIST;
      else
        r = rename(src.host.c_str(), target.c_str());
    }
    if (r == 0) return TRUE;
    if (errno == EEXIST) {
      SetErr(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    if (errno != EXDEV) {
      SetErrFromErrno();
      return FALSE;
    }
  }
  // Another file system: files are copied, then the source goes.
  if (src.isDir || !(dwFlags & MOVEFILE_COPY_ALLOWED)) {
    SetErr(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  }
  // Passing false lets the copy overwrite, since whether the target may be replaced was settled
  // above. The source is removed only after the whole copy succeeded; if that removal fails, both
  // files remain.
  if (!CopyData(src.host, target, false)) return FALSE;
  if (unlink(src.host.c_str()) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // Without MOVEFILE_REPLACE_EXISTING, an existing target makes the move fail with
  // ERROR_ALREADY_EXISTS.
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

TWAPI BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  HostLookup src;
  if (!Lookup(lpExistingFileName, src)) return FALSE;
  if (!src.exists) {
    SetNotFound(src);
    return FALSE;
  }
  if (src.isDir) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  FullPath dfull;
  HostLookup dst;
  if (!MakeFullPath(lpNewFileName, dfull) || !LookupFull(dfull, dst)) return FALSE;
  if (!dst.parentExists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (dst.exists) {
    if (bFailIfExists) {
      SetErr(ERROR_FILE_EXISTS);
      return FALSE;
    }
    struct stat ds;
    if (dst.isDir || (stat(dst.host.c_str(), &ds) == 0 && IsReadOnlyMode(ds.st_mode))) {
      SetErr(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  // bFailIfExists is passed on so that the rule also holds for a file created after the check
  // above.
  return CopyData(src.host, TargetHost(dfull, dst), bFailIfExists) ? TRUE : FALSE;
}

// ---- folders
TWAPI BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  FullPath full;
  HostLookup l;
  if (!MakeFullPath(lpPathName, full) || !LookupFull(full, l)) return FALSE;
  if (l.exists) {
    SetErr(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (!l.parentExists) {
    SetErr(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // TargetHost keeps the case of the new name as typed. The process umask reduces the 0777.
  if (mkdir(TargetHost(full, l).c_str(), 0777) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  HostLookup l;
  if (!Lookup(lpPathName, l)) return FALSE;
  if (!l.exists) {
    SetNotFound(l);
    return FALSE;
  }
  if (!l.isDir) {
    SetErr(ERROR_DIRECTORY);
    return FALSE;
  }
  struct stat st;
  // rmdir depends on the parent folder's permissions, so the folder's own read-only mark has to be
  // tested here.
  if (stat(l.host.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode)) {
    SetErr(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (rmdir(l.host.c_str()) != 0) {
    // POSIX allows either errno for a folder that still has entries, so both map to one code.
    if (errno == ENOTEMPTY || errno == EEXIST)
      SetErr(ERROR_DIR_NOT_EMPTY);
    else if (errno == EBUSY)
      SetErr(ERROR_SHARING_VIOLATION);
    else
      SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

TWAPI DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  HostLookup l;
  if (!Lookup(lpFileName, l)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // stat follows a symbolic link and fails when its target is gone; lstat then describes the link
  // itself, so a dangling link still has attributes.
  if (!l.exists || (stat(l.host.c_str(), &st) != 0 && lstat(l.host.c_str(), &st) != 0)) {
    SetNotFound(l);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(l.host, st);
}

TWAPI BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  HostLookup l;
  if (!Lookup(lpFileName, l)) return FALSE;
  struct stat st;
  if (!l.exists || stat(l.host.c_str(), &st) != 0) {
    SetNotFound(l);
    return FALSE;
  }
  bool hidden = dwFileAttributes & FILE_ATTRIBUTE_HIDDEN;
  bool readOnly = dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  // The hidden mark first: changing it may need the write bit that read-only takes away.
  if (!SetHidden(l.host, hidden)) {
    SetErrFromErrno();
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, and clearing it returns only the owner's: 0664
  // becomes 0444, then 0644. Group write is not restored.
  mode_t want = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (want != mode && chmod(l.host.c_str(), want) != 0) {
    SetErrFromErrno();
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
