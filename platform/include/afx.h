// The class library's core: objects with run-time classes, exceptions, strings, files and
// archives. Windows parts (applications, threads, windows, dialogs) are in <afxwin.h>.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#define AFXAPI
#define AFX_CDECL
#define AFX_INLINE inline

// Checks of the class library's debug builds; this library is built without them. VERIFY
// still evaluates its expression.
#ifndef ASSERT
#define ASSERT(f) ((void)sizeof(!(f)))
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
#define ASSERT_VALID(pOb) ((void)sizeof(pOb))
#define ASSERT_KINDOF(class_name, pOb) ((void)sizeof(pOb))
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif
#define TRACE0(sz) ((void)0)
#define TRACE1(sz, p1) ((void)0)
#define TRACE2(sz, p1, p2) ((void)0)

struct __POSITION {};
typedef __POSITION* POSITION;
#define BEFORE_START_POSITION ((POSITION)-1L)

class CObject;
class CArchive;
class CString;
class CFile;

// ---------------------------------------------------------------------------------------
// Run-time classes

struct TWAPI CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;  // 0xFFFF for classes that cannot be serialised
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* m_pBaseClass;
  CRuntimeClass* m_pNextClass;  // registry chain (classes created by name)

  CObject* CreateObject();
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;

  // Registered classes, looked up by name (exact spelling).
  static CRuntimeClass* FromName(LPCSTR lpszClassName);
  static CObject* CreateObject(LPCSTR lpszClassName);

  // Writes the class's description (schema, name length, name) and reads it back; Load
  // returns NULL for a damaged or unknown description.
  void Store(CArchive& ar) const;
  static CRuntimeClass* Load(CArchive& ar, UINT* pwSchemaNum);
};

// Registers a run-time class for creation by name while the module that holds it is loaded.
struct TWAPI AFX_CLASSINIT {
  explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
  ~AFX_CLASSINIT();
  CRuntimeClass* m_pClass;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)       \
 public:                                  \
  static CRuntimeClass class##class_name; \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define DECLARE_SERIAL(class_name) \
  DECLARE_DYNCREATE(class_name)    \
  friend CArchive& operator>>(CArchive& ar, class_name*& pOb);

#define TW_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                         \
  CRuntimeClass class_name::class##class_name = {#class_name, (int)sizeof(class_name),        wSchema,  \
                                                 pfnNew,      RUNTIME_CLASS(base_class_name), nullptr}; \
  CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  TW_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                   \
  CObject* class_name::CreateObject() { return new class_name; }                           \
  TW_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject) \
  static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));

#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                              \
  CObject* class_name::CreateObject() { return new class_name; }                            \
  TW_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, class_name::CreateObject) \
  static const AFX_CLASSINIT _init_##class_name(RUNTIME_CLASS(class_name));                 \
  [[maybe_unused]] CArchive& operator>>(CArchive& ar, class_name*& pOb) {                   \
    pOb = (class_name*)ar.ReadObject(RUNTIME_CLASS(class_name));                            \
    return ar;                                                                              \
  }

#define VERSIONABLE_SCHEMA (0x80000000)

// ---------------------------------------------------------------------------------------
// CObject

class TWAPI CObject {
 public:
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();

  BOOL IsKindOf(const CRuntimeClass* pClass) const;
  BOOL IsSerializable() const;
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const {}
  virtual void Dump(void*) const {}

  static CRuntimeClass classCObject;

 protected:
  CObject() {}

 private:
  CObject(const CObject&) = delete;
  void operator=(const CObject&) = delete;
};

// ---------------------------------------------------------------------------------------
// CString: 8-bit text, always NUL-terminated, may hold embedded NULs only through buffers.

class TWAPI CString {
 public:
  CString() {}
  CString(const CString& s) : m_s(s.m_s) {}
  CString(LPCSTR psz) : m_s(psz ? psz : "") {}
  CString(LPCSTR pch, int nLength)
      : m_s(pch && nLength > 0 ? std::string(pch, (size_t)nLength) : std::string()) {}
  CString(char ch, int nRepeat = 1) : m_s(nRepeat > 0 ? (size_t)nRepeat : 0, ch) {}
  CString(const unsigned char* psz) : CString((LPCSTR)psz) {}
  ~CString() {}

  int GetLength() const { return (int)m_s.size(); }
  BOOL IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  char GetAt(int nIndex) const;
  char operator[](int nIndex) const { return GetAt(nIndex); }
  void SetAt(int nIndex, char ch);
  operator LPCSTR() const { return m_s.c_str(); }

  const CString& operator=(const CString& s) {
    m_s = s.m_s;
    return *this;
  }
  const CString& operator=(LPCSTR psz) {
    m_s = psz ? psz : "";
    return *this;
  }
  const CString& operator=(char ch) {
    m_s.assign(1, ch);
    return *this;
  }
  const CString& operator+=(const CString& s) {
    m_s += s.m_s;
    return *this;
  }
  const CString& operator+=(LPCSTR psz) {
    if (psz) m_s += psz;
    return *this;
  }
  const CString& operator+=(char ch) {
    m_s += ch;
    return *this;
  }

  friend TWAPI CString operator+(const CString& a, const CString& b);
  friend TWAPI CString operator+(const CString& a, LPCSTR b);
  friend TWAPI CString operator+(LPCSTR a, const CString& b);
  friend TWAPI CString operator+(const CString& a, char b);
  friend TWAPI CString operator+(char a, const CString& b);

  int Compare(LPCSTR psz) const;
  int CompareNoCase(LPCSTR psz) const;
  int Collate(LPCSTR psz) const { return Compare(psz); }

  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString SpanIncluding(LPCSTR lpszCharSet) const;
  CString SpanExcluding(LPCSTR lpszCharSet) const;

  void MakeUpper();
  void MakeLower();
  void MakeReverse();

  void TrimRight();
  void TrimLeft();
  void TrimRight(char chTarget);
  void TrimLeft(char chTarget);
  void TrimRight(LPCSTR lpszTargets);
  void TrimLeft(LPCSTR lpszTargets);

  int Replace(char chOld, char chNew);
  int Replace(LPCSTR lpszOld, LPCSTR lpszNew);
  int Remove(char chRemove);
  int Insert(int nIndex, char ch);
  int Insert(int nIndex, LPCSTR psz);
  int Delete(int nIndex, int nCount = 1);

  int Find(char ch) const { return Find(ch, 0); }
  int Find(char ch, int nStart) const;
  int Find(LPCSTR lpszSub) const { return Find(lpszSub, 0); }
  int Find(LPCSTR lpszSub, int nStart) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR lpszCharSet) const;

  // printf-style. A CString argument is passed as its text, so Format("%s", str) works.
  template <typename... Args>
  void Format(LPCSTR lpszFormat, const Args&... args) {
    FormatArgs(lpszFormat, FormatArg(args)...);
  }
  void FormatV(LPCSTR lpszFormat, va_list argList);

  // The buffer holds at least nMinBufLength characters and a NUL; ReleaseBuffer(-1) takes
  // the length up to the first NUL.
  LPSTR GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);
  LPSTR GetBufferSetLength(int nNewLength);
  void FreeExtra() { m_s.shrink_to_fit(); }

 private:
  template <typename T>
  static decltype(auto) FormatArg(const T& v) {
    if constexpr (std::is_same_v<T, CString>)
      return (LPCSTR)v;
    else
      return (v);
  }
  void FormatArgs(LPCSTR lpszFormat, ...) __attribute__((format(printf, 2, 3)));

  std::string m_s;
};

inline bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
inline bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
inline bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, LPCSTR b) { return a.Compare(b) != 0; }
inline bool operator!=(LPCSTR a, const CString& b) { return b.Compare(a) != 0; }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, LPCSTR b) { return a.Compare(b) > 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }

// ---------------------------------------------------------------------------------------
// Exceptions: thrown as pointers (throw new CFileException(...)), caught as CException*
// or a derived pointer, and freed with Delete().

class TWAPI CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  CException() : m_bAutoDelete(TRUE) {}
  explicit CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}
  ~CException() override;
  void Delete();
  virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext = NULL);

  BOOL m_bAutoDelete;
};

class TWAPI CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
 public:
  enum {
    none = 0,
    generic = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  explicit CFileException(int cause = CFileException::none, LONG lOsError = -1, LPCSTR lpszFileName = NULL)
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName) {}
  ~CFileException() override;

  // The cause for a system error code (GetLastError), and throwing it.
  static int OsErrorToException(LONG lOsError);
  [[noreturn]] static void ThrowOsError(LONG lOsError, LPCSTR lpszFileName = NULL);
  BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext = NULL) override;

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};

class TWAPI CArchiveException : public CException {
  DECLARE_DYNAMIC(CArchiveException)
 public:
  enum {
    none = 0,
    generic = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7,
  };
  explicit CArchiveException(int cause = CArchiveException::none, LPCSTR lpszArchiveName = NULL)
      : m_cause(cause), m_strFileName(lpszArchiveName) {}
  ~CArchiveException() override;
  BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext = NULL) override;

  int m_cause;
  CString m_strFileName;
};

class TWAPI CMemoryException : public CException {
  DECLARE_DYNAMIC(CMemoryException)
 public:
  CMemoryException() {}
  ~CMemoryException() override;
};

[[noreturn]] TWAPI void AfxThrowFileException(int cause, LONG lOsError = -1, LPCSTR lpszFileName = NULL);
[[noreturn]] TWAPI void AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName = NULL);
[[noreturn]] TWAPI void AfxThrowMemoryException();

// The class library's TRY/CATCH spelled over C++ exceptions.
#define TRY try
#define CATCH(class_name, e) catch (class_name * e)
#define AND_CATCH(class_name, e) catch (class_name * e)
#define END_CATCH
#define CATCH_ALL(e) catch (CException * e)
#define AND_CATCH_ALL(e) catch (CException * e)
#define END_CATCH_ALL
#define THROW(e) throw e
#define THROW_LAST() throw

// ---------------------------------------------------------------------------------------
// CFile: a file named by a Windows path, through the kernel's file services.

struct CFileStatus {
  LONGLONG m_ctime;  // seconds since 1970
  LONGLONG m_mtime;
  LONGLONG m_atime;
  LONG m_size;
  BYTE m_attribute;
  BYTE m_padding;
  char m_szFullName[MAX_PATH];
};

class TWAPI CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = (int)0x8000,
  };
  enum Attribute {
    normal = 0x00,
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20
  };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
  static const HANDLE hFileNull;

  CFile();
  explicit CFile(HANDLE hFile);
  CFile(LPCSTR lpszFileName, UINT nOpenFlags);  // throws CFileException*
  ~CFile() override;

  virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = NULL);
  virtual UINT Read(void* lpBuf, UINT nCount);
  virtual void Write(const void* lpBuf, UINT nCount);
  virtual LONG Seek(LONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  DWORD SeekToEnd() { return (DWORD)Seek(0, end); }
  virtual DWORD GetPosition() const;
  virtual DWORD GetLength() const;
  virtual void SetLength(DWORD dwNewLen);
  virtual void Flush();
  virtual void Close();
  virtual void Abort();
  BOOL GetStatus(CFileStatus& rStatus) const;
  CString GetFilePath() const { return m_strFileName; }
  CString GetFileName() const;

  static void Rename(LPCSTR lpszOldName, LPCSTR lpszNewName);  // throws CFileException*
  static void Remove(LPCSTR lpszFileName);                     // throws CFileException*
  static BOOL GetStatus(LPCSTR lpszFileName, CFileStatus& rStatus);

  HANDLE m_hFile;
  BOOL m_bCloseOnDelete;
  CString m_strFileName;
};

// A file in memory: grows as it is written; the bytes are read back with Data().
class TWAPI CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)
 public:
  CMemFile() {}
  CMemFile(const void* lpData, UINT nSize);  // a copy of the bytes, positioned at 0
  ~CMemFile() override;

  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  LONG Seek(LONG lOff, UINT nFrom) override;
  DWORD GetPosition() const override { return (DWORD)m_nPosition; }
  DWORD GetLength() const override { return (DWORD)m_data.size(); }
  void SetLength(DWORD dwNewLen) override;
  void Flush() override {}
  void Close() override {}
  void Abort() override {}

  const std::vector<BYTE>& Data() const { return m_data; }

 private:
  std::vector<BYTE> m_data;
  size_t m_nPosition = 0;
};

// ---------------------------------------------------------------------------------------
// CArchive: the class library's binary serialisation. Little-endian numbers; objects as
// class tags and object indexes sharing one counter from 1; strings with a 1-, 3- or 7-byte
// length; counts as 16 bits or 0xFFFF and 32 bits. Loading a damaged or truncated archive
// throws CArchiveException*.

class TWAPI CArchive {
 public:
  enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

  CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = NULL);
  ~CArchive();

  BOOL IsLoading() const { return (m_nMode & load) != 0; }
  BOOL IsStoring() const { return (m_nMode & load) == 0; }
  BOOL IsBufferEmpty() const { return m_nBufPos == m_buf.size(); }
  CFile* GetFile() const { return m_pFile; }
  UINT GetObjectSchema();
  void SetObjectSchema(UINT nSchema) { m_nObjectSchema = nSchema; }

  // Raw bytes: Read returns how many it could read (fewer at the end of the file).
  UINT Read(void* lpBuf, UINT nMax);
  void Write(const void* lpBuf, UINT nMax);
  void Flush();
  void Close();
  void Abort();

  CObject* ReadObject(const CRuntimeClass* pClass);
  void WriteObject(const CObject* pOb);
  CRuntimeClass* ReadClass(const CRuntimeClass* pClassRefRequested = NULL, UINT* pSchema = NULL,
                           DWORD* pObTag = NULL);
  void WriteClass(const CRuntimeClass* pClassRef);

  DWORD_PTR ReadCount();
  void WriteCount(DWORD_PTR dwCount);
  void WriteString(LPCSTR lpsz);  // text without its NUL (no length)

  // Bytes that can still be read: the buffered ones plus the rest of the file. Readers use
  // it to refuse sizes from the file that the file cannot hold.
  ULONGLONG GetBytesLeft() const;

  CArchive& operator<<(BYTE by) { return WriteRaw(&by, 1); }
  CArchive& operator<<(WORD w) { return WriteLE(w, 2); }
  CArchive& operator<<(LONG l) { return WriteLE((DWORD)l, 4); }
  CArchive& operator<<(DWORD dw) { return WriteLE(dw, 4); }
  CArchive& operator<<(short w) { return WriteLE((WORD)w, 2); }
  CArchive& operator<<(char ch) { return WriteRaw(&ch, 1); }
  CArchive& operator<<(float f);
  CArchive& operator<<(double d);
  CArchive& operator<<(LONGLONG ll) { return WriteLE((ULONGLONG)ll, 8); }
  CArchive& operator<<(ULONGLONG ull) { return WriteLE(ull, 8); }

  CArchive& operator>>(BYTE& by) { return ReadRaw(&by, 1); }
  CArchive& operator>>(WORD& w) {
    w = (WORD)ReadLE(2);
    return *this;
  }
  CArchive& operator>>(LONG& l) {
    l = (LONG)(DWORD)ReadLE(4);
    return *this;
  }
  CArchive& operator>>(DWORD& dw) {
    dw = (DWORD)ReadLE(4);
    return *this;
  }
  CArchive& operator>>(short& w) {
    w = (short)(WORD)ReadLE(2);
    return *this;
  }
  CArchive& operator>>(char& ch) { return ReadRaw(&ch, 1); }
  CArchive& operator>>(float& f);
  CArchive& operator>>(double& d);
  CArchive& operator>>(LONGLONG& ll) {
    ll = (LONGLONG)ReadLE(8);
    return *this;
  }
  CArchive& operator>>(ULONGLONG& ull) {
    ull = ReadLE(8);
    return *this;
  }

  friend TWAPI CArchive& operator<<(CArchive& ar, const CObject* pOb);
  friend TWAPI CArchive& operator>>(CArchive& ar, CObject*& pOb);
  friend TWAPI CArchive& operator>>(CArchive& ar, const CObject*& pOb);
  friend TWAPI CArchive& operator<<(CArchive& ar, const CString& string);
  friend TWAPI CArchive& operator>>(CArchive& ar, CString& string);

  UINT m_nObjectSchema;
  CString m_strFileName;

 private:
  CArchive(const CArchive&) = delete;
  void operator=(const CArchive&) = delete;
  CArchive& WriteRaw(const void* p, UINT n);
  CArchive& WriteLE(ULONGLONG v, int nBytes);
  CArchive& ReadRaw(void* p, UINT n);  // all n bytes or CArchiveException endOfFile
  ULONGLONG ReadLE(int nBytes);
  void CheckLoading() const;
  void CheckStoring() const;
  void FillBuffer();
  DWORD NextIndex();

  CFile* m_pFile;
  UINT m_nMode;
  bool m_bClosed;
  std::vector<BYTE> m_buf;  // store: pending bytes; load: bytes read ahead
  size_t m_nBufPos;         // load: next unread byte of m_buf
  size_t m_nBufMax;
  // store: written classes and objects -> index; load: index -> class or object.
  std::unordered_map<const void*, DWORD> m_storeMap;
  struct LoadEntry {
    CRuntimeClass* pClass;  // set for a class entry
    CObject* pObject;       // set for an object entry
    UINT nSchema;
  };
  std::vector<LoadEntry> m_loadArray;  // entry 0 is the null object
};
