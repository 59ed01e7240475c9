// The pixel store of one picture (or of its mask): whole rows grouped into blocks that the
// memory manager pages. Shared between copies of a picture by reference count.
//
// Row access: take the row's handle from m_rows, make its block resident when it is not,
// then use the handle's address until another block may have been made resident. A writer
// sets the block's dirty flag. At least kMinFrames blocks can be held resident at once.
#pragma once

#include <MlwTypes.h>

#include "store/MlwImageDataBlock.h"
#include "store/MlwImageDataRow.h"
#include "store/MlwReason.h"
#include "store/MlwLimits.h"

class MlwImageData {
 public:
  // Limits of what a store accepts (CanHold): the row table costs memory per row; the pixels
  // page through the swap file, so their bound is what the pool and the swap file can hold.
  static constexpr long long kMaxHeight = kMlwMaxStoreRows;
  static constexpr int kMaxPalette = kMlwMaxPaletteEntries;

  // Whether a store can be built for this size: width and height at least 1, a supported
  // depth (1, 2, 4, 8, 24), a row that fits into a frame, at most kMaxHeight rows, and
  // pixels the frame pool and the swap file (with the free space of its folder) can take.
  // When not, and reason is given, the reason names format and the limit.
  static bool CanHold(long long width, long long height, long long depth, long long paletteCount,
                      MlwReason* reason = nullptr, const char* format = "the");
  // ((width * depth + 7) / 8) rounded up to a multiple of 4, in 64 bits.
  static long long RowBytesFor(long long width, long long depth);
  // A store for a size that passes CanHold, or null when there is no memory for its tables.
  static MlwImageData* Create(int width, int height, int depth, int paletteCount);

  // The size must pass CanHold. Without memory for a table, m_blocks or m_rows stays null
  // (Create tests that and gives up the store).
  MlwImageData(int width, int height, int depth, int paletteCount);
  ~MlwImageData();
  MlwImageData(const MlwImageData&) = delete;
  MlwImageData& operator=(const MlwImageData&) = delete;

  // The protocol above in one call: the row's address with its block resident, or null when
  // the row does not exist or no frame could be had. A write access marks the block dirty.
  unsigned char* AccessRow(int row, bool write);
  // AccessRow for a writer that writes every byte of the row and the rows of a block from
  // the first one on in turn (a top-down pass over the picture): a block is not read back
  // from the swap file only to be overwritten.
  unsigned char* OverwriteRow(int row);

  // Stretches the whole picture, block by block, into the rectangle (x, y, width, height) of
  // the device context (defined with the outputs, which know the palettes).
  void Draw(HDC context, int x, int y, int width, int height);

  int m_width;
  int m_height;
  int m_depth;
  int m_paletteCount;
  int m_rowBytes;
  int m_rowsPerBlock;
  int m_rowsInLastBlock;
  int m_blockCount;
  int m_firstLoadedRow = 0;
  int m_loadedRowCount = 0;
  unsigned m_complete = 0;
  // 1 once rows of the store were lost: a block could not be written to the swap file,
  // read back from it, or given a frame. Those rows come back as zeros.
  unsigned m_rowsLost = 0;
  MlwColor* m_palette = nullptr;  // m_paletteCount entries, filled by the creator
  MlwImageDataBlock** m_blocks = nullptr;
  MlwImageDataRow** m_rows = nullptr;  // m_height handles, top row first
  int m_refCount = 0;

  // Why rows were lost, from the memory manager's last failure.
  static MlwReason LostReason();

  // Reference counting: the creator and each sharer call AddRef; Release deletes the store
  // when the last holder lets go.
  void AddRef() { ++m_refCount; }
  static void Release(MlwImageData*& data);
};
