// Collections of the class library: string arrays and the string-to-object map.
#pragma once

#include <afx.h>

#include <vector>

class TWAPI CStringArray : public CObject {
  DECLARE_SERIAL(CStringArray)
 public:
  CStringArray() {}
  ~CStringArray() override;

  int GetSize() const { return (int)m_data.size(); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  BOOL IsEmpty() const { return m_data.empty(); }
  void SetSize(int nNewSize, int nGrowBy = -1);
  void FreeExtra() { m_data.shrink_to_fit(); }
  void RemoveAll() { m_data.clear(); }

  // Indexes outside the array give an empty string (GetAt) or are ignored (SetAt).
  CString GetAt(int nIndex) const;
  void SetAt(int nIndex, LPCSTR newElement);
  CString& ElementAt(int nIndex) { return m_data.at((size_t)nIndex); }
  CString operator[](int nIndex) const { return GetAt(nIndex); }
  CString& operator[](int nIndex) { return ElementAt(nIndex); }
  const CString* GetData() const { return m_data.data(); }
  CString* GetData() { return m_data.data(); }

  void SetAtGrow(int nIndex, LPCSTR newElement);
  int Add(LPCSTR newElement);
  int Add(const CString& newElement);
  int Append(const CStringArray& src);
  void Copy(const CStringArray& src);
  void InsertAt(int nIndex, LPCSTR newElement, int nCount = 1);
  void RemoveAt(int nIndex, int nCount = 1);

  void Serialize(CArchive& ar) override;

 private:
  std::vector<CString> m_data;
};

// A hash map from strings to CObject pointers (not owned). Keys hash with
// h = h * 33 + (signed char)byte into a fixed number of buckets (17 unless InitHashTable
// says otherwise); iteration goes through the buckets in ascending order and, within a
// bucket, from the most recently inserted key. Associations are allocated in blocks.
class TWAPI CMapStringToOb : public CObject {
  DECLARE_SERIAL(CMapStringToOb)
 protected:
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;
    CString key;
    CObject* value;
  };

 public:
  explicit CMapStringToOb(int nBlockSize = 10);
  ~CMapStringToOb() override;

  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  BOOL Lookup(LPCSTR key, CObject*& rValue) const;
  BOOL LookupKey(LPCSTR key, LPCSTR& rKey) const;
  CObject*& operator[](LPCSTR key);
  void SetAt(LPCSTR key, CObject* newValue) { (*this)[key] = newValue; }
  BOOL RemoveKey(LPCSTR key);
  void RemoveAll();

  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
  void GetNextAssoc(POSITION& rNextPosition, CString& rKey, CObject*& rValue) const;

  UINT GetHashTableSize() const { return m_nHashTableSize; }
  void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE);
  UINT HashKey(LPCSTR key) const;

  void Serialize(CArchive& ar) override;

 protected:
  CAssoc* NewAssoc();
  void FreeAssoc(CAssoc* pAssoc);
  CAssoc* GetAssocAt(LPCSTR key, UINT& nHash) const;

  CAssoc** m_pHashTable;
  UINT m_nHashTableSize;
  int m_nCount;
  CAssoc* m_pFreeList;
  std::vector<void*> m_blocks;  // raw storage for m_nBlockSize associations each
  int m_nBlockSize;
};
