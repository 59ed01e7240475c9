// CFile over the kernel's file services: Windows paths, share modes, system error codes.
#include <afx.h>

#include <algorithm>
#include <cstring>

// Wraps a kernel file handle, and offers the same read, write and seek calls over a memory buffer
// in CMemFile. Open reports failure by its result and an optional CFileException, while the
// transfer calls throw, using the name stored by Open. m_hFile equals hFileNull while nothing is
// open, and m_bCloseOnDelete tells whether the destructor closes the handle. Close reports a
// failed close by throwing, whereas Abort ignores it.
IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// An adopted handle is left open by the destructor, since m_bCloseOnDelete is FALSE. An explicit
// Close or Abort does close it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}

// Open fills a local exception, and its fields are copied into a new one, because what is thrown
// must outlive this frame.
CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {
  CFileException e;
  if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::~CFile() {
  // Abort is used because a destructor must not throw, as Close might.
  if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

// A file already open is closed first, even if the new open then fails. The name is stored before
// the attempt, so it changes on failure too.
BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
  if (m_hFile != hFileNull) Abort();
  m_strFileName = lpszFileName;
  DWORD access;
  switch (nOpenFlags & 3) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      if (pError) {
        pError->m_cause = CFileException::generic;
        pError->m_lOsError = ERROR_INVALID_PARAMETER;
        pError->m_strFileName = lpszFileName;
      }
      return FALSE;
  }
  DWORD share;
  switch (nOpenFlags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;  // compatibility mode is exclusive, as on Win32
  }
  DWORD disposition;
  // modeNoTruncate matters only together with modeCreate: OPEN_ALWAYS keeps the contents of an
  // existing file, CREATE_ALWAYS empties it.
  if (nOpenFlags & modeCreate)
    disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
  else
    disposition = OPEN_EXISTING;
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, (nOpenFlags & modeNoInherit) == 0};
  HANDLE h = CreateFileA(lpszFileName ? lpszFileName : "", access, share, &sa, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (pError) {
      // Fetched before the other fields are filled in, since a later system call could overwrite
      // the last error.
      LONG err = (LONG)GetLastError();
      pError->m_lOsError = err;
      pError->m_cause = CFileException::OsErrorToException(err);
      pError->m_strFileName = lpszFileName;
    }
    return FALSE;
  }
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  return TRUE;
}

// At the end of the file this returns fewer bytes than asked, or 0, and does not throw.
UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  DWORD got = 0;
  if (!ReadFile(m_hFile, lpBuf, nCount, &got, nullptr))
    CFileException::ThrowOsError((LONG)GetLastError(), m_strFileName);
  return (UINT)got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  DWORD put = 0;
  if (!WriteFile(m_hFile, lpBuf, nCount, &put, nullptr))
    CFileException::ThrowOsError((LONG)GetLastError(), m_strFileName);
  // WriteFile can succeed with a short count, which is reported as a full disk.
  if (put < nCount) AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL, m_strFileName);
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
  DWORD method = nFrom == current ? FILE_CURRENT : nFrom == end ? FILE_END : FILE_BEGIN;
  DWORD pos = SetFilePointer(m_hFile, lOff, nullptr, method);
  // This value can also be a real position, so only the last error tells a failure from a success.
  // GetPosition and GetLength face the same ambiguity.
  if (pos == INVALID_SET_FILE_POINTER) {
    DWORD err = GetLastError();
    if (err != NO_ERROR) CFileException::ThrowOsError((LONG)err, m_strFileName);
  }
  return (LONG)pos;
}

DWORD CFile::GetPosition() const {
  DWORD pos = SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT);
  if (pos == INVALID_SET_FILE_POINTER) {
    DWORD err = GetLastError();
    if (err != NO_ERROR) CFileException::ThrowOsError((LONG)err, m_strFileName);
  }
  return pos;
}

DWORD CFile::GetLength() const {
  DWORD size = GetFileSize(m_hFile, nullptr);
  if (size == INVALID_FILE_SIZE) {
    DWORD err = GetLastError();
    if (err != NO_ERROR) CFileException::ThrowOsError((LONG)err, m_strFileName);
  }
  return size;
}

// SetEndOfFile cuts or extends at the current position, so the seek must come first. The position
// stays at the new end.
void CFile::SetLength(DWORD dwNewLen) {
  Seek((LONG)dwNewLen, begin);
  if (!SetEndOfFile(m_hFile)) CFileException::ThrowOsError((LONG)GetLastError(), m_strFileName);
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  if (!FlushFileBuffers(m_hFile)) CFileException::ThrowOsError((LONG)GetLastError(), m_strFileName);
}

void CFile::Close() {
  BOOL ok = TRUE;
  if (m_hFile != hFileNull) ok = CloseHandle(m_hFile);
  // The members are reset before the throw, so a failed close is not tried again by the
  // destructor.
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
  if (!ok) CFileException::ThrowOsError((LONG)GetLastError(), m_strFileName);
}

void CFile::Abort() {
  if (m_hFile != hFileNull) CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = FALSE;
}

// Takes what follows the last separator or colon: "C:\dir\a.txt" gives "a.txt", and a path ending
// in a separator gives an empty string.
CString CFile::GetFileName() const {
  LPCSTR s = m_strFileName;
  LPCSTR name = s;
  for (LPCSTR p = s; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return CString(name);
}

namespace {
// Seconds since 1970 of a Windows file time (100 ns ticks since 1601).
LONGLONG UnixTime(const FILETIME& ft) {
  ULONGLONG t = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  // A zero file time means no time was recorded, so it stays 0 and does not become a date in 1601.
  if (t == 0) return 0;
  // Ten million ticks make a second, and 11644473600 seconds lie between 1601 and 1970. A file
  // time of 116444736010000000 gives 1.
  return (LONGLONG)(t / 10000000ULL) - 11644473600LL;
}
}  // namespace

// Even when this returns FALSE, rStatus is zeroed and holds the stored name.
BOOL CFile::GetStatus(CFileStatus& rStatus) const {
  std::memset(&rStatus, 0, sizeof rStatus);
  lstrcpynA(rStatus.m_szFullName, m_strFileName, MAX_PATH);
  if (m_hFile == hFileNull) return FALSE;
  FILETIME c = {}, a = {}, w = {};
  if (!GetFileTime(m_hFile, &c, &a, &w)) return FALSE;
  DWORD size = GetFileSize(m_hFile, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
  rStatus.m_size = (LONG)size;
  rStatus.m_ctime = UnixTime(c);
  rStatus.m_atime = UnixTime(a);
  rStatus.m_mtime = UnixTime(w);
  if (!m_strFileName.IsEmpty()) {
    DWORD attr = GetFileAttributesA(m_strFileName);
    // Dropping FILE_ATTRIBUTE_NORMAL makes a file without special attributes report 0.
    if (attr != INVALID_FILE_ATTRIBUTES) rStatus.m_attribute = (BYTE)(attr & ~FILE_ATTRIBUTE_NORMAL);
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(m_strFileName, MAX_PATH, full, nullptr);
    // A result of MAX_PATH or more is the size needed, not a length, and full is then unusable, so
    // the stored name stays.
    if (n > 0 && n < MAX_PATH) lstrcpynA(rStatus.m_szFullName, full, MAX_PATH);
  }
  return TRUE;
}

// Works from the directory entry, so the file need not be opened and its share mode does not
// matter.
BOOL CFile::GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus) {
  std::memset(&rStatus, 0, sizeof rStatus);
  if (!lpszFileName) return FALSE;
  DWORD n = GetFullPathNameA(lpszFileName, MAX_PATH, rStatus.m_szFullName, nullptr);
  if (n == 0 || n >= MAX_PATH) lstrcpynA(rStatus.m_szFullName, lpszFileName, MAX_PATH);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(lpszFileName, &fd);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(h);
  rStatus.m_attribute = (BYTE)(fd.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL);
  rStatus.m_size = (LONG)fd.nFileSizeLow;
  rStatus.m_ctime = UnixTime(fd.ftCreationTime);
  rStatus.m_atime = UnixTime(fd.ftLastAccessTime);
  rStatus.m_mtime = UnixTime(fd.ftLastWriteTime);
  return TRUE;
}

void CFile::Rename(LPCSTR lpszOldName, LPCSTR lpszNewName) {
  if (!MoveFileA(lpszOldName, lpszNewName)) CFileException::ThrowOsError((LONG)GetLastError(), lpszOldName);
}

void CFile::Remove(LPCSTR lpszFileName) {
  if (!DeleteFileA(lpszFileName)) CFileException::ThrowOsError((LONG)GetLastError(), lpszFileName);
}

// The constructor copies the caller's bytes into m_data, so that buffer may be released
// afterwards. Null data gives an empty file, whatever nSize says.
IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(const void* lpData, UINT nSize)
    : m_data((const BYTE*)lpData, (const BYTE*)lpData + (lpData ? nSize : 0)) {}

CMemFile::~CMemFile() {}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
  // Seek may leave the position past the end, and without this test the subtraction below would
  // wrap.
  if (m_nPosition >= m_data.size()) return 0;
  size_t n = std::min<size_t>(nCount, m_data.size() - m_nPosition);
  std::memcpy(lpBuf, m_data.data() + m_nPosition, n);
  m_nPosition += n;
  return (UINT)n;
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  // The sum is taken in 64 bits so it cannot wrap, and the length stays within a DWORD.
  if ((ULONGLONG)m_nPosition + nCount > 0xFFFFFFFFULL)
    AfxThrowFileException(CFileException::diskFull, ERROR_DISK_FULL);
  // resize fills any gap with zeros: with 4 bytes and position 10, writing 2 bytes gives 12, of
  // which 4 to 9 are zero.
  if (m_nPosition + nCount > m_data.size()) m_data.resize(m_nPosition + nCount);
  std::memcpy(m_data.data() + m_nPosition, lpBuf, nCount);
  m_nPosition += nCount;
}

// Moving past the end does not grow the data; a later Write does. A negative target throws before
// the position changes.
LONG CMemFile::Seek(LONG lOff, UINT nFrom) {
  LONGLONG base = nFrom == current ? (LONGLONG)m_nPosition : nFrom == end ? (LONGLONG)m_data.size() : 0;
  LONGLONG pos = base + lOff;
  if (pos < 0) AfxThrowFileException(CFileException::badSeek, ERROR_NEGATIVE_SEEK);
  m_nPosition = (size_t)pos;
  return (LONG)pos;
}

void CMemFile::SetLength(DWORD dwNewLen) {
  m_data.resize(dwNewLen);
  // Shrinking pulls the position back to the new end, while growing leaves it where it was.
  if (m_nPosition > dwNewLen) m_nPosition = dwNewLen;
}
