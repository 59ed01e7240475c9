// The one pixel-transfer engine behind BitBlt, StretchBlt, PatBlt, StretchDIBits and
// SetDIBitsToDevice: destination clipping, stretch sampling, raster operations.
#pragma once

#include "gdi_internal.h"

namespace twgdi {

// Pixels of a transfer's source, in top-down coordinates, already converted to the
// destination's pixel format.
struct Source {
  virtual ~Source() = default;
  int64_t width = 0, height = 0;
  virtual bool Has(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  virtual uint32_t Pixel(int x, int y) = 0;  // in the destination's format
  virtual COLORREF Color(int x, int y) = 0;  // true colour, for HALFTONE averaging
  // Writes Pixel(sx + i, sy) to pixel (dx + i, dy) of ds for i < n (all inside both, row sy
  // present), faster than pixel by pixel; FALSE (nothing written) when it has no such way.
  virtual bool CopyRow(Surface* ds, int64_t dy, int64_t dx, int64_t sy, int64_t sx, int64_t n) {
    (void)ds, (void)dy, (void)dx, (void)sy, (void)sx, (void)n;
    return false;
  }
};

// A rectangle with its origin and extent normalised (width, height >= 0).
struct Span {
  int64_t pos = 0, len = 0;
};
inline Span Normalise(int64_t pos, int64_t len) { return len < 0 ? Span{pos + len, -len} : Span{pos, len}; }

// Small cache of colour -> destination pixel conversions.
class ColorCache {
 public:
  ColorCache(DCObj* dc, int depth) : dc_(dc), depth_(depth) { keys_.fill(~uint64_t(0)); }
  uint32_t Get(COLORREF c) {
    size_t i = ((c * 2654435761u) >> 20) & 4095;
    if (keys_[i] != c) keys_[i] = c, values_[i] = ColorToPixel(dc_, depth_, c);
    return values_[i];
  }

 private:
  DCObj* dc_;
  int depth_;
  std::array<uint64_t, 4096> keys_;
  std::array<uint32_t, 4096> values_{};
};

// Bitwise ternary raster operation on pixel values: bit i of code is the result for
// pattern bit (i & 4), source bit (i & 2) and destination bit (i & 1).
inline uint32_t Rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0x00: return 0;
    case 0xFF: return ~0u;
    case 0xF0: return p;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x33: return ~s;
    case 0x55: return ~d;
    case 0x5A: return p ^ d;
    default: break;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r;
}
inline bool RopUsesSource(unsigned c) { return ((c >> 2) & 0x33) != (c & 0x33); }
inline bool RopUsesPattern(unsigned c) { return ((c >> 4) & 0x0F) != (c & 0x0F); }
inline bool RopUsesDest(unsigned c) { return ((c >> 1) & 0x55) != (c & 0x55); }

// Transfers source rectangle src (x, y spans, top-down) onto the destination rectangle dst of
// the surface a DC draws on, sampling by stretch mode, combining with rop. mirrorX/mirrorY
// flip the source along an axis. A null source is allowed when rop does not use one.
void Transfer(DCObj* dc, Surface* ds, Span dx, Span dy, Source* src, Span sx, Span sy, bool mirrorX,
              bool mirrorY, DWORD rop, int mode);

// DIB descriptions (dib.cpp), for the device-independent transfers and the BMP writer.
struct DibInfo {
  int64_t width = 0, height = 0;  // height > 0
  bool topDown = false;
  int bpp = 0;
  int64_t stride = 0;
  uint32_t masks[3] = {0, 0, 0};   // red, green, blue for 16 and 32 bits
  int colors = 0;                  // colour-table entries (bpp <= 8)
  const uint8_t* table = nullptr;  // RGBQUADs or WORD indexes
};
bool ParseDib(const BITMAPINFO* info, UINT usage, DibInfo* out);

}  // namespace twgdi
