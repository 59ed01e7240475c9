// The pixel store: rows in blocks of one frame, with palette and completeness.
#include "store/MlwImageData.h"

#include "store/MlwMemoryManager.h"

// Splits a picture into blocks of whole rows that the memory manager pages independently. CanHold
// vets a size, the constructor derives the block layout and gathers the blocks' row handles into
// m_rows, and AccessRow uses that table to bring a row's block back into a frame. The blocks point
// at the store's m_rowsLost, so a failed swap shows there.
long long MlwImageData::RowBytesFor(long long width, long long depth) {
  long long bytes = (width * depth + 7) / 8;
  // Width 10 at depth 24 gives 30 bytes, padded to 32.
  return (bytes + 3) & ~3LL;
}

bool MlwImageData::CanHold(long long width, long long height, long long depth, long long paletteCount) {
  if (width < 1 || height < 1 || height > kMaxHeight) return false;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24) return false;
  // Bounding the width before RowBytesFor keeps width * depth from overflowing.
  if (width > MlwMemoryManager::kFrameBytes * 8LL) return false;
  long long rowBytes = RowBytesFor(width, depth);
  if (rowBytes < 4 || rowBytes > MlwMemoryManager::kFrameBytes) return false;
  if (rowBytes * height > kMaxPixelBytes) return false;
  return paletteCount >= 0 && paletteCount <= kMaxPalette;
}

MlwImageData::MlwImageData(int width, int height, int depth, int paletteCount)
    : m_width(width), m_height(height), m_depth(depth), m_paletteCount(paletteCount) {
  long long rowBytes = (width > 0 && depth > 0) ? RowBytesFor(width, depth) : 0;
  if (rowBytes <= 0 || rowBytes > MlwMemoryManager::kFrameBytes || height < 0) {
    // Not a storable size (callers test CanHold first): an empty store.
    rowBytes = rowBytes > 0 && rowBytes <= MlwMemoryManager::kFrameBytes ? rowBytes : 4;
    m_height = height = 0;
  }
  if (m_paletteCount < 0) m_paletteCount = 0;
  m_rowBytes = static_cast<int>(rowBytes);
  m_rowsPerBlock = static_cast<int>(MlwMemoryManager::kFrameBytes / m_rowBytes);
  m_blockCount = (height - 1) / m_rowsPerBlock + 1;  // truncating: height 0 may give 0 or 1
  // Height 10 with 4 rows per block gives 9 / 4 + 1 = 3 blocks, the last holding 10 - 8 = 2 rows.
  m_rowsInLastBlock = height - (m_blockCount - 1) * m_rowsPerBlock;
  if (m_paletteCount > 0) m_palette = new MlwColor[m_paletteCount]();
  if (m_blockCount > 0) {
    m_blocks = new MlwImageDataBlock*[m_blockCount];
    for (int i = 0; i < m_blockCount; ++i) {
      int rows = i + 1 < m_blockCount ? m_rowsPerBlock : m_rowsInLastBlock;
      m_blocks[i] = new MlwImageDataBlock(static_cast<unsigned>(m_rowBytes), static_cast<unsigned>(rows));
      m_blocks[i]->m_lostFlag = &m_rowsLost;
    }
  }
  m_rows = new MlwImageDataRow*[height > 0 ? height : 1];
  int r = 0;
  for (int i = 0; i < m_blockCount; ++i)
    for (unsigned j = 0; j < m_blocks[i]->m_rowCount; ++j) m_rows[r++] = &m_blocks[i]->m_rows[j];
}

MlwImageData::~MlwImageData() {
  delete[] m_palette;
  delete[] m_rows;
  for (int i = 0; i < m_blockCount; ++i) delete m_blocks[i];
  delete[] m_blocks;
}

unsigned char* MlwImageData::AccessRow(int row, bool write) {
  if (row < 0 || row >= m_height) return nullptr;
  MlwImageDataRow* handle = m_rows[row];
  if (!handle->block->m_resident && !handle->block->MakeResident()) {
    m_rowsLost = 1;
    return nullptr;
  }
  // SwapOut writes back only dirty blocks, so without this mark the caller's changes would vanish
  // when the frame is reused.
  if (write) handle->block->m_dirty = 1;
  return handle->address;
}

void MlwImageData::Release(MlwImageData*& data) {
  if (!data) return;
  // A store starts at count 0, so releasing one that never had AddRef gives -1 and still deletes
  // it.
  if (--data->m_refCount <= 0) delete data;
  data = nullptr;
}
