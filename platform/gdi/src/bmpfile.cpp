// Writes what a bitmap or device context holds as a 24-bit BMP file, for people to look at
// and for tests to compare with other tools.
#include <tw/twgdi.h>

#include <cstdio>
#include <cstring>

#include "gdi_internal.h"

using namespace twgdi;

namespace {

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16); }

}  // namespace

BOOL TwWriteBitmapFile(HANDLE bitmapOrDC, const char* hostPath) {
  Gdi& g = G();
  Lock l(g.lock);
  if (!hostPath) return FALSE;
  const Surface* s = nullptr;
  if (BitmapObj* bm = FindBitmap(bitmapOrDC))
    s = bm->surface.get();
  else if (DCObj* dc = FindDC(static_cast<HDC>(bitmapOrDC)))
    s = DCSurface(dc);
  if (!s) return FALSE;
  const int64_t stride = ((int64_t(s->width) * 3 + 3) / 4) * 4;
  const int64_t image = stride * s->height;
  uint8_t head[54] = {};
  head[0] = 'B', head[1] = 'M';
  Put32(head + 2, uint32_t(54 + image));
  Put32(head + 10, 54);
  Put32(head + 14, 40);
  Put32(head + 18, uint32_t(s->width));
  Put32(head + 22, uint32_t(s->height));
  Put16(head + 26, 1);
  Put16(head + 28, 24);
  Put32(head + 34, uint32_t(image));
  Put32(head + 38, 3780);  // 96 pixels an inch
  Put32(head + 42, 3780);
  FILE* f = std::fopen(hostPath, "wb");
  if (!f) return FALSE;
  bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
  std::vector<uint8_t> row(size_t(stride), 0);
  // 8-bit pixels through the system palette as it stands: one table for the whole file.
  uint8_t slots[256][3];
  if (s->bpp == 8)
    for (int v = 0; v < 256; ++v) {
      COLORREF c = PixelToColor(8, uint32_t(v));
      slots[v][0] = GetBValue(c), slots[v][1] = GetGValue(c), slots[v][2] = GetRValue(c);
    }
  const size_t w = size_t(s->width);
  for (int y = s->height - 1; ok && y >= 0; --y) {
    const uint8_t* in = s->bits.data() + int64_t(y) * s->stride;
    if (s->bpp == 24) {
      std::memcpy(row.data(), in, 3 * w);  // stored as the file wants it: blue, green, red
    } else if (s->bpp == 32) {
      for (size_t x = 0; x < w; ++x) std::memcpy(&row[3 * x], in + 4 * x, 3);
    } else if (s->bpp == 8) {
      for (size_t x = 0; x < w; ++x) std::memcpy(&row[3 * x], slots[in[x]], 3);
    } else {
      for (int x = 0; x < s->width; ++x) {
        COLORREF c = PixelToColor(s->bpp, s->Get(x, y));
        row[size_t(3 * x)] = GetBValue(c);
        row[size_t(3 * x + 1)] = GetGValue(c);
        row[size_t(3 * x + 2)] = GetRValue(c);
      }
    }
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(hostPath);
  return ok ? TRUE : FALSE;
}
