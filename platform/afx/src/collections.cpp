// CStringArray and CMapStringToOb.
#include <afxcoll.h>

#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------------------
// CStringArray

IMPLEMENT_SERIAL(CStringArray, CObject, 0)

CStringArray::~CStringArray() {}

void CStringArray::SetSize(int nNewSize, int) { m_data.resize(nNewSize > 0 ? (size_t)nNewSize : 0); }

CString CStringArray::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetSize()) return CString();
  return m_data[(size_t)nIndex];
}

void CStringArray::SetAt(int nIndex, LPCSTR newElement) {
  if (nIndex >= 0 && nIndex < GetSize()) m_data[(size_t)nIndex] = newElement;
}

// Unlike SetAt, this grows the array to reach nIndex. With 2 strings and nIndex 5 the size becomes
// 6, and elements 2 to 4 are empty.
void CStringArray::SetAtGrow(int nIndex, LPCSTR newElement) {
  if (nIndex < 0) return;
  if (nIndex >= GetSize()) m_data.resize((size_t)nIndex + 1);
  m_data[(size_t)nIndex] = newElement;
}

int CStringArray::Add(LPCSTR newElement) {
  m_data.emplace_back(newElement);
  return GetSize() - 1;
}

int CStringArray::Add(const CString& newElement) {
  m_data.push_back(newElement);
  return GetSize() - 1;
}

int CStringArray::Append(const CStringArray& src) {
  int first = GetSize();
  if (&src == this) {
    // vector::insert must not be given a range from the vector it changes, since growth can move
    // the elements under the iterators, so a self-append goes through a copy.
    std::vector<CString> copy(src.m_data);
    m_data.insert(m_data.end(), copy.begin(), copy.end());
  } else {
    m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
  }
  return first;
}

void CStringArray::Copy(const CStringArray& src) {
  if (&src != this) m_data = src.m_data;
}

void CStringArray::InsertAt(int nIndex, LPCSTR newElement, int nCount) {
  if (nIndex < 0 || nCount <= 0) return;
  if (nIndex > GetSize()) m_data.resize((size_t)nIndex);
  m_data.insert(m_data.begin() + nIndex, (size_t)nCount, CString(newElement));
}

void CStringArray::RemoveAt(int nIndex, int nCount) {
  if (nIndex < 0 || nCount <= 0 || nIndex >= GetSize()) return;
  // Clips the range to the end: with 5 strings, nIndex 3 and nCount 10, last is 5 and elements 3
  // and 4 go. Adding as size_t keeps two large ints from overflowing.
  size_t last = std::min<size_t>((size_t)nIndex + (size_t)nCount, m_data.size());
  m_data.erase(m_data.begin() + nIndex, m_data.begin() + (ptrdiff_t)last);
}

void CStringArray::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteCount((DWORD_PTR)m_data.size());
    for (const CString& s : m_data) ar << s;
  } else {
    DWORD_PTR n = ar.ReadCount();
    // Every string takes at least its length byte: a count the archive cannot hold is damage.
    if (n > ar.GetBytesLeft()) AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
    // Strings are read into a separate vector and swapped in at the end, so an exception halfway
    // leaves the array as it was.
    std::vector<CString> data((size_t)n);
    for (CString& s : data) ar >> s;
    m_data.swap(data);
  }
}

// ---------------------------------------------------------------------------------------
// CMapStringToOb

IMPLEMENT_SERIAL(CMapStringToOb, CObject, 0)

CMapStringToOb::CMapStringToOb(int nBlockSize)
    : m_pHashTable(nullptr),
      m_nHashTableSize(17),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}

CMapStringToOb::~CMapStringToOb() { RemoveAll(); }

// Unsigned arithmetic wraps on long keys, and key must not be null. "ab" gives 97 * 33 + 98 =
// 3299, which is bucket 1 of 17. Reading signed char gives the same hash whether or not plain char
// is signed.
UINT CMapStringToOb::HashKey(LPCSTR key) const {
  UINT h = 0;
  for (const signed char* p = (const signed char*)key; *p; ++p) h = h * 33 + (UINT)(int)*p;
  return h;
}

// Nodes store a bucket index computed from the table size, so resizing with nodes present would
// leave them in wrong buckets. Without bAllocNow only the size is noted, and operator[] allocates
// the table on the first insert.
void CMapStringToOb::InitHashTable(UINT hashSize, BOOL bAllocNow) {
  // The table size can change only while the map is empty.
  if (m_nCount != 0 || hashSize == 0) return;
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  m_nHashTableSize = hashSize;
  if (bAllocNow) m_pHashTable = new CAssoc*[hashSize]();
}

// Nodes live in raw blocks, so their keys are destroyed by hand before the blocks are freed.
// Free-list nodes hold no live key and are not walked. The stored CObject pointers are not
// deleted, and the table size is kept for later inserts.
void CMapStringToOb::RemoveAll() {
  if (m_pHashTable) {
    for (UINT i = 0; i < m_nHashTableSize; ++i)
      for (CAssoc* p = m_pHashTable[i]; p; p = p->pNext) p->key.~CString();
  }
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  m_nCount = 0;
  m_pFreeList = nullptr;
  for (void* b : m_blocks) ::operator delete(b);
  m_blocks.clear();
}

CMapStringToOb::CAssoc* CMapStringToOb::NewAssoc() {
  if (!m_pFreeList) {
    // A new block of associations, chained onto the free list.
    CAssoc* block = (CAssoc*)::operator new(sizeof(CAssoc) * (size_t)m_nBlockSize);
    m_blocks.push_back(block);
    for (int i = m_nBlockSize - 1; i >= 0; --i) {
      block[i].pNext = m_pFreeList;
      m_pFreeList = &block[i];
    }
  }
  CAssoc* p = m_pFreeList;
  m_pFreeList = p->pNext;
  new (&p->key) CString();
  p->value = nullptr;
  p->nHashValue = 0;
  p->pNext = nullptr;
  ++m_nCount;
  return p;
}

// The caller must already have unlinked p from its bucket, or RemoveAll would destroy its key a
// second time. Freeing the last association releases the blocks as well, so p must not be used
// after the call.
void CMapStringToOb::FreeAssoc(CAssoc* p) {
  p->key.~CString();
  p->pNext = m_pFreeList;
  m_pFreeList = p;
  if (--m_nCount == 0) RemoveAll();
}

CMapStringToOb::CAssoc* CMapStringToOb::GetAssocAt(LPCSTR key, UINT& nHash) const {
  UINT h = HashKey(key ? key : "");
  // Set even when there is no table or no match, because operator[] uses it to place a new node.
  nHash = h % m_nHashTableSize;
  if (!m_pHashTable) return nullptr;
  for (CAssoc* p = m_pHashTable[nHash]; p; p = p->pNext)
    if (p->key == (key ? key : "")) return p;
  return nullptr;
}

BOOL CMapStringToOb::Lookup(LPCSTR key, CObject*& rValue) const {
  UINT nHash;
  CAssoc* p = GetAssocAt(key, nHash);
  if (!p) return FALSE;
  rValue = p->value;
  return TRUE;
}

BOOL CMapStringToOb::LookupKey(LPCSTR key, LPCSTR& rKey) const {
  UINT nHash;
  CAssoc* p = GetAssocAt(key, nHash);
  if (!p) return FALSE;
  rKey = p->key;
  return TRUE;
}

// A missing key is inserted with a null value. The reference points into the node, so it is good
// only until that key is removed.
CObject*& CMapStringToOb::operator[](LPCSTR key) {
  UINT nHash;
  CAssoc* p = GetAssocAt(key, nHash);
  if (!p) {
    if (!m_pHashTable) InitHashTable(m_nHashTableSize);
    p = NewAssoc();
    p->nHashValue = nHash;
    p->key = key;
    // New keys go to the front of their bucket.
    p->pNext = m_pHashTable[nHash];
    m_pHashTable[nHash] = p;
  }
  return p->value;
}

BOOL CMapStringToOb::RemoveKey(LPCSTR key) {
  if (!m_pHashTable) return FALSE;
  // pp addresses the link that leads to the current node, so the head of a bucket and a later node
  // are unlinked the same way.
  CAssoc** pp = &m_pHashTable[HashKey(key ? key : "") % m_nHashTableSize];
  for (; *pp; pp = &(*pp)->pNext) {
    if ((*pp)->key == (key ? key : "")) {
      CAssoc* p = *pp;
      *pp = p->pNext;
      FreeAssoc(p);
      return TRUE;
    }
  }
  return FALSE;
}

void CMapStringToOb::GetNextAssoc(POSITION& rNextPosition, CString& rKey, CObject*& rValue) const {
  CAssoc* p = (CAssoc*)rNextPosition;
  if (!m_pHashTable || !p) {
    rNextPosition = nullptr;
    return;
  }
  if (p == (CAssoc*)BEFORE_START_POSITION) {
    p = nullptr;
    for (UINT i = 0; i < m_nHashTableSize && !p; ++i) p = m_pHashTable[i];
    if (!p) {
      rNextPosition = nullptr;
      return;
    }
  }
  // The successor is found before returning, so the caller may remove the key just returned and go
  // on. When the chain ends, the search resumes at the bucket after nHashValue.
  CAssoc* next = p->pNext;
  for (UINT i = p->nHashValue + 1; !next && i < m_nHashTableSize; ++i) next = m_pHashTable[i];
  rNextPosition = (POSITION)next;
  rKey = p->key;
  rValue = p->value;
}

void CMapStringToOb::Serialize(CArchive& ar) {
  CObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteCount((DWORD_PTR)m_nCount);
    if (m_nCount == 0 || !m_pHashTable) return;
    for (UINT i = 0; i < m_nHashTableSize; ++i) {
      for (CAssoc* p = m_pHashTable[i]; p; p = p->pNext) {
        ar << p->key;
        ar << p->value;
      }
    }
  } else {
    DWORD_PTR n = ar.ReadCount();
    while (n--) {
      CString key;
      CObject* value;
      ar >> key;
      ar >> value;
      SetAt(key, value);
    }
  }
}
