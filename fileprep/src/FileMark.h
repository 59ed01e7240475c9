// One file of the list: its size and byte sum, and its state during a preparation.
#pragma once

#include <afx.h>

#include <cstdint>

#include "PathName.h"

// The state of a mark during a preparation; never stored in the list.
enum FileMarkState : int32_t {
  MarkUnseen = 0,   // in the committed list, not found in the folder (deleted)
  MarkNew = 1,      // found, not in the committed list
  MarkChanged = 2,  // found, with another size or byte sum, or unreadable
  MarkSame = 3,     // found with the listed size and byte sum
};

class CFileMark : public CObject {
  DECLARE_SERIAL(CFileMark)
 public:
  CFileMark() : m_nSize(0), m_nChecksum(0), m_nState(MarkUnseen) {}
  CFileMark(int32_t size, int32_t checksum, int32_t state)
      : m_nSize(size), m_nChecksum(checksum), m_nState(state) {}
  CFileMark(const CFileMark& other)
      : CObject(), m_nSize(other.m_nSize), m_nChecksum(other.m_nChecksum), m_nState(other.m_nState) {}
  ~CFileMark() override;

  // Store: size then byte sum, little-endian int32 each; load the same.
  void Serialize(CArchive& ar) override;

  // Stores `size`, or when it is 0 the size of the open file (false and 0 when the file
  // cannot be opened). An empty path changes nothing and gives false.
  bool SetSize(CPathName path, int32_t size);

  int32_t m_nSize;
  int32_t m_nChecksum;
  int32_t m_nState;
};
