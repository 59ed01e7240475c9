// CArchive: buffered serialisation of numbers, strings, counts and objects.
#include <afx.h>

#include <algorithm>
#include <cstring>

namespace {
// Tags open each object or class record. 0 is null, 0xFFFF announces a class description, the high
// bit marks a class seen before, and a plain number refers back to an object. 0x7FFF means the
// real tag follows as a DWORD.
const WORD kNullTag = 0;
const WORD kNewClassTag = 0xFFFF;
const WORD kClassTag = 0x8000;
const WORD kBigObjectTag = 0x7FFF;
const DWORD kBigClassTag = 0x80000000;
// Stays below kBigClassTag, so an index can never be mistaken for a class tag in the 32-bit form.
const DWORD kMaxMapCount = 0x3FFFFFFE;
const UINT kMaxClassName = 64;
}  // namespace

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void*)
    : m_nObjectSchema((UINT)-1),
      m_pFile(pFile),
      m_nMode(nMode),
      m_bClosed(false),
      m_nBufPos(0),
      m_nBufMax(nBufSize < 128 ? 128 : (size_t)nBufSize) {
  if (pFile) m_strFileName = pFile->GetFilePath();
  m_buf.reserve(m_nBufMax);
  if (IsLoading()) m_loadArray.push_back(LoadEntry{nullptr, nullptr, 0});  // index 0: null
}

// A destructor must not let an exception out, so a failed last write is swallowed here. Call
// Close() first when the caller has to learn of it.
CArchive::~CArchive() {
  if (!m_bClosed && m_pFile) {
    if (IsStoring() && !(m_nMode & bNoFlushOnDelete)) {
      try {
        Flush();
      } catch (CException* e) {
        e->Delete();
      }
    }
  }
}

// Flush() has to come before m_bClosed is set, since it returns at once on a closed archive. The
// CFile itself is not closed here.
void CArchive::Close() {
  if (m_bClosed) return;
  Flush();  // loading: gives unread read-ahead back to the file
  m_bClosed = true;
  m_pFile = nullptr;
}

// Drops whatever is still buffered. Setting m_bClosed also keeps the destructor from flushing.
void CArchive::Abort() {
  m_bClosed = true;
  m_pFile = nullptr;
  m_buf.clear();
  m_nBufPos = 0;
}

void CArchive::Flush() {
  if (!m_pFile || m_bClosed) return;
  if (IsStoring()) {
    if (!m_buf.empty()) m_pFile->Write(m_buf.data(), (UINT)m_buf.size());
    m_buf.clear();
    m_pFile->Flush();
  } else {
    // Give unread read-ahead back to the file so its position is where the reader is.
    size_t unread = m_buf.size() - m_nBufPos;
    // With 4096 bytes buffered and 100 consumed, this seeks back 3996.
    if (unread) m_pFile->Seek(-(LONG)unread, CFile::current);
    m_buf.clear();
    m_nBufPos = 0;
  }
}

UINT CArchive::GetObjectSchema() {
  UINT n = m_nObjectSchema;
  m_nObjectSchema = (UINT)-1;  // only the first caller gets it
  return n;
}

void CArchive::CheckLoading() const {
  if (!IsLoading()) AfxThrowArchiveException(CArchiveException::writeOnly, m_strFileName);
  if (!m_pFile) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
}

void CArchive::CheckStoring() const {
  if (!IsStoring()) AfxThrowArchiveException(CArchiveException::readOnly, m_strFileName);
  if (!m_pFile) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
}

// ---------------------------------------------------------------------------------------
// Raw bytes

CArchive& CArchive::WriteRaw(const void* p, UINT n) {
  Write(p, n);
  return *this;
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
  CheckStoring();
  const BYTE* src = (const BYTE*)lpBuf;
  // The buffer never grows past m_nBufMax, and older bytes reach the file before newer ones. With
  // a limit of 128 and 100 bytes held, a write of 50 sends the 100 out and buffers the 50; a write
  // of 200 sends the 100, then goes directly to the file.
  if (m_buf.size() + nMax > m_nBufMax) {
    if (!m_buf.empty()) m_pFile->Write(m_buf.data(), (UINT)m_buf.size());
    m_buf.clear();
    if (nMax >= m_nBufMax) {
      m_pFile->Write(src, nMax);
      return;
    }
  }
  m_buf.insert(m_buf.end(), src, src + nMax);
}

// Puts the lowest byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12.
// nBytes may be at most 8.
CArchive& CArchive::WriteLE(ULONGLONG v, int nBytes) {
  BYTE b[8];
  for (int i = 0; i < nBytes; ++i) b[i] = (BYTE)(v >> (8 * i));
  return WriteRaw(b, (UINT)nBytes);
}

void CArchive::FillBuffer() {
  // Keep the unread bytes, then read as much as the buffer holds.
  if (m_nBufPos > 0) {
    m_buf.erase(m_buf.begin(), m_buf.begin() + (ptrdiff_t)m_nBufPos);
    m_nBufPos = 0;
  }
  size_t have = m_buf.size();
  if (have >= m_nBufMax) return;
  m_buf.resize(m_nBufMax);
  UINT got = m_pFile->Read(m_buf.data() + have, (UINT)(m_nBufMax - have));
  // Trims to what actually arrived, so a buffer that is empty afterwards tells Read() that the
  // file has ended.
  m_buf.resize(have + got);
}

// Returns a short count at end of file instead of throwing; ReadRaw() is the variant that insists
// on the full amount.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
  CheckLoading();
  BYTE* dst = (BYTE*)lpBuf;
  UINT done = 0;
  while (done < nMax) {
    if (m_nBufPos == m_buf.size()) {
      // Large reads go straight to the file.
      if (nMax - done >= m_nBufMax) {
        // The buffer is used up at this point, so the file position already matches the reader's.
        m_buf.clear();
        m_nBufPos = 0;
        UINT got = m_pFile->Read(dst + done, nMax - done);
        done += got;
        break;
      }
      FillBuffer();
      if (m_buf.empty()) break;
    }
    size_t n = std::min<size_t>(nMax - done, m_buf.size() - m_nBufPos);
    std::memcpy(dst + done, m_buf.data() + m_nBufPos, n);
    m_nBufPos += n;
    done += (UINT)n;
  }
  return done;
}

CArchive& CArchive::ReadRaw(void* p, UINT n) {
  if (Read(p, n) != n) AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
  return *this;
}

ULONGLONG CArchive::ReadLE(int nBytes) {
  BYTE b[8];
  ReadRaw(b, (UINT)nBytes);
  ULONGLONG v = 0;
  for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

ULONGLONG CArchive::GetBytesLeft() const {
  if (!m_pFile || !IsLoading()) return 0;
  // The file position is ahead of the reader by the unread buffered bytes, so both parts are
  // added. In a 1000-byte file with 128 read ahead and 28 consumed, that is 100 + 872 = 972.
  ULONGLONG buffered = m_buf.size() - m_nBufPos;
  try {
    ULONGLONG len = m_pFile->GetLength(), pos = m_pFile->GetPosition();
    return buffered + (len > pos ? len - pos : 0);
  } catch (CException* e) {
    e->Delete();
    return buffered;
  }
}

CArchive& CArchive::operator<<(float f) {
  DWORD d;
  // Copies the bit pattern rather than converting the value, so the number comes back exactly.
  std::memcpy(&d, &f, 4);
  return WriteLE(d, 4);
}
CArchive& CArchive::operator<<(double v) {
  ULONGLONG d;
  std::memcpy(&d, &v, 8);
  return WriteLE(d, 8);
}
CArchive& CArchive::operator>>(float& f) {
  DWORD d = (DWORD)ReadLE(4);
  std::memcpy(&f, &d, 4);
  return *this;
}
CArchive& CArchive::operator>>(double& v) {
  ULONGLONG d = ReadLE(8);
  std::memcpy(&v, &d, 8);
  return *this;
}

// ---------------------------------------------------------------------------------------
// Counts and strings

void CArchive::WriteCount(DWORD_PTR dwCount) {
  // 0xFFFF is the escape for the long form, so a count of 65535 must itself use it: 65534 takes
  // two bytes, 65535 takes six.
  if (dwCount < 0xFFFF) {
    *this << (WORD)dwCount;
  } else {
    *this << (WORD)0xFFFF;
    *this << (DWORD)dwCount;
  }
}

DWORD_PTR CArchive::ReadCount() {
  WORD w;
  *this >> w;
  if (w != 0xFFFF) return w;
  DWORD dw;
  *this >> dw;
  return dw;
}

// Writes neither a length nor a terminator, so operator>> for CString cannot read this back; the
// reader must know where the text ends. Null writes nothing.
void CArchive::WriteString(LPCSTR lpsz) {
  if (lpsz) Write(lpsz, (UINT)std::strlen(lpsz));
}

CArchive& operator<<(CArchive& ar, const CString& string) {
  DWORD len = (DWORD)string.GetLength();
  // The length takes the shortest form that avoids the escape values: 254 is one byte, 255 is FF
  // plus a WORD, and 65534 already needs the DWORD form because 0xFFFE is reserved as a WORD.
  if (len < 255) {
    ar << (BYTE)len;
  } else if (len < 0xFFFE) {
    ar << (BYTE)0xFF;
    ar << (WORD)len;
  } else {
    ar << (BYTE)0xFF;
    ar << (WORD)0xFFFF;
    ar << len;
  }
  ar.Write((LPCSTR)string, len);
  return ar;
}

CArchive& operator>>(CArchive& ar, CString& string) {
  BYTE b;
  ar >> b;
  DWORD len = b;
  if (b == 0xFF) {
    WORD w;
    ar >> w;
    len = w;
    if (w == 0xFFFF) ar >> len;
    // 0xFFFE is the marker of a wide-character string; this library stores 8-bit text only.
    if (w == 0xFFFE) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
  }
  // The length comes from the file: never take more than the file still holds.
  if (len > ar.m_buf.size() - ar.m_nBufPos && len > ar.GetBytesLeft())
    AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
  // Reads into a local string so the caller's string keeps its old value if ReadRaw() throws.
  // Passing the length to ReleaseBuffer() preserves embedded zero bytes.
  CString s;
  LPSTR buf = s.GetBufferSetLength((int)len);
  ar.ReadRaw(buf, len);
  s.ReleaseBuffer((int)len);
  string = s;
  return ar;
}

// ---------------------------------------------------------------------------------------
// Objects and classes

DWORD CArchive::NextIndex() {
  DWORD n = IsStoring() ? (DWORD)m_storeMap.size() + 1 : (DWORD)m_loadArray.size();
  if (n > kMaxMapCount) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
  return n;
}

void CRuntimeClass::Store(CArchive& ar) const {
  WORD len = (WORD)std::strlen(m_lpszClassName);
  ar << (WORD)m_wSchema << len;
  ar.Write(m_lpszClassName, len);
}

// Returns null for an overlong or truncated name, which ReadClass() turns into a badClass
// exception. The schema handed back is the one in the file, not the one of the running class.
CRuntimeClass* CRuntimeClass::Load(CArchive& ar, UINT* pwSchemaNum) {
  WORD schema, len;
  ar >> schema >> len;
  char name[kMaxClassName + 1];
  if (len >= kMaxClassName || ar.Read(name, len) != len) return nullptr;
  name[len] = 0;
  if (pwSchemaNum) *pwSchemaNum = schema;
  return FromName(name);
}

void CArchive::WriteClass(const CRuntimeClass* pClassRef) {
  CheckStoring();
  if (!pClassRef || pClassRef->m_wSchema == 0xFFFF)
    AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  auto it = m_storeMap.find(pClassRef);
  if (it != m_storeMap.end()) {
    DWORD index = it->second;
    // 0x7FFE is the last index that fits the short form. 0x7FFF would give 0xFFFF, the new-class
    // tag, or for an object the big-tag escape.
    if (index < kBigObjectTag) {
      *this << (WORD)(kClassTag | index);
    } else {
      *this << kBigObjectTag << (DWORD)(kBigClassTag | index);
    }
    return;
  }
  DWORD index = NextIndex();
  *this << kNewClassTag;
  pClassRef->Store(*this);
  m_storeMap.emplace(pClassRef, index);
}

// Two objects A and B of one class, both new, take index 1 for the class, 2 for A and 3 for B. A
// is written with the full class description, B with tag 0x8001, and a second write of A is just
// 0x0002. The map is keyed by address, so objects must stay alive until storing is done.
void CArchive::WriteObject(const CObject* pOb) {
  CheckStoring();
  if (!pOb) {
    *this << kNullTag;
    return;
  }
  auto it = m_storeMap.find(pOb);
  if (it != m_storeMap.end()) {
    DWORD index = it->second;
    if (index < kBigObjectTag) {
      *this << (WORD)index;
    } else {
      *this << kBigObjectTag << index;
    }
    return;
  }
  WriteClass(pOb->GetRuntimeClass());
  // Registered before Serialize() so that a cycle leading back to pOb ends in a reference instead
  // of endless recursion, and so that nested objects get later numbers, as they do in
  // ReadObject().
  m_storeMap.emplace(pOb, NextIndex());
  const_cast<CObject*>(pOb)->Serialize(*this);
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* pClassRefRequested, UINT* pSchema, DWORD* pObTag) {
  CheckLoading();
  WORD tag;
  *this >> tag;
  DWORD obTag;
  if (tag == kBigObjectTag) {
    *this >> obTag;
  } else {
    // Widens a short tag to the 32-bit layout: 0x8003 becomes 0x80000003, and 0x0003 stays 3.
    obTag = ((DWORD)(tag & kClassTag) << 16) | (tag & ~kClassTag);
  }
  if (pObTag) *pObTag = obTag;

  CRuntimeClass* pClass;
  UINT schema;
  // Tests the raw tag first, because 0xFFFF widens to 0x80007FFF and would otherwise look like a
  // reference to class 0x7FFF.
  if (tag == kNewClassTag) {
    pClass = CRuntimeClass::Load(*this, &schema);
    if (!pClass) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    // Only a versionable class accepts a differing schema; its Serialize() can then ask
    // GetObjectSchema() which layout the file has.
    if (!(pClass->m_wSchema & VERSIONABLE_SCHEMA) && pClass->m_wSchema != schema)
      AfxThrowArchiveException(CArchiveException::badSchema, m_strFileName);
    NextIndex();
    m_loadArray.push_back(LoadEntry{pClass, nullptr, schema});
  } else if (obTag & kBigClassTag) {
    DWORD index = obTag & ~kBigClassTag;
    // Slots hold either a class or an object, so a null pClass means the index names the wrong
    // kind of entry.
    if (index == 0 || index >= m_loadArray.size() || !m_loadArray[index].pClass)
      AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    pClass = m_loadArray[index].pClass;
    schema = m_loadArray[index].nSchema;
  } else {
    return nullptr;  // an object reference or the null object: obTag says which
  }
  if (pClassRefRequested && !pClass->IsDerivedFrom(pClassRefRequested))
    AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  if (pSchema) *pSchema = schema;
  return pClass;
}

CObject* CArchive::ReadObject(const CRuntimeClass* pClassRefRequested) {
  CheckLoading();
  UINT schema = 0;
  DWORD obTag = 0;
  CRuntimeClass* pClass = ReadClass(pClassRefRequested, &schema, &obTag);
  if (!pClass) {
    // A reference to an object read before, or null.
    if (obTag == 0) return nullptr;
    if (obTag >= m_loadArray.size() || !m_loadArray[obTag].pObject)
      AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    // The same pointer is handed out for each reference, so callers share one object and must not
    // each delete it. Within a cycle it may still be only partly loaded.
    CObject* pOb = m_loadArray[obTag].pObject;
    if (pClassRefRequested && !pOb->IsKindOf(pClassRefRequested))
      AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    return pOb;
  }
  CObject* pOb = pClass->CreateObject();
  if (!pOb) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  NextIndex();
  // Must precede Serialize(), so that references back to this object resolve and the numbering
  // matches WriteObject().
  m_loadArray.push_back(LoadEntry{nullptr, pOb, 0});
  // Serialize() may read nested objects, each setting its own schema. Restoring the saved value
  // lets an outer object still get its own after reading a member.
  UINT saved = m_nObjectSchema;
  m_nObjectSchema = schema;
  try {
    pOb->Serialize(*this);
  } catch (...) {
    // The archive is unusable after a failed load; the half-read object goes with it.
    m_loadArray.back().pObject = nullptr;
    delete pOb;
    m_nObjectSchema = saved;
    throw;
  }
  m_nObjectSchema = saved;
  return pOb;
}

CArchive& operator<<(CArchive& ar, const CObject* pOb) {
  ar.WriteObject(pOb);
  return ar;
}

CArchive& operator>>(CArchive& ar, CObject*& pOb) {
  // A null class request accepts an object of any class; callers who need a certain type must
  // check it or call ReadObject() with that class.
  pOb = ar.ReadObject(nullptr);
  return ar;
}

CArchive& operator>>(CArchive& ar, const CObject*& pOb) {
  pOb = ar.ReadObject(nullptr);
  return ar;
}
