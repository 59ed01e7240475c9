// A block of rows of the pixel store, resident in a frame or paged out to the swap file.
#include "store/MlwImageDataBlock.h"

#include <new>

#include "store/MlwMemoryManager.h"

MlwImageDataBlock::MlwImageDataBlock(unsigned rowBytes, unsigned rowCount)
    : m_rowCount(rowCount), m_rowBytes(rowBytes) {
  m_rows = new (std::nothrow) MlwImageDataRow[rowCount ? rowCount : 1];
  if (m_rows)
    for (unsigned j = 0; j < rowCount; ++j) m_rows[j].block = this;
}

MlwImageDataBlock::~MlwImageDataBlock() {
  MlwMemoryManager::Get().Release(this);
  delete[] m_rows;
}

bool MlwImageDataBlock::MakeResident() {
  if (m_resident) {
    if (m_pendingRows) MlwMemoryManager::Get().RestorePending(this);
    return true;
  }
  if (!m_rows) return false;  // made without its row handles
  return MlwMemoryManager::Get().MakeResident(this);
}

void MlwImageDataBlock::SwapOut() { MlwMemoryManager::Get().SwapOut(this); }

void MlwImageDataBlock::SetRowAddresses() {
  for (unsigned j = 0; j < m_rowCount; ++j)
    m_rows[j].address = m_frame + static_cast<size_t>(m_rowCount - 1 - j) * m_rowBytes;
}
