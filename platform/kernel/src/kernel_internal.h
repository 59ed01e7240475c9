// Shared pieces of the kernel services: errors, Windows path parsing and host lookup,
// the handle table.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace twk {

// ---- errors
void SetErr(DWORD code);
DWORD ErrFromErrno(int e);
// Sets the last error from errno and returns it.
DWORD SetErrFromErrno();

// ---- text
inline char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool EqualNoCase(const std::string& a, const std::string& b);
std::string UpperAscii(std::string s);
std::string LowerAscii(std::string s);
// Copies text into a caller's buffer with the Windows two-call protocol: the length
// without the NUL when it fits, otherwise the room needed including the NUL.
DWORD CopyOut(const std::string& text, char* buffer, DWORD size);
std::string Env(const char* name);  // "" when unset

// ---- Windows paths
struct FullPath {
  bool unc = false;                // \\server\share...: no host mapping
  char drive = 'C';                // upper case
  std::vector<std::string> parts;  // below the drive's root, '.' and '..' resolved
  bool trailingSlash = false;
  std::string Text() const;  // "C:\a\b"
};
// The full form of a Windows path against the current drive and folders; false for an
// empty or malformed path (last error set).
bool MakeFullPath(const char* path, FullPath& out);
// The host folder of a drive letter, "" when the drive is not mapped.
std::string DriveRoot(char drive);

struct HostLookup {
  std::string host;           // host path (existing components as stored)
  bool exists = false;        // every component exists
  bool parentExists = false;  // every component but the last exists (and is a folder)
  bool isDir = false;         // exists and is a folder
};
// Maps a Windows path onto the host file system. false when the drive is not mapped or the
// path is a network path (last error set).
bool Lookup(const char* path, HostLookup& out);
bool LookupFull(const FullPath& full, HostLookup& out);
// Last error for a missing path: FILE_NOT_FOUND when only the last component is missing.
void SetNotFound(const HostLookup& l);

// Names of a host folder without "." and "..", unsorted; false when it cannot be read.
bool ListHostDir(const std::string& dir, std::vector<std::string>& names);
// The entry of a host folder that a Windows component names: as spelled, without regard
// to case, or by its 8.3 alias. "" when none.
std::string FindEntry(const std::string& dir, const std::string& component);
bool Fits83(const std::string& name);
// The short name of an entry of a host folder (the name itself when it fits 8.3).
std::string ShortNameIn(const std::string& dir, const std::string& name);
// The aliases of the long names among a folder's entries (names that fit 8.3 have none).
std::map<std::string, std::string> AliasTable(const std::vector<std::string>& names);

// Pattern matching of folder listings ("*.*" matches every name).
bool MatchPattern(const std::string& pattern, const std::string& name);
int CompareNames(const std::string& a, const std::string& b);  // listing order

// The folder of the host program, as a host path (TIDEWELL_HOST_PROGRAM or the running one).
std::string HostProgramPath();
void ChangeHostDirToCurrent();

// ---- attributes
bool IsReadOnlyMode(unsigned mode);
bool GetHidden(const std::string& host);
bool SetHidden(const std::string& host, bool hidden);

// ---- share modes: an open file description keeps its access and deny bits as locks.
bool ShareAcquire(int fd, bool read, bool write, bool del, DWORD share);
// Whether some open denies deleting or renaming the file.
bool DeleteDenied(const std::string& host);

// ---- handle table
struct KObject {
  virtual ~KObject() = default;
  virtual bool Waitable() const { return false; }
  // Takes the object when it is signalled (an auto-reset event resets, a mutex is owned).
  virtual bool TryAcquire() { return false; }
  // Blocks up to ms (INFINITE) for the object; by default by polling TryAcquire.
  virtual DWORD Wait(DWORD ms);
};
HANDLE AddHandle(std::shared_ptr<KObject> obj);
std::shared_ptr<KObject> GetHandle(HANDLE h);
template <class T>
std::shared_ptr<T> GetAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(GetHandle(h));
}
std::shared_ptr<KObject> TakeHandle(HANDLE h);

// The object of the calling thread (made for threads that CreateThread did not start).
std::shared_ptr<KObject> CurrentThreadObject();

// ResumeThread for the thread handle of a process started suspended.
DWORD ResumeProcessThread(HANDLE h);

// Monotonic milliseconds.
uint64_t NowMs();

}  // namespace twk
