// The marks of a scan by lower-case path. The map owns its marks.
#pragma once

#include <afxcoll.h>

#include "FileMark.h"

class CFileMarkMap : public CMapStringToOb {
 public:
  CFileMarkMap() : CMapStringToOb(10) {}
  ~CFileMarkMap() override;

  // Inserts a copy of `mark` under `key` when the key is absent (true); false otherwise.
  bool AddMark(const char* key, const CFileMark& mark);
  // Replaces the mark under `key` by `mark` (taking ownership), deleting a former one.
  void PutMark(const char* key, CFileMark* mark);
  CFileMark* FindMark(const char* key) const;
  // Deletes every mark and empties the map.
  void DeleteAllMarks();
  // Deletes one mark and removes its key.
  void DeleteMark(const char* key);
  // Calls f(key, mark) for every mark, in the map's order; f must not add or remove keys.
  template <typename F>
  void ForEachMark(F f) const {
    POSITION pos = GetStartPosition();
    while (pos) {
      CString key;
      CObject* mark = nullptr;
      GetNextAssoc(pos, key, mark);
      f(key, static_cast<CFileMark*>(mark));
    }
  }
};
