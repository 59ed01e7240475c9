// The pixel store: rows in blocks of one frame, with palette and completeness.
#include "store/MlwImageData.h"

#include <new>

#include "store/MlwMemoryManager.h"

// Decides whether a picture fits, builds its tables and hands out row addresses. CanHold is asked
// first, then Create runs the constructor, which cuts the height into blocks and flattens their
// row handles into m_rows. AccessRow and OverwriteRow go from a row number through its handle to
// the block, have the shared memory manager supply a frame when needed, and return the address.
// Release deletes the store, whose blocks then give back frames and swap slots.
long long MlwImageData::RowBytesFor(long long width, long long depth) {
  long long bytes = (width * depth + 7) / 8;
  return (bytes + 3) & ~3LL;
}

bool MlwImageData::CanHold(long long width, long long height, long long depth, long long paletteCount,
                           MlwReason* reason, const char* format) {
  MlwReason ignored;
  MlwReason& r = reason ? *reason : ignored;
  if (width < 1 || height < 1) {
    r.Set(kMlwDamaged, "%s file: a picture of %lld x %lld pixels has no pixels", format, width, height);
    return false;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24) {
    r.Set(kMlwNotRead, "%s file: %lld-bit pixels are not stored", format, depth);
    return false;
  }
  if (paletteCount < 0 || paletteCount > kMaxPalette) {
    r.Set(kMlwDamaged, "%s file: a palette of %lld entries (at most %d)", format, paletteCount, kMaxPalette);
    return false;
  }
  if (height > kMaxHeight) {
    r.Set(kMlwTooLarge, "%s file: %lld rows; the pixel store holds at most %lld rows", format, height,
          kMaxHeight);
    return false;
  }
  // A width that could not fit even at 1 bit per pixel becomes -1 before width * depth can
  // overflow; the test for less than 4 then refuses it.
  const long long rowBytes = width > MlwMemoryManager::kFrameBytes * 8LL ? -1 : RowBytesFor(width, depth);
  if (rowBytes < 4 || rowBytes > MlwMemoryManager::kFrameBytes) {
    r.Set(kMlwTooLarge,
          "%s file: a row of %lld pixels of %lld bits; the pixel store holds rows of at most %u bytes (%u "
          "pixels "
          "at 24 bits)",
          format, width, depth, MlwMemoryManager::kFrameBytes, MlwMemoryManager::kFrameBytes / 3);
    return false;
  }
  const long long rowsPerBlock = MlwMemoryManager::kFrameBytes / rowBytes;
  // Rounds up, so a partly filled last block counts whole: 10 rows at 4 per block need (10 + 3) /
  // 4 = 3 blocks.
  const long long blocks = (height + rowsPerBlock - 1) / rowsPerBlock;
  long long room = 0;
  MlwMemoryManager& manager = MlwMemoryManager::Get();
  if (!manager.CanPage(blocks, &room) && !manager.HasSwapFile()) {
    r.Set(kMlwNoRoom,
          "%s file: a %lld x %lld picture needs %lld MB in the pixel store, more than its frame pool holds, "
          "and no "
          "swap file could be made in the temporary folder %s",
          format, width, height, (blocks << MlwMemoryManager::kSlotShift) >> 20,
          manager.SwapFolder().c_str());
    return false;
  }
  if (!manager.CanPage(blocks, &room)) {
    r.Set(kMlwTooLarge,
          "%s file: a %lld x %lld picture needs %lld MB in the pixel store; its frame pool and the swap file "
          "in "
          "the temporary folder %s have room for %lld MB",
          format, width, height, (blocks << MlwMemoryManager::kSlotShift) >> 20,
          MlwMemoryManager::Get().SwapFolder().c_str(), room >> 20);
    return false;
  }
  return true;
}

MlwImageData* MlwImageData::Create(int width, int height, int depth, int paletteCount) {
  MlwImageData* data = new (std::nothrow) MlwImageData(width, height, depth, paletteCount);
  // The constructor cannot return a failure, so it shows in the tables left null. A new store has
  // a reference count of 0 until its creator calls AddRef.
  if (data && (!data->m_rows || (data->m_blockCount > 0 && !data->m_blocks) ||
               (data->m_paletteCount > 0 && !data->m_palette))) {
    delete data;
    data = nullptr;
  }
  return data;
}

MlwReason MlwImageData::LostReason() { return MlwMemoryManager::Get().FailureReason(); }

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
  // With 10 rows at 4 per block this gives 9 / 4 + 1 = 3 blocks, and the last one holds 10 - 2 * 4
  // = 2 rows.
  m_blockCount = (height - 1) / m_rowsPerBlock + 1;  // truncating: height 0 may give 0 or 1
  m_rowsInLastBlock = height - (m_blockCount - 1) * m_rowsPerBlock;
  if (m_paletteCount > 0) m_palette = new (std::nothrow) MlwColor[m_paletteCount]();
  if (m_blockCount > 0) {
    m_blocks = new (std::nothrow) MlwImageDataBlock*[m_blockCount]();
    if (!m_blocks) {
      // Keeps the destructor's loop from indexing the null m_blocks.
      m_blockCount = 0;
      return;
    }
    for (int i = 0; i < m_blockCount; ++i) {
      int rows = i + 1 < m_blockCount ? m_rowsPerBlock : m_rowsInLastBlock;
      MlwImageDataBlock* block = new (std::nothrow)
          MlwImageDataBlock(static_cast<unsigned>(m_rowBytes), static_cast<unsigned>(rows));
      if (block && !block->m_rows) {
        delete block;
        block = nullptr;
      }
      if (!block) {
        // The blocks made so far go with the store; m_rows stays null and Create gives up.
        m_blockCount = i;
        return;
      }
      m_blocks[i] = block;
      // The block points into this store, so a failed write or read in the manager reaches
      // m_rowsLost without the block knowing its store.
      m_blocks[i]->m_lostFlag = &m_rowsLost;
    }
  }
  // Height 0 still allocates one entry, so a null m_rows always means failure to Create.
  m_rows = new (std::nothrow) MlwImageDataRow*[height > 0 ? height : 1];
  if (!m_rows) return;
  int r = 0;
  for (int i = 0; i < m_blockCount; ++i)
    for (unsigned j = 0; j < m_blocks[i]->m_rowCount; ++j) m_rows[r++] = &m_blocks[i]->m_rows[j];
}

MlwImageData::~MlwImageData() {
  delete[] m_palette;
  // Frees only the table of pointers; the handles belong to the blocks deleted next.
  delete[] m_rows;
  for (int i = 0; i < m_blockCount; ++i) delete m_blocks[i];
  delete[] m_blocks;
}

unsigned char* MlwImageData::AccessRow(int row, bool write) {
  if (row < 0 || row >= m_height) return nullptr;
  MlwImageDataRow* handle = m_rows[row];
  MlwImageDataBlock* block = handle->block;
  if (!block->m_resident && !block->MakeResident()) {
    m_rowsLost = 1;
    return nullptr;
  }
  const unsigned j = static_cast<unsigned>(row % m_rowsPerBlock);
  // Pending rows are the block's tail: with 8 rows and 7 pending, row 0 is served as it is, while
  // rows 1 to 7 need the read first.
  if (block->m_pendingRows && j >= block->m_rowCount - block->m_pendingRows)
    MlwMemoryManager::Get().RestorePending(block);
  // Set before the caller writes; without it, paging the block out would drop the changes.
  if (write) block->m_dirty = 1;
  return handle->address;
}

unsigned char* MlwImageData::OverwriteRow(int row) {
  if (row < 0 || row >= m_height) return nullptr;
  MlwImageDataRow* handle = m_rows[row];
  MlwImageDataBlock* block = handle->block;
  const unsigned j = static_cast<unsigned>(row % m_rowsPerBlock);
  if (!block->m_resident) {
    // A block whose first row comes is not read back from the swap file: the rows that
    // follow are written in turn, and any of them looked at before is read back then.
    if (!MlwMemoryManager::Get().MakeResident(block, j != 0)) {
      m_rowsLost = 1;
      return nullptr;
    }
  } else if (block->m_pendingRows) {
    // With 4 rows and 3 pending, row 1 equals 4 - 3 and leaves 2 pending. Asking for row 3 instead
    // would leave a gap the single count cannot describe, so the pending rows are read back first.
    if (j == block->m_rowCount - block->m_pendingRows)
      --block->m_pendingRows;  // the next row in turn: written whole now
    else if (j > block->m_rowCount - block->m_pendingRows)
      MlwMemoryManager::Get().RestorePending(block);
  }
  block->m_dirty = 1;
  return handle->address;
}

void MlwImageData::Release(MlwImageData*& data) {
  if (!data) return;
  // The caller's pointer is cleared even while other holders keep the store alive.
  if (--data->m_refCount <= 0) delete data;
  data = nullptr;
}
