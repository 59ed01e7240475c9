// Device-dependent bitmaps.
#include <cstring>

#include "gdi_internal.h"

namespace twgdi {
namespace {

// planes × bits per pixel, rounded up to the next depth we store; 0 when unusable.
int NormalisedDepth(int64_t planes, int64_t bpp) {
  int64_t d = planes * bpp;
  if (planes <= 0 || bpp <= 0 || d > 32) return 0;
  // Three planes of 1 bit make 3 and are stored as 4 bits; one plane of 15 bits is stored as 16.
  return d == 1 ? 1 : d <= 4 ? 4 : d <= 8 ? 8 : d <= 16 ? 16 : d <= 24 ? 24 : 32;
}

// Both kinds of caller hold the GDI lock already. The copy takes exactly the surface's size from
// bits, so the caller's rows must use the surface's own stride and rounded depth.
HBITMAP MakeBitmap(int width, int height, int depth, const void* bits) {
  if (width < 0 || height < 0) return nullptr;
  // A zero extent yields a 1 by 1 monochrome bitmap, and the caller's bits are dropped because
  // they need not cover even that.
  if (width == 0 || height == 0) width = height = 1, depth = 1, bits = nullptr;
  auto s = NewSurface(width, height, depth);
  if (!s) return nullptr;
  if (bits) std::memcpy(s->bits.data(), bits, s->bits.size());
  auto bm = std::make_unique<BitmapObj>();
  bm->surface = std::move(s);
  return reinterpret_cast<HBITMAP>(Add(std::move(bm)));
}

}  // namespace
}  // namespace twgdi

using namespace twgdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  Gdi& g = G();
  Lock l(g.lock);
  int depth = NormalisedDepth(planes, bitsPerPixel);
  if (!depth) return nullptr;
  return MakeBitmap(width, height, depth, bits);
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
  if (!bm) return nullptr;
  Gdi& g = G();
  Lock l(g.lock);
  int depth = NormalisedDepth(bm->bmPlanes, bm->bmBitsPixel);
  if (!depth) return nullptr;
  // The rows are copied as one block, so a different row length would shift every row after the
  // first.
  if (bm->bmBits && bm->bmWidthBytes != Surface::StrideFor(bm->bmWidth, depth)) return nullptr;
  return MakeBitmap(bm->bmWidth, bm->bmHeight, depth, bm->bmBits);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return nullptr;
  // A memory DC makes bitmaps like the one selected into it (monochrome for a new one).
  int depth = dc->Depth();
  if (dc->dcKind == DCKind::Memory) {
    if (Surface* s = DCSurface(dc)) depth = s->bpp;
  }
  return MakeBitmap(width, height, depth, nullptr);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  Gdi& g = G();
  Lock l(g.lock);
  BitmapObj* bm = FindBitmap(bitmap);
  if (!bm) return 0;
  int64_t total = int64_t(bm->surface->bits.size());
  // A null buffer asks for the size needed; this comes before the check of size, which is ignored
  // here.
  if (!bits) return LONG(total);
  if (size <= 0) return 0;
  int64_t n = size < total ? size : total;
  std::memcpy(bits, bm->surface->bits.data(), size_t(n));
  return LONG(n);
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD size, const void* bits) {
  Gdi& g = G();
  Lock l(g.lock);
  BitmapObj* bm = FindBitmap(bitmap);
  // Stock bitmaps keep their contents: writing to one copies nothing and returns 0.
  if (!bm || !bits || bm->stock) return 0;
  int64_t total = int64_t(bm->surface->bits.size());
  // Widened to 64 bits, a size such as 0xFFFFFFFF stays positive and is capped at the surface's
  // size. With a smaller size the remaining bytes keep their values.
  int64_t n = int64_t(size) < total ? int64_t(size) : total;
  std::memcpy(bm->surface->bits.data(), bits, size_t(n));
  return LONG(n);
}
