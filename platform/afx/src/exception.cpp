// Exceptions of the class library, thrown as pointers and freed with Delete().
#include <afx.h>

#include <cstdio>
#include <cstring>
#include <new>

// Carries errors as pointers to exception objects that hold a cause and, for files, the system
// error code and file name. The AfxThrow functions create and throw them, and ThrowOsError first
// turns a system code into a cause. A handler asks GetErrorMessage for text, which is looked up by
// cause in a fixed table, and then ends the object with Delete(). The memory exception is a static
// object, so handlers must go through Delete() and not use a plain delete.
IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CException)

CException::~CException() {}
CFileException::~CFileException() {}
CArchiveException::~CArchiveException() {}
CMemoryException::~CMemoryException() {}

// With the flag set the object is gone after this call, so the handler must read the cause and
// message first.
void CException::Delete() {
  if (m_bAutoDelete) delete this;
}

namespace {
// snprintf cuts the text to fit and still terminates it, so a truncated message also returns TRUE.
// With nMax 4, "The disk is full." becomes "The".
BOOL CopyMessage(LPSTR out, UINT nMax, const char* text) {
  if (!out || nMax == 0) return FALSE;
  std::snprintf(out, nMax, "%s", text);
  return TRUE;
}
}  // namespace

// The base class has no text. The buffer is still emptied, so a caller that ignores FALSE does not
// print stale bytes.
BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext) {
  if (pnHelpContext) *pnHelpContext = 0;
  if (lpszError && nMaxError) *lpszError = 0;
  return FALSE;
}

// Windows system error codes (GetLastError) and the file exception cause each stands for.
int CFileException::OsErrorToException(LONG lOsError) {
  // Several codes share one cause: 80 and 183 both become accessDenied. The mapping cannot be
  // reversed, which is why ThrowOsError also passes on the original code.
  switch (lOsError) {
    case 0: return none;
    case 2: return fileNotFound;       // ERROR_FILE_NOT_FOUND
    case 3: return badPath;            // ERROR_PATH_NOT_FOUND
    case 4: return tooManyOpenFiles;   // ERROR_TOO_MANY_OPEN_FILES
    case 5: return accessDenied;       // ERROR_ACCESS_DENIED
    case 6: return fileNotFound;       // ERROR_INVALID_HANDLE
    case 15: return badPath;           // ERROR_INVALID_DRIVE
    case 16: return removeCurrentDir;  // ERROR_CURRENT_DIRECTORY
    case 18: return directoryFull;     // ERROR_NO_MORE_FILES
    case 19: return accessDenied;      // ERROR_WRITE_PROTECT
    case 23: return hardIO;            // ERROR_CRC
    case 25: return badSeek;           // ERROR_SEEK
    case 29: return hardIO;            // ERROR_WRITE_FAULT
    case 30: return hardIO;            // ERROR_READ_FAULT
    case 32: return sharingViolation;  // ERROR_SHARING_VIOLATION
    case 33: return lockViolation;     // ERROR_LOCK_VIOLATION
    case 36: return sharingViolation;  // ERROR_SHARING_BUFFER_EXCEEDED
    case 38: return endOfFile;         // ERROR_HANDLE_EOF
    case 39: return diskFull;          // ERROR_HANDLE_DISK_FULL
    case 53: return fileNotFound;      // ERROR_BAD_NETPATH
    case 80: return accessDenied;      // ERROR_FILE_EXISTS
    case 82: return accessDenied;      // ERROR_CANNOT_MAKE
    case 87: return generic;           // ERROR_INVALID_PARAMETER
    case 112: return diskFull;         // ERROR_DISK_FULL
    case 123: return badPath;          // ERROR_INVALID_NAME
    case 131: return badSeek;          // ERROR_NEGATIVE_SEEK
    case 132: return badSeek;          // ERROR_SEEK_ON_DEVICE
    case 145: return accessDenied;     // ERROR_DIR_NOT_EMPTY
    case 161: return badPath;          // ERROR_BAD_PATHNAME
    case 183: return accessDenied;     // ERROR_ALREADY_EXISTS
    case 206: return badPath;          // ERROR_FILENAME_EXCED_RANGE
    // Codes not listed end up here, so a new system code needs a case only if it deserves a more
    // exact cause.
    default: return generic;
  }
}

// Does not return. It throws whatever the code is, even 0, so callers test for failure first.
void CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
  AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext) {
  // Indexed by m_cause, so the order must follow the cause enumerators, with endOfFile last. A new
  // cause needs its text at the same position.
  static const char* const kText[] = {
      "No error occurred.",
      "An unspecified error occurred.",
      "The file could not be located.",
      "All or part of the path is invalid.",
      "The permitted number of open files was exceeded.",
      "The file could not be accessed.",
      "There was an attempt to use an invalid file handle.",
      "The current working directory cannot be removed.",
      "There are no more directory entries.",
      "There was an error trying to set the file pointer.",
      "There was a hardware error.",
      "SHARE.EXE was not loaded, or a shared region was locked.",
      "There was an attempt to lock a region that was already locked.",
      "The disk is full.",
      "The end of file was reached.",
  };
  if (pnHelpContext) *pnHelpContext = 0;
  // Keeps the index inside the table: a negative cause, or one above endOfFile, gets the generic
  // text.
  int cause = m_cause >= 0 && m_cause <= endOfFile ? m_cause : generic;
  // A very long file name is cut here, before CopyMessage applies the caller's own limit.
  char text[600];
  if (m_strFileName.IsEmpty())
    std::snprintf(text, sizeof text, "%s", kText[cause]);
  else
    std::snprintf(text, sizeof text, "%s (%s)", kText[cause], (LPCSTR)m_strFileName);
  return CopyMessage(lpszError, nMaxError, text);
}

BOOL CArchiveException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext) {
  // The same rule holds as for the file texts: entries follow the enumerators, and badSchema has
  // to be the last.
  static const char* const kText[] = {
      "No error occurred.",
      "An unspecified error occurred.",
      "There was an attempt to write to an archive opened for loading.",
      "There was an attempt to read past the end of the archive.",
      "There was an attempt to read from an archive opened for storing.",
      "The archive holds an invalid object index.",
      "The archive holds an unexpected or unknown class.",
      "The archive holds an object of a wrong schema.",
  };
  if (pnHelpContext) *pnHelpContext = 0;
  int cause = m_cause >= 0 && m_cause <= badSchema ? m_cause : generic;
  return CopyMessage(lpszError, nMaxError, kText[cause]);
}

// The new object passes to whoever catches the pointer, and that handler has to call Delete().
void AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
  throw new CFileException(cause, lOsError, lpszFileName);
}

void AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName) {
  throw new CArchiveException(cause, lpszArchiveName);
}

void AfxThrowMemoryException() {
  // Thrown when memory has run out, so it must not need memory itself.
  static CMemoryException s_memory;
  // Makes Delete() leave the static object alone. Every throw from here hands out this same
  // object.
  s_memory.m_bAutoDelete = FALSE;
  throw &s_memory;
}
