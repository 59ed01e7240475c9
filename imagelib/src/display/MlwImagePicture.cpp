// The display picture: device bitmap, mask and palette of one display depth.
#include "display/MlwImagePicture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwImagePalette.h"

namespace {

long long RowBytesFor(long long width, long long bits) { return (((width * bits + 7) >> 3) + 3) & ~3LL; }

int RowBitsFor(int deviceBits) {
  if (deviceBits > 8) return 24;
  if (deviceBits >= 5) return 8;
  if (deviceBits >= 2) return 4;
  return 1;
}

}  // namespace

int MlwImagePicture::RowBitsForDisplay(MlwDisplay display) {
  const int bitsPixel = GetDeviceCaps(display.hdc, BITSPIXEL);
  const int planes = GetDeviceCaps(display.hdc, PLANES);
  if (bitsPixel <= 0 || planes <= 0) return 0;
  return RowBitsFor(bitsPixel * planes);
}

bool MlwImagePicture::Create(MlwDisplay display, int mode, bool white) {
  m_dc = CreateCompatibleDC(display.hdc);
  if (!m_dc) return false;
  int bitsPixel = 1, planes = 1;
  if (mode == kDisplay) {
    bitsPixel = GetDeviceCaps(display.hdc, BITSPIXEL);
    planes = GetDeviceCaps(display.hdc, PLANES);
    if (bitsPixel <= 0 || planes <= 0) return false;
  }
  m_deviceBits = bitsPixel * planes;

  // Sizes come from the host's window; refuse what no bitmap can be.
  if (m_width < 1 || m_height < 1 || m_width > kMaxSide || m_height > kMaxSide) return false;
  const long long deviceRowBytes = RowBytesFor(m_width, m_deviceBits);
  const long long bytes = deviceRowBytes * m_height;
  if (bytes > kMaxBytes) return false;
  // The bitmap keeps its pixels itself (creation copies any bits given), so no buffer of
  // the same size is kept beside it: the white fill below sets every pixel.
  m_bitmap = CreateBitmap(m_width, m_height, (UINT)planes, (UINT)bitsPixel, nullptr);
  if (!m_bitmap) return false;

  if (m_deviceBits == 4) {
    PALETTEENTRY entries[16];
    UINT got = GetSystemPaletteEntries(m_dc, 0, 16, entries);
    if (got > 16) got = 16;
    if (got > 0) m_ownPalette = MlwImagePalette::CreateFromEntries(entries, (int)got);
  } else if (m_deviceBits == 1) {
    const PALETTEENTRY entries[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    m_ownPalette = MlwImagePalette::CreateFromEntries(entries, 2);
  }

  HGDIOBJ previous = SelectObject(m_dc, m_bitmap);
  if (m_ownPalette) {
    m_originalPalette = ::SelectPalette(m_dc, m_ownPalette, FALSE);
    RealizePalette(m_dc);
  }
  SelectObject(m_dc, GetStockObject(WHITE_BRUSH));
  SelectObject(m_dc, GetStockObject(NULL_PEN));
  if (m_deviceBits <= 8) {
    // The null pen leaves out the right and bottom edge.
    Rectangle(m_dc, 0, 0, m_width + 1, m_height + 1);
    SelectObject(m_dc, previous);
    return true;
  }
  SelectObject(m_dc, previous);
  // On true-colour displays white is every bit set: bands of white rows go in whole, which
  // is the same picture as the painted rectangle at a fraction of its cost.
  return !white || FillWhiteRows();
}

bool MlwImagePicture::FillWhiteRows() {
  const long long rowBytes = RowBytesFor(m_width, 24);
  const int band = (int)std::min<long long>(m_height, std::max<long long>(1, (1 << 20) / rowBytes));
  unsigned char* white = new (std::nothrow) unsigned char[(size_t)(rowBytes * band)];
  if (!white) return false;
  std::memset(white, 255, (size_t)(rowBytes * band));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = m_width;
  info.bmiHeader.biHeight = m_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  bool ok = true;
  for (int top = 0; top < m_height && ok; top += band) {
    const int rows = std::min(band, m_height - top);
    // Scan lines of the bitmap's height count from the bottom: rows top .. top + rows - 1
    // are these, and the band holds their bytes.
    ok = SetDIBits(m_dc, m_bitmap, (UINT)(m_height - top - rows), (UINT)rows, white, &info, DIB_RGB_COLORS) ==
         rows;
  }
  delete[] white;
  return ok;
}

void MlwImagePicture::FinishHeader(int usage) {
  m_rowBits = RowBitsFor(m_deviceBits);
  m_colorCount = m_rowBits <= 8 ? 1 << m_rowBits : 0;
  // Rows of more than 8 bits carry colours, not indexes: they have no table to interpret.
  m_colorUsage = m_rowBits > 8 ? DIB_RGB_COLORS : (UINT)usage;
  m_rowBytes = (int)RowBytesFor(m_width, m_rowBits);

  const size_t size = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
  m_header = static_cast<BITMAPINFO*>(std::calloc(1, size));
  if (!m_header) return;
  BITMAPINFOHEADER& h = m_header->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = m_width;
  h.biHeight = m_height;
  h.biPlanes = 1;
  h.biBitCount = (WORD)m_rowBits;
  h.biCompression = BI_RGB;
  h.biSizeImage = (DWORD)((long long)m_height * m_rowBytes);
  h.biClrUsed = (DWORD)m_colorCount;
  m_colorTable = reinterpret_cast<WORD*>(m_header->bmiColors);
  if (usage == DIB_PAL_COLORS) {
    for (int i = 0; i < m_colorCount; i++) m_colorTable[i] = (WORD)i;
    // Rows of 4-bit and 1-bit displays carry VGA and black/white numbers; the context's
    // palette is the device's own, in whatever order the device lists its colours.
    if (m_ownPalette && m_rowBits == 4) {
      for (int i = 0; i < 16; i++) {
        const MlwColor& c = kMlwVga16[i];
        UINT n = GetNearestPaletteIndex(m_ownPalette, RGB(c.red, c.green, c.blue));
        if (n != CLR_INVALID) m_colorTable[i] = (WORD)n;
      }
    } else if (m_ownPalette && m_rowBits == 1) {
      for (int i = 0; i < 2; i++) {
        const MlwColor& c = kMlwBlackWhite[i];
        UINT n = GetNearestPaletteIndex(m_ownPalette, RGB(c.red, c.green, c.blue));
        if (n != CLR_INVALID) m_colorTable[i] = (WORD)n;
      }
    }
  } else {
    m_header->bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    m_header->bmiColors[1] = RGBQUAD{255, 255, 255, 0};
  }
  m_complete = 1;
  m_valid = 1;
}

MlwImagePicture::MlwImagePicture(int width, int height, MlwDisplay display, int mode, bool white)
    : m_width(width), m_height(height), m_mode(mode) {
  if (!Create(display, mode, white)) return;
  FinishHeader(mode == kDisplay ? DIB_PAL_COLORS : DIB_RGB_COLORS);
}

MlwImagePicture::MlwImagePicture(MlwImagePicture* old, MlwImagePalette* palette, int width, int height,
                                 MlwDisplay display, int sourceX, int sourceY, int copyWidth, int copyHeight,
                                 int targetX, int targetY)
    : m_width(width), m_height(height), m_mode(kDisplay) {
  if (!Create(display, kDisplay)) return;
  if (old && old->m_bitmap && copyWidth > 0 && copyHeight > 0) {
    HDC source = CreateCompatibleDC(display.hdc);
    if (source) {
      MlwImagePalette* copy = palette ? new (std::nothrow) MlwImagePalette(*palette) : nullptr;
      HPALETTE previousPalette = nullptr;
      if (copy && copy->m_palette) {
        previousPalette = ::SelectPalette(source, copy->m_palette, FALSE);
        RealizePalette(source);
      }
      HGDIOBJ previousSource = SelectObject(source, old->m_bitmap);
      HGDIOBJ previousTarget = SelectObject(m_dc, m_bitmap);
      BitBlt(m_dc, targetX, targetY, copyWidth, copyHeight, source, sourceX, sourceY, SRCCOPY);
      SelectObject(m_dc, previousTarget);
      SelectObject(source, previousSource);
      if (copy && copy->m_palette) ::SelectPalette(source, previousPalette, FALSE);
      // The context goes before the palette it held.
      DeleteDC(source);
      delete copy;
    }
  }
  FinishHeader(DIB_PAL_COLORS);
}

MlwImagePicture::~MlwImagePicture() {
  // Release the context first: it holds the own palette and maybe a caller's.
  if (m_dc) {
    if (m_selectedPalette || m_ownPalette)
      ::SelectPalette(m_dc, m_originalPalette ? m_originalPalette : (HPALETTE)GetStockObject(DEFAULT_PALETTE),
                      FALSE);
    DeleteDC(m_dc);
  }
  if (m_bitmap) DeleteObject(m_bitmap);
  delete[] m_bits;
  if (m_ownPalette) DeleteObject(m_ownPalette);
  std::free(m_header);
}

void MlwImagePicture::DrawRow(const unsigned char* row, int y, int x, int width) {
  if (!m_valid || y < 0 || y >= m_height) return;
  if (x == 0 && width >= m_width) {
    SetDIBits(m_dc, m_bitmap, (UINT)(m_height - 1 - y), 1, row, m_header, m_colorUsage);
    return;
  }
  if (width <= 0) return;
  BITMAPINFOHEADER& h = m_header->bmiHeader;
  const LONG savedWidth = h.biWidth, savedHeight = h.biHeight;
  const DWORD savedSize = h.biSizeImage;
  h.biWidth = width;
  h.biHeight = 1;
  h.biSizeImage = (DWORD)(((long long)width * m_rowBits + 7) >> 3);
  HGDIOBJ previous = SelectObject(m_dc, m_bitmap);
  StretchDIBits(m_dc, x, y, width, 1, 0, 0, width, 1, row, m_header, m_colorUsage, SRCCOPY);
  SelectObject(m_dc, previous);
  h.biWidth = savedWidth;
  h.biHeight = savedHeight;
  h.biSizeImage = savedSize;
}

void MlwImagePicture::Scroll(int dx, int dy) {
  if (!m_valid) return;
  RECT r = {0, 0, m_width, m_height};
  HGDIOBJ previous = SelectObject(m_dc, m_bitmap);
  ScrollDC(m_dc, dx, dy, &r, &r, nullptr, nullptr);
  SelectObject(m_dc, previous);
}

void MlwImagePicture::SelectPalette(MlwImagePalette* palette) {
  if (!m_valid || m_rowBits != 8 || !palette || !palette->m_palette) return;
  HPALETTE previous = ::SelectPalette(m_dc, palette->m_palette, FALSE);
  if (!m_selectedPalette && !m_ownPalette) m_originalPalette = previous;
  m_selectedPalette = palette->m_palette;
  RealizePalette(m_dc);
}

void MlwImagePicture::ReleasePalette() {
  if (!m_dc || !m_selectedPalette) return;
  ::SelectPalette(m_dc, m_originalPalette ? m_originalPalette : (HPALETTE)GetStockObject(DEFAULT_PALETTE),
                  FALSE);
  m_selectedPalette = nullptr;
}
