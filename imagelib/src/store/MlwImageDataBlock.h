// A run of whole rows that occupies one frame of the memory manager while resident.
// Resident rows lie bottom-up in the frame: row j starts at (rowCount - 1 - j) * rowBytes.
#pragma once

#include "store/MlwImageDataRow.h"

class MlwImageDataBlock {
 public:
  // Without memory for the row handles, m_rows stays null: the block cannot be used.
  MlwImageDataBlock(unsigned rowBytes, unsigned rowCount);
  ~MlwImageDataBlock();
  MlwImageDataBlock(const MlwImageDataBlock&) = delete;
  MlwImageDataBlock& operator=(const MlwImageDataBlock&) = delete;

  // Nothing happens when already resident (but for reading back rows still pending). False
  // when no frame could be had.
  bool MakeResident();
  void SwapOut();

  unsigned char* m_frame = nullptr;
  MlwImageDataRow* m_rows = nullptr;  // rowCount handles, j = 0 first
  unsigned m_rowCount;
  unsigned m_rowBytes;
  unsigned m_resident = 0;
  int m_swapSlot = -1;
  unsigned m_dirty = 0;
  int m_frameIndex = -1;  // the frame held while resident
  // While resident: the last rows (j = rowCount - pendingRows on) are not in the frame yet
  // but only in the swap slot (MlwImageData::OverwriteRow).
  unsigned m_pendingRows = 0;
  // Set to 1 when the block's rows are lost (the swap file failed); the store's flag, or
  // none for a bare block.
  unsigned* m_lostFlag = nullptr;
  void MarkLost() {
    if (m_lostFlag) *m_lostFlag = 1;
  }

  // Marks the rows as changed; writers call it after writing.
  void SetDirty() { m_dirty = 1; }
  // The first rowCount * rowBytes bytes of the frame (a bottom-up bitmap of the rows).
  unsigned char* Bytes() { return m_frame; }
  unsigned ByteCount() const { return m_rowCount * m_rowBytes; }
  void SetRowAddresses();
};
