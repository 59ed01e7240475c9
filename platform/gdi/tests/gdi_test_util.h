// Small helpers for the drawing-service tests: a memory DC with a bitmap, raw pixel access.
#pragma once

#include <gtest/gtest.h>
#include <tw/twgdi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace gdi_test {

constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};

// A memory DC compatible with the display, holding a bitmap of the display's depth
// (or of `depth` when given: 1 is always selectable).
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bm = nullptr;
  HGDIOBJ old = nullptr;
  int w, h;
  Canvas(int width, int height, int depth = 0) : w(width), h(height) {
    dc = CreateCompatibleDC(nullptr);
    // CreateBitmap below is given a single plane, so the display's planes are folded into the bits
    // per pixel.
    if (!depth) depth = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    bm = CreateBitmap(width, height, 1, UINT(depth), nullptr);
    old = SelectObject(dc, bm);
  }
  ~Canvas() {
    // The former bitmap goes back first, because a bitmap still selected into a DC can't be
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
  }
  // A copy would release the same DC and bitmap a second time.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
};

inline BITMAP Info(HBITMAP bm) {
  BITMAP b{};
  GetObjectA(bm, sizeof b, &b);
  return b;
}

// The stored value of one pixel, read with GetBitmapBits.
inline uint32_t Raw(HBITMAP bm, int x, int y) {
  // Fetches the whole bitmap for one pixel; x and y aren't checked and must lie inside it.
  BITMAP b = Info(bm);
  std::vector<uint8_t> bits(size_t(b.bmWidthBytes) * size_t(b.bmHeight));
  GetBitmapBits(bm, LONG(bits.size()), bits.data());
  const uint8_t* row = bits.data() + size_t(y) * size_t(b.bmWidthBytes);
  switch (b.bmBitsPixel) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    // Even columns sit in the high half of the byte.
    case 4: return (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return uint32_t(row[2 * x] | (row[2 * x + 1] << 8));
    case 24: return uint32_t(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
    default:
      // Widened before the shift, since a top byte of 128 or more moved up by 24 would overflow
      // int.
      return uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) | (uint32_t(row[4 * x + 2]) << 16) |
             (uint32_t(row[4 * x + 3]) << 24);
  }
}

// Writes one stored value with SetBitmapBits.
inline void SetRaw(HBITMAP bm, int x, int y, uint32_t v) {
  BITMAP b = Info(bm);
  std::vector<uint8_t> bits(size_t(b.bmWidthBytes) * size_t(b.bmHeight));
  // SetBitmapBits below writes the whole buffer back, so the present contents must be read first
  // to keep the other pixels.
  GetBitmapBits(bm, LONG(bits.size()), bits.data());
  uint8_t* row = bits.data() + size_t(y) * size_t(b.bmWidthBytes);
  switch (b.bmBitsPixel) {
    case 1: row[x >> 3] = uint8_t((row[x >> 3] & ~(0x80 >> (x & 7))) | ((v & 1) << (7 - (x & 7)))); break;
    case 4:
      row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 15))
                            : uint8_t((row[x >> 1] & 0x0F) | ((v & 15) << 4));
      break;
    case 8: row[x] = uint8_t(v); break;
    case 16: row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8); break;
    case 24:
      row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
      break;
    default:
      row[4 * x] = uint8_t(v), row[4 * x + 1] = uint8_t(v >> 8), row[4 * x + 2] = uint8_t(v >> 16);
      row[4 * x + 3] = uint8_t(v >> 24);
      break;
  }
  SetBitmapBits(bm, DWORD(bits.size()), bits.data());
}

// A BITMAPINFO with room for 256 colour-table entries (or masks).
struct DibHeader {
  // The colours must follow the header directly, as bmi() passes the whole struct off as a
  // BITMAPINFO.
  BITMAPINFOHEADER h{};
  RGBQUAD colors[256]{};
  DibHeader(int width, int height, int bpp, DWORD compression = BI_RGB) {
    h.biSize = sizeof h;
    h.biWidth = width;
    // The sign is kept: a negative height describes a top-down DIB.
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bpp);
    h.biCompression = compression;
  }
  BITMAPINFO* bmi() { return reinterpret_cast<BITMAPINFO*>(this); }
  // Shares storage with colors, so filling one overwrites the other.
  WORD* indexes() { return reinterpret_cast<WORD*>(colors); }
};

// Rows are padded to four bytes: 5 pixels at 24 bits are 15 bytes, giving a stride of 16.
inline int DibStride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

}  // namespace gdi_test
