// winbase part of <windows.h>: files, paths, profile files, modules, processes, threads.
// Paths are Windows paths (drive letters mapped to host folders, '\' or '/' separators,
// names matched without regard to ASCII case); see tw/twpath.h for the mapping.
#pragma once

#include <tw/windef.h>

#include <cstdarg>

// ---------------------------------------------------------------------------------------
// Error codes (GetLastError).
#define ERROR_SUCCESS 0L
// The same value as ERROR_SUCCESS; it is the code to compare with when a return value alone cannot
// tell success from failure, as with SetFilePointer.
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_CURRENT_DIRECTORY 16L
#define ERROR_NOT_SAME_DEVICE 17L
// The normal end of a folder listing: FindNextFileA returns FALSE with this code once the entries
// run out, so a loop must not report it as a failure.
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_NETPATH 53L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_DLL_INIT_FAILED 1114L
// A last-error code. A wait that runs out of time reports WAIT_TIMEOUT (258) as its return value
// instead, so the two must not be compared with each other.
#define ERROR_TIMEOUT 1460L

// ---------------------------------------------------------------------------------------
// Shared records.
typedef struct _FILETIME {
  // The halves form one count of 100-nanosecond steps since 1601: (high << 32) + low, with high
  // widened to 64 bits before the shift. High 1 and low 0 is 4294967296 steps, about 429.5
  // seconds. The record is aligned for a DWORD, so copy the halves rather than cast its address to
  // a 64-bit integer pointer.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // 0 is Sunday, while wMonth and wDay count from 1.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// nLength must hold sizeof(SECURITY_ATTRIBUTES). A NULL pointer in place of the record asks for
// the defaults, with a handle that child processes do not inherit.
typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Accepted for the signatures; asynchronous I/O is not offered (pass NULL).
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Both views share the same 8 bytes. LowPart is unsigned and HighPart carries the sign: a QuadPart
// of -1 reads as LowPart 0xFFFFFFFF and HighPart -1. The halves are reached through the member u,
// as in value.u.LowPart.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// All bits set, widened through LONG_PTR to the full width of a pointer. CreateFileA and
// FindFirstFileA fail with this value, whereas CreateEventA, CreateThread and OpenProcess fail
// with NULL, so a check must match the function that made the handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// ---------------------------------------------------------------------------------------
// Last error, per thread.
extern "C" {
// Read it directly after the call that failed, because a later call, even one made for cleaning up
// or logging, may replace the value.
TWAPI DWORD WINAPI GetLastError(void);
TWAPI void WINAPI SetLastError(DWORD dwErrCode);
}

// ---------------------------------------------------------------------------------------
// Files.
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// These are plain numbers, not bits to combine. CREATE_NEW fails if the file exists; CREATE_ALWAYS
// empties an existing file or makes one; OPEN_EXISTING fails if it is missing; OPEN_ALWAYS keeps
// the contents or makes one; TRUNCATE_EXISTING empties a file that must exist and needs
// GENERIC_WRITE.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
// Compare with this before testing single bits. It has every bit set, so 0xFFFFFFFF &
// FILE_ATTRIBUTE_DIRECTORY gives 0x10 and a missing path would pass for a folder.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// The FILE_FLAG bits start at 0x02000000, above the FILE_ATTRIBUTE bits, so both fit in the one
// dwFlagsAndAttributes argument: FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE is 0x04000080.
#define FILE_FLAG_WRITE_THROUGH 0x80000000UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL
#define FILE_FLAG_NO_BUFFERING 0x20000000UL
#define FILE_FLAG_RANDOM_ACCESS 0x10000000UL
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000UL
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000UL
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000UL

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
// This can also be the low half of a real position: 0x1FFFFFFFF has the low half 0xFFFFFFFF. When
// a high half is in use, failure is certain only if GetLastError is not NO_ERROR as well.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
// The same ambiguity as for SetFilePointer: a file of 4294967295 bytes has this low half.
// GetFileSizeEx keeps the result apart from the success flag.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
// Lets a move to another volume fall back to copying and deleting, which is not one atomic step.
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

extern "C" {
TWAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// At the end of a file a synchronous read succeeds with a count of 0, so a read loop must stop on
// the count and not wait for FALSE.
TWAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                           LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
TWAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                            LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
// With lpDistanceToMoveHigh the two arguments form one signed 64-bit distance, and the high half
// of the new position comes back through the pointer. 5368709120 bytes is high 1 and low
// 0x40000000; a step of -1 needs -1 in both halves. With NULL the distance is just the signed
// 32-bit value.
TWAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                                  DWORD dwMoveMethod);
TWAPI BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                   PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
// Cuts or extends the file at the current file pointer, so the pointer must be set first.
TWAPI BOOL WINAPI SetEndOfFile(HANDLE hFile);
TWAPI BOOL WINAPI FlushFileBuffers(HANDLE hFile);
TWAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
TWAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
TWAPI BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                              LPFILETIME lpLastWriteTime);
// Closes any kernel handle: file, process, thread, event, mutex.
TWAPI BOOL WINAPI CloseHandle(HANDLE hObject);
// The new handle refers to the same object but is closed separately from the source, unless
// DUPLICATE_CLOSE_SOURCE hands the source over.
TWAPI BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                  HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle, DWORD dwDesiredAccess,
                                  BOOL bInheritHandle, DWORD dwOptions);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
// Takes the access of the source handle; dwDesiredAccess is then ignored.
#define DUPLICATE_SAME_ACCESS 0x00000002

TWAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
// Fails with ERROR_ALREADY_EXISTS when the target exists.
TWAPI BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
// MOVEFILE_REPLACE_EXISTING replaces the target in one atomic rename.
TWAPI BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// TRUE refuses to overwrite and FALSE overwrites, the opposite sense to MOVEFILE_REPLACE_EXISTING.
TWAPI BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
TWAPI BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// The folder must be empty; ERROR_DIR_NOT_EMPTY is the code for one that is not.
TWAPI BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
// 0x10 folder, 0x02 hidden (kept in an extended attribute), 0x01 read-only (the owner's
// write bit), FILE_ATTRIBUTE_NORMAL for a file with none of them.
TWAPI DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
// Sets the whole group of settable attributes, so read the old value and change one bit in it:
// 0x03 & ~FILE_ATTRIBUTE_READONLY leaves 0x02, hidden. If no bit is left, pass
// FILE_ATTRIBUTE_NORMAL.
TWAPI BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
}

// Folder listings.
typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first here, unlike in FILETIME. The size is high * 4294967296 + low, so
  // high 1 and low 5 is 4294967301 bytes; reading the low half alone goes wrong from 4 GB on.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // The bare name without its folder; callers must join it to the folder they searched before
  // opening the file.
  CHAR cFileName[MAX_PATH];
  // Room for an 8.3 name: 8 + 1 + 3 characters and the NUL take 13 of the 14 bytes.
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;
// The fields add up to 4 + 3 * 8 + 4 * 4 + 260 + 14 = 318 bytes, and the 4-byte alignment rounds
// that up to 320. A changed field type or packing stops the build here.
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA keeps its Windows layout");

extern "C" {
// "." and ".." come first (not at a drive's root), then the entries in name order.
TWAPI HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// FindFirstFileA has already filled in the first entry, so a loop handles the record before it
// calls this, or that entry is lost.
TWAPI BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Ends a search from FindFirstFileA; a search handle is released here and not through CloseHandle.
TWAPI BOOL WINAPI FindClose(HANDLE hFindFile);
}

// 16-bit style file functions.
typedef int HFILE;
// HFILE is an int, not a HANDLE, so these files belong to the _l functions and not to ReadFile or
// CloseHandle. _lread and _lwrite return UINT, where the failure value appears as 0xFFFFFFFF.
#define HFILE_ERROR ((HFILE)-1)
#define OF_READ 0x00000000
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
#define OF_SHARE_COMPAT 0x00000000
// The share modes are values in a field, not separate bits: OF_SHARE_DENY_READ (0x30) contains the
// bits of both 0x10 and 0x20. Mask with 0x70 and compare, instead of testing one bit.
#define OF_SHARE_EXCLUSIVE 0x00000010
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_SHARE_DENY_READ 0x00000030
#define OF_SHARE_DENY_NONE 0x00000040

extern "C" {
TWAPI HFILE WINAPI _lopen(LPCSTR lpPathName, int iReadWrite);
// Creates the file or empties an existing one, whereas _lopen needs the file to exist.
TWAPI HFILE WINAPI _lcreat(LPCSTR lpPathName, int iAttribute);
TWAPI UINT WINAPI _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes);
TWAPI UINT WINAPI _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT uBytes);
TWAPI LONG WINAPI _llseek(HFILE hFile, LONG lOffset, int iOrigin);
// Returns 0 on success and HFILE_ERROR on failure, so it must not be tested like the BOOL of
// CloseHandle.
TWAPI HFILE WINAPI _lclose(HFILE hFile);
}

// ---------------------------------------------------------------------------------------
// Paths, drives, current folder, temporary and Windows folders.
#define _MAX_PATH 260
// The sizes include the NUL: a letter, a colon and the NUL make 3.
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

extern "C" {
// Both return the length without the NUL, or the room needed including the NUL when the
// buffer is too small.
TWAPI DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
// The current folder belongs to the process, so a change also alters how relative paths resolve on
// other threads.
TWAPI BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName);
// Works on the text of the name, so the file need not exist. lpFilePart receives a pointer into
// lpBuffer and is of use just as long as that buffer.
TWAPI DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                                    LPSTR* lpFilePart);
// The 8.3 form of an existing path; 0 when it does not exist.
TWAPI DWORD WINAPI GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer);
// The stored (long) names of an existing path.
TWAPI DWORD WINAPI GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer);
// With a trailing backslash.
TWAPI DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// uUnique 0: the system picks the number and creates the empty file.
TWAPI UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                                   LPSTR lpTempFileName);
// The folder where bare profile-file names live (created on demand).
TWAPI UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
// Like GetWindowsDirectoryA it takes the buffer first and then the size, the reverse of
// GetCurrentDirectoryA and GetTempPathA.
TWAPI UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// One bit per drive, with A as bit 0. C is drive 3 for _getdrive and bit 1 << (3 - 1) = 4 here.
TWAPI DWORD WINAPI GetLogicalDrives(void);
TWAPI UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName);
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_FIXED 3

// The C runtime's drive functions: 1 is A.
TWAPI int _getdrive(void);
// Returns 0 on success and -1 on failure, unlike the BOOL functions around it.
TWAPI int _chdrive(int drive);
// No sizes are passed, so each buffer needs the room of its _MAX_ constant. The separators stay
// with the parts: C:\data\a.txt gives "C:", "\data\", "a" and ".txt".
TWAPI void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
TWAPI void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
}

// ---------------------------------------------------------------------------------------
// Profile (INI) files. A file name without a folder lives in the Windows folder.
extern "C" {
// A NULL section or key name asks for a list of names instead, each ending in a NUL, with one more
// NUL after the last. A result of nSize - 1 for a value, or nSize - 2 for a list, means it may
// have been cut; retry with a larger buffer.
TWAPI DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                            LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// The result is unsigned, so a default of -1 comes back as 4294967295 and must be cast to int
// before a signed comparison.
TWAPI UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// A NULL lpString deletes the key, and a NULL lpKeyName deletes the whole section, so a NULL
// passed by mistake loses settings.
TWAPI BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                             LPCSTR lpFileName);
TWAPI DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize, LPCSTR lpFileName);
}

// ---------------------------------------------------------------------------------------
// Text.
extern "C" {
// Only ASCII letters change (the 8-bit text is UTF-8). A pointer whose high word is 0
// is one character, and the changed character comes back the same way.
TWAPI LPSTR WINAPI CharLowerA(LPSTR lpsz);
TWAPI LPSTR WINAPI CharUpperA(LPSTR lpsz);
// Takes a length, so the text needs no NUL. Like CharLowerA on a string it changes the caller's
// memory, which rules out string literals.
TWAPI DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength);
TWAPI DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength);
TWAPI LPSTR WINAPI CharNextA(LPCSTR lpsz);
// Needs the start of the text so that it can stop there instead of stepping in front of it.
TWAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);
TWAPI BOOL WINAPI IsCharAlphaA(CHAR ch);
TWAPI BOOL WINAPI IsCharAlphaNumericA(CHAR ch);
TWAPI BOOL WINAPI IsCharUpperA(CHAR ch);
TWAPI BOOL WINAPI IsCharLowerA(CHAR ch);
TWAPI int WINAPI lstrlenA(LPCSTR lpString);
TWAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
// Copies at most iMaxLength - 1 characters and always ends with a NUL.
TWAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
TWAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
TWAPI int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
TWAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
// Windows formatting: at most 1024 characters, 'l' sizes mean 32 bits.
TWAPI int wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
// For wrappers that already hold a va_list; the caller does va_start before and va_end after the
// call.
TWAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);
}
// These names are plain macros, so they replace the identifier wherever it appears after this
// header, members of classes included.
#define lstrlen lstrlenA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#define CharLower CharLowerA
#define CharUpper CharUpperA

// ---------------------------------------------------------------------------------------
// Modules.
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
// Tells a number packed by MAKEINTRESOURCEA from a real string pointer: 7 >> 16 is 0, so it is a
// number and must not be dereferenced. NULL passes the test too. The WORD cast in MAKEINTRESOURCEA
// keeps 16 bits, so 65537 becomes 1.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

extern "C" {
// Looks for the file as named (without regard to case), then for lib<stem in lower
// case>.so, in the host program's folder, the platform's folder, the library path, the
// loader's own search, and only last the current folder.
TWAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
// Loads are counted, so each successful LoadLibraryA needs one call. Addresses from GetProcAddress
// are dead once the library is unmapped.
TWAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// By name, or by ordinal (a value below 0x10000) through the module's export table.
TWAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// NULL: the host program.
TWAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// A result equal to nSize means that the path did not fit and was cut.
TWAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
TWAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);
}
#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA

// ---------------------------------------------------------------------------------------
// Processes, threads and waits.
#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
// The mutex's owner ended without releasing it. The waiter now owns the mutex, but the data it
// guards may be half changed.
#define WAIT_ABANDONED 0x00000080UL
#define WAIT_ABANDONED_0 0x00000080UL
#define WAIT_TIMEOUT 258UL
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
// With at most 64 handles, WAIT_OBJECT_0 + index ends at 0x3F and WAIT_ABANDONED_0 + index covers
// 0x80 to 0xBF, so the result ranges stay apart.
#define MAXIMUM_WAIT_OBJECTS 64
// The exit code reported while a process or thread still runs, equal to STATUS_PENDING (0x103 =
// 259). One that really exits with 259 looks alive, so test with a wait of 0 milliseconds instead.
#define STILL_ACTIVE 259UL
#define STATUS_PENDING 0x00000103UL

// The new thread starts with a suspend count of 1 and runs after ResumeThread, which leaves time
// to store its handle or set up its data first.
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_NO_WINDOW 0x08000000

// The STARTF bits in dwFlags say which fields count: without this one wShowWindow is ignored, and
// without STARTF_USESTDHANDLES so are the three standard handles.
#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define SYNCHRONIZE 0x00100000UL
#define PROCESS_ALL_ACCESS 0x001FFFFFUL

#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15

// Zero the record and set cb to its size before use, so that no unset field carries a stray
// pointer or flag.
typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
typedef STARTUPINFOA STARTUPINFO;
typedef LPSTARTUPINFOA LPSTARTUPINFO;

// CreateProcessA fills this in and the caller then owns both handles. Each needs a CloseHandle,
// which does not stop the child.
typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// A critical section: a recursive lock, laid out in the 40 bytes of a 64-bit build.
typedef struct _CRITICAL_SECTION {
  // Initialise it before the first enter, and do not copy or move it while in use, since threads
  // meet at its address. Being recursive, it needs one leave for each enter by the owning thread.
  alignas(8) unsigned char opaque[40];
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef struct _OSVERSIONINFOA {
  // Must be set to sizeof(OSVERSIONINFOA) before GetVersionExA is called.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;
typedef OSVERSIONINFOA OSVERSIONINFO;
typedef LPOSVERSIONINFOA LPOSVERSIONINFO;
// Five DWORDs and the text: 5 * 4 + 128 = 148.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA keeps its Windows size");
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

extern "C" {
// The command line is resolved the Windows way: THPLOV.EXE finds THPLOV.EXE or thplov in
// the host program's folder, the current folder, then PATH; the arguments are split by
// the Windows rules. The child gets the environment and the current folder.
TWAPI BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                 LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                 DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                 LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
TWAPI HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
TWAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
TWAPI BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
TWAPI DWORD WINAPI GetProcessId(HANDLE Process);
TWAPI DWORD WINAPI GetCurrentProcessId(void);
TWAPI HANDLE WINAPI GetCurrentProcess(void);
// Destructors of local objects on the stack do not run, so flush or release what matters before
// the call.
[[noreturn]] TWAPI void WINAPI ExitProcess(UINT uExitCode);
TWAPI LPSTR WINAPI GetCommandLineA(void);

// lpParameter is handed over as a bare pointer; what it points to must live until the new thread
// has finished with it.
TWAPI HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                 DWORD dwCreationFlags, LPDWORD lpThreadId);
// Returns the previous suspend count, or (DWORD)-1.
TWAPI DWORD WINAPI ResumeThread(HANDLE hThread);
TWAPI BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
[[noreturn]] TWAPI void WINAPI ExitThread(DWORD dwExitCode);
TWAPI DWORD WINAPI GetCurrentThreadId(void);
TWAPI HANDLE WINAPI GetCurrentThread(void);
TWAPI DWORD WINAPI GetThreadId(HANDLE Thread);
TWAPI BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
TWAPI int WINAPI GetThreadPriority(HANDLE hThread);
TWAPI void WINAPI Sleep(DWORD dwMilliseconds);

// A successful wait can change the object: it resets an auto-reset event and takes ownership of a
// mutex. A time of 0 tests without blocking but has the same effect.
TWAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// With bWaitAll FALSE the result gives the lowest index that is ready, so handles early in the
// array take precedence.
TWAPI DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                          DWORD dwMilliseconds);

// Events and mutexes of this process (names are kept per process).
TWAPI HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                 BOOL bInitialState, LPCSTR lpName);
// A manual-reset event stays set until ResetEvent; an auto-reset event lets one waiter through and
// resets itself.
TWAPI BOOL WINAPI SetEvent(HANDLE hEvent);
TWAPI BOOL WINAPI ResetEvent(HANDLE hEvent);
// Releases just the threads waiting at that moment; one that begins to wait afterwards misses it.
TWAPI BOOL WINAPI PulseEvent(HANDLE hEvent);
// If the name exists, the existing mutex is returned with ERROR_ALREADY_EXISTS and bInitialOwner
// is ignored. As names are kept per process, this cannot detect a second running copy of a
// program.
TWAPI HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
// Must be called by the owning thread, once for each time it took the mutex.
TWAPI BOOL WINAPI ReleaseMutex(HANDLE hMutex);

TWAPI void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TWAPI void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TWAPI BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TWAPI void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
TWAPI void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

TWAPI LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
// Returns the new value. When dropping a reference count, test this result and not the variable,
// which another thread may have changed since.
TWAPI LONG WINAPI InterlockedDecrement(LONG volatile* Addend);
TWAPI LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
// Returns the old value, and the store took place if that equals Comperand. With 5 stored,
// Exchange 9 and Comperand 5 store 9 and return 5; Comperand 4 leaves 5 and also returns 5.
TWAPI LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand);

TWAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
TWAPI DWORD WINAPI GetVersion(void);
// Milliseconds since an arbitrary start, wrapping at 2^32.
TWAPI DWORD WINAPI GetTickCount(void);
TWAPI void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
TWAPI void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
TWAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
TWAPI BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
TWAPI BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);

// 0 can mean a missing variable or an empty one; ERROR_ENVVAR_NOT_FOUND marks the missing one. If
// the buffer is too small, the result is the room needed, including the NUL.
TWAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
TWAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
TWAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
// Multiplies in 64 bits and rounds to the nearest whole number: MulDiv(5, 1, 2) is 3, where plain
// integer division gives 2. A zero divisor or an overflowing result gives -1.
TWAPI int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);
}
#define CreateProcess CreateProcessA
#define CreateEvent CreateEventA
#define CreateMutex CreateMutexA
#define GetVersionEx GetVersionExA
#define STARTUPINFO_SIZE sizeof(STARTUPINFOA)

// ---------------------------------------------------------------------------------------
// Memory blocks. A handle is the block's address; moveable blocks never move.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_DDESHARE 0x2000
#define GMEM_SHARE 0x2000
// Combines to 0x0042, while GPTR is just 0x0040 because GMEM_FIXED is 0. For the same reason
// GMEM_FIXED cannot be tested with &.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

extern "C" {
TWAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// The block may come back under a different handle. On failure the result is NULL and the old
// block stays allocated, so keep the old handle until the result is checked.
TWAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
TWAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem);
TWAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
TWAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// Returns NULL on success and the handle on failure, the reverse of the usual test; LocalFree does
// the same.
TWAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
TWAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
TWAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
TWAPI LPVOID WINAPI LocalLock(HLOCAL hMem);
TWAPI BOOL WINAPI LocalUnlock(HLOCAL hMem);
}

#define GetPrivateProfileString GetPrivateProfileStringA
#define GetPrivateProfileInt GetPrivateProfileIntA
#define WritePrivateProfileString WritePrivateProfileStringA
// As a macro this also renames a class member called CreateFile. A source that includes the header
// and one that does not would then see two different names for it; the same holds for the other
// names in this list.
#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define MoveFile MoveFileA
#define MoveFileEx MoveFileExA
#define CopyFile CopyFileA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define GetFileAttributes GetFileAttributesA
#define SetFileAttributes SetFileAttributesA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define GetCurrentDirectory GetCurrentDirectoryA
#define SetCurrentDirectory SetCurrentDirectoryA
#define GetFullPathName GetFullPathNameA
#define GetShortPathName GetShortPathNameA
#define GetLongPathName GetLongPathNameA
#define GetTempPath GetTempPathA
#define GetTempFileName GetTempFileNameA
#define GetWindowsDirectory GetWindowsDirectoryA
#define GetSystemDirectory GetSystemDirectoryA
#define GetEnvironmentVariable GetEnvironmentVariableA
#define SetEnvironmentVariable SetEnvironmentVariableA
#define OutputDebugString OutputDebugStringA
