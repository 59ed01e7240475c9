// The map of marks by lower-case path, which owns its marks.
#include "FileMarkMap.h"

// The map holds heap-allocated marks that the base class would not free, so each path that drops
// or replaces an entry deletes the mark itself. AddMark stores its own copy, while PutMark keeps
// the caller's pointer.
CFileMarkMap::~CFileMarkMap() { DeleteAllMarks(); }

bool CFileMarkMap::AddMark(const char* key, const CFileMark& mark) {
  CObject* found = nullptr;
  if (Lookup(key, found)) return false;
  SetAt(key, new CFileMark(mark));
  return true;
}

void CFileMarkMap::PutMark(const char* key, CFileMark* mark) {
  CObject* found = nullptr;
  // Storing the same pointer again must not delete it, or the key would refer to a freed mark.
  if (Lookup(key, found) && found != mark) delete found;
  SetAt(key, mark);
}

CFileMark* CFileMarkMap::FindMark(const char* key) const {
  CObject* found = nullptr;
  return Lookup(key, found) ? static_cast<CFileMark*>(found) : nullptr;
}

void CFileMarkMap::DeleteAllMarks() {
  ForEachMark([](const CString&, CFileMark* mark) { delete mark; });
  RemoveAll();
}

void CFileMarkMap::DeleteMark(const char* key) {
  CObject* found = nullptr;
  if (!Lookup(key, found)) return;
  delete found;
  RemoveKey(key);
}
