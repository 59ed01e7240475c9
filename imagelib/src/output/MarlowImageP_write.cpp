// MarlowImageP::WriteFile: the picture store as a GIF87a file, 24-bit pictures reduced to
// an optimized palette with error diffusion over the rows in the order they are written.
#include <cstring>
#include <new>

#include "MarlowImageP.h"
#include "colour/MlwFSDither.h"
#include "colour/MlwOptimizedPalette.h"
#include "output/MlwWriteGifImage.h"
#include "store/MlwImageData.h"

namespace {

// What WriteFile gives and leaves in GetLastError.
int Result(unsigned long error) {
  SetLastError(error);
  return error == 0 ? 1 : 0;
}

}  // namespace

// Rows the store never received (a picture still loading, or a file that ended early) are
// written as colour index 0, the file's background colour, never from the store's memory.
int MarlowImageP::WriteFile(const char* path, MlwImageType type, int flag) {
  if (type != MlwImageGif) return Result(ERROR_NOT_SUPPORTED);
  MlwImageData* store = m_picture;
  if (!store || !path) return Result(ERROR_INVALID_PARAMETER);
  const int width = store->m_width;
  const int height = store->m_height;
  const int depth = store->m_depth;
  // The GIF's size fields are 16 bits: larger pictures are refused, not truncated.
  if (width < 1 || height < 1 || width > MlwWriteGifImage::kMaxSide || height > MlwWriteGifImage::kMaxSide)
    return Result(ERROR_INVALID_PARAMETER);
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 24) return Result(ERROR_NOT_SUPPORTED);

  int firstLoaded = 0, endLoaded = height;
  if (!store->m_complete) {
    firstLoaded = store->m_firstLoadedRow;
    endLoaded = firstLoaded + store->m_loadedRowCount;
  }

  MlwColor ramp[256];
  const MlwColor* palette = store->m_palette;
  int count = store->m_paletteCount;
  int gifDepth = depth;
  MlwOptimizedPalette* optimized = nullptr;
  MlwFSDither* diffusion = nullptr;
  unsigned char* indexRow = nullptr;
  if (depth == 24) {
    optimized = new (std::nothrow) MlwOptimizedPalette(store, 256);
    diffusion = optimized ? new (std::nothrow) MlwFSDither(width, 8, m_dither, optimized) : nullptr;
    indexRow = new (std::nothrow) unsigned char[static_cast<size_t>(width)]();
    if (!optimized || !optimized->m_palette || !diffusion || !diffusion->IsValid() || !indexRow) {
      delete[] indexRow;
      delete diffusion;
      delete optimized;
      return Result(ERROR_NOT_ENOUGH_MEMORY);
    }
    palette = optimized->m_palette;
    count = optimized->m_count;
    gifDepth = 8;
  } else if (count == 0 || !palette) {
    count = 1 << depth;
    for (int i = 0; i < count; ++i) {
      const unsigned char v = static_cast<unsigned char>(i * 255 / (count - 1));
      ramp[i] = MlwColor{v, v, v};
    }
    palette = ramp;
  }

  unsigned long error = 0;
  {
    MlwWriteGifImage writer(path, width, height, gifDepth, palette, count, flag);
    // Index 0 for rows that hold no pixels, in any depth.
    unsigned char* blank = new (std::nothrow) unsigned char[static_cast<size_t>(store->m_rowBytes)]();
    if (!blank) error = ERROR_NOT_ENOUGH_MEMORY;
    while (!error && !writer.Error() && !writer.m_done) {
      const int y = writer.m_currentRow;
      if (y < firstLoaded || y >= endLoaded) {
        if (depth == 24) std::memset(indexRow, 0, static_cast<size_t>(width));
        writer.WriteRow(depth == 24 ? indexRow : blank);
        continue;
      }
      const unsigned char* row = store->AccessRow(y, false);
      if (!row) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        break;
      }
      if (depth == 24) {
        for (int x = 0; x < width; ++x, row += 3)
          indexRow[x] = static_cast<unsigned char>(diffusion->Step(row[2], row[1], row[0]));
        writer.WriteRow(indexRow);
      } else {
        writer.WriteRow(row);
      }
    }
    delete[] blank;
    // A writer that did not receive every row removes its file.
    if (!writer.Close() && !error) error = writer.Error();
  }
  delete[] indexRow;
  delete diffusion;
  delete optimized;
  return Result(error);
}
