// MlwImageData::Draw: the pixel store stretched block by block straight into a device
// context, each resident block's frame handed to the system as one bottom-up bitmap.
#include <cstring>
#include <new>

#include "colour/MlwMultiplePalette.h"
#include "store/MlwImageData.h"
#include "store/MlwMemoryManager.h"

namespace {

int ClampToInt(long long v) {
  if (v > 0x7FFFFFFFLL) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) return -0x7FFFFFFF - 1;
  return static_cast<int>(v);
}

RGBQUAD Quad(const MlwColor& c) { return RGBQUAD{c.blue, c.green, c.red, 0}; }

RGBQUAD Grey(int v) {
  const BYTE g = static_cast<BYTE>(v);
  return RGBQUAD{g, g, g, 0};
}

struct DrawHeader {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

}  // namespace

// Pictures of 8 and 4 bits without a palette are grey pictures and are drawn with grey ramps;
// 2-bit pictures, which device-independent bitmaps cannot carry, are expanded to 4 bits a
// pixel block by block; pixel values beyond the palette show entry 0. Only the rows the store
// received are drawn: the rest of the rectangle keeps what the context held. The stretch
// mode of the context is plain copying for the transfer and is restored afterwards.
void MlwImageData::Draw(HDC context, int x, int y, int width, int height) {
  if (!context || m_width <= 0 || m_height <= 0 || !m_blocks) return;
  // The shared table is left at the cube, as every direct drawing leaves it.
  MlwSharedMultiplePalette().SetDither(3);

  const int drawDepth = m_depth == 2 ? 4 : m_depth;
  if (drawDepth != 1 && drawDepth != 4 && drawDepth != 8 && drawDepth != 24) return;
  DrawHeader* info = new (std::nothrow) DrawHeader;
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  const int tableCount = drawDepth <= 8 ? 1 << drawDepth : 0;
  const int values = m_depth <= 8 ? 1 << m_depth : 0;
  for (int i = 0; i < tableCount; ++i) {
    if (m_paletteCount > 0 && m_palette) {
      info->colours[i] = Quad(m_palette[i < m_paletteCount ? i : 0]);
    } else if (i < values) {
      info->colours[i] = Grey(i * 255 / (values - 1));
    } else {
      info->colours[i] = Grey(0);
    }
  }
  const long long drawRowBytes = RowBytesFor(m_width, drawDepth);
  BITMAPINFOHEADER& h = info->header;
  h.biSize = 40;
  h.biWidth = m_width;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(drawDepth);
  h.biCompression = BI_RGB;
  h.biClrUsed = static_cast<DWORD>(tableCount);

  unsigned char* expanded = nullptr;
  if (m_depth == 2) {
    expanded = new (std::nothrow) unsigned char[static_cast<size_t>(drawRowBytes * m_rowsPerBlock)];
    if (!expanded) {
      delete info;
      return;
    }
  }

  long long firstLoaded = 0, endLoaded = m_height;
  if (!m_complete) {
    firstLoaded = m_firstLoadedRow < 0 ? 0 : m_firstLoadedRow;
    endLoaded = static_cast<long long>(m_firstLoadedRow) + m_loadedRowCount;
    if (endLoaded > m_height) endLoaded = m_height;
  }

  const int previousMode = SetStretchBltMode(context, COLORONCOLOR);
  const long long R = m_rowsPerBlock;
  for (int j = 0; j < m_blockCount; ++j) {
    MlwImageDataBlock* block = m_blocks[j];
    const long long r = block->m_rowCount;
    long long a = j * R, b = j * R + r;  // the block's picture rows
    if (a < firstLoaded) a = firstLoaded;
    if (b > endLoaded) b = endLoaded;
    if (a >= b) continue;
    if (!block->MakeResident()) continue;
    const long long top = y + (a * height) / m_height;
    const long long bottom = y + (b * height) / m_height;
    const long long n = b - a;
    // Rows a .. b - 1 lie bottom-up in the frame, the last of them first.
    const unsigned char* bits = block->m_frame + (j * R + r - b) * m_rowBytes;
    if (expanded) {
      for (long long k = 0; k < n; ++k) {
        const unsigned char* from = bits + k * m_rowBytes;
        unsigned char* to = expanded + k * drawRowBytes;
        std::memset(to, 0, static_cast<size_t>(drawRowBytes));
        for (int px = 0; px < m_width; ++px) {
          const int v = (from[px >> 2] >> (6 - 2 * (px & 3))) & 3;
          to[px >> 1] |= static_cast<unsigned char>(v << ((px & 1) ? 0 : 4));
        }
      }
      bits = expanded;
    }
    h.biHeight = static_cast<LONG>(n);
    h.biSizeImage = static_cast<DWORD>(n * drawRowBytes);
    StretchDIBits(context, x, ClampToInt(top), width, ClampToInt(bottom - top), 0, 0, m_width,
                  static_cast<int>(n), bits, reinterpret_cast<BITMAPINFO*>(info), DIB_RGB_COLORS, SRCCOPY);
  }
  if (previousMode) SetStretchBltMode(context, previousMode);
  delete[] expanded;
  delete info;
}
