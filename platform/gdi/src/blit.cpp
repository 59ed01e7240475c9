// Blits between device contexts, pattern fills, rectangles, scrolling and single pixels.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "transfer.h"

namespace twgdi {
namespace {

// A DC's surface as a transfer source, converted to the destination's format:
// same depth: the stored values; monochrome to colour: 0 takes the destination's text colour,
// 1 its background colour; colour to monochrome: the source's background colour gives 1, every
// other pixel 0; any other pair: through the pixel's colour.
class DCSource : public Source {
 public:
  // Works out once what would otherwise be repeated for each pixel. The surface is passed apart
  // from its DC because Blit may hand in a copy, while the DC still supplies the background
  // colour.
  DCSource(DCObj* srcDC, const Surface* s, DCObj* dstDC, int dstDepth)
      : s_(s), dstDC_(dstDC), srcDepth_(s->bpp), dstDepth_(dstDepth) {
    width = s->width;
    height = s->height;
    if (srcDepth_ == 1 && dstDepth_ != 1) {
      mono_[0] = ColorToPixel(dstDC, dstDepth, dstDC->textColor);
      mono_[1] = ColorToPixel(dstDC, dstDepth, dstDC->bkColor);
      // Read back from the converted pixel, so that Color reports what the destination can really
      // hold rather than the colour asked for.
      monoColor_[0] = PixelToColor(dstDepth, mono_[0]);
      monoColor_[1] = PixelToColor(dstDepth, mono_[1]);
    }
    // The background colour becomes a pixel value of the source's depth, so Pixel can compare
    // stored values directly.
    if (srcDepth_ != 1 && dstDepth_ == 1) bkPixel_ = ColorToPixel(srcDC, srcDepth_, srcDC->bkColor);
  }

  uint32_t Pixel(int x, int y) override {
    uint32_t v = s_->Get(x, y);
    if (srcDepth_ == dstDepth_) return v;
    if (srcDepth_ == 1) return mono_[v];
    if (dstDepth_ == 1) return v == bkPixel_ ? 1 : 0;
    COLORREF c = PixelToColor(srcDepth_, v);
    // The cache is large: made on first use, not for every blit between equal depths.
    if (!cache_) cache_ = std::make_unique<ColorCache>(dstDC_, dstDepth_);
    return cache_->Get(PALETTERGB(GetRValue(c), GetGValue(c), GetBValue(c)));
  }

  // Equal depths of whole bytes copy their stored values as they are.
  bool CopyRow(Surface* ds, int64_t dy, int64_t dx, int64_t sy, int64_t sx, int64_t n) override {
    // Below 8 bits several pixels share a byte and a row may start inside one. False means nothing
    // was copied and the pixels have to be fetched another way.
    if (srcDepth_ != dstDepth_ || srcDepth_ < 8) return false;
    const int64_t bytes = srcDepth_ / 8;
    // At 24 bits a pixel takes 3 bytes, so column 10 starts 30 bytes into its row. Nothing is
    // clipped here: both runs of n pixels must lie inside their surfaces.
    std::memcpy(ds->bits.data() + dy * ds->stride + dx * bytes,
                s_->bits.data() + sy * s_->stride + sx * bytes, size_t(n * bytes));
    return true;
  }

  // Makes the same choices as Pixel but answers with a colour, so a background match going to
  // monochrome is white and everything else black.
  COLORREF Color(int x, int y) override {
    uint32_t v = s_->Get(x, y);
    if (srcDepth_ == 1 && dstDepth_ != 1) return monoColor_[v];
    if (srcDepth_ != 1 && dstDepth_ == 1) return v == bkPixel_ ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return PixelToColor(srcDepth_, v);
  }

 private:
  // Borrowed, not owned: the surface must outlive this object.
  const Surface* s_;
  DCObj* dstDC_;  // colours are matched against its palette
  int srcDepth_, dstDepth_;
  std::unique_ptr<ColorCache> cache_;
  uint32_t mono_[2] = {0, 0};
  COLORREF monoColor_[2] = {0, 0};
  uint32_t bkPixel_ = 0;
};

// Shared by BitBlt, StretchBlt and PatBlt, which take the GDI lock before calling. FALSE means
// that a DC or its surface was not found, or that there was no memory for a copy.
BOOL Blit(HDC hdc, int xDest, int yDest, int wD, int hD, HDC hdcSrc, int xSrc, int ySrc, int wS, int hS,
          DWORD rop, bool stretch) {
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  Surface* ds = DCSurface(dc);
  if (!ds) return FALSE;
  // The operation's index sits in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
  unsigned code = (rop >> 16) & 0xFF;
  Span dx = Normalise(xDest, wD), dy = Normalise(yDest, hD);
  // Without a source in the operation hdcSrc is not even looked up, which is what lets PatBlt pass
  // null.
  if (!RopUsesSource(code)) {
    Transfer(dc, ds, dx, dy, nullptr, Span{}, Span{}, false, false, rop, COLORONCOLOR);
    return TRUE;
  }
  DCObj* sdc = FindDC(hdcSrc);
  if (!sdc) return FALSE;
  Surface* ss = DCSurface(sdc);
  if (!ss) return FALSE;
  // Overlapping transfers on one surface read from a copy.
  Surface copy;
  const Surface* from = ss;
  // Surfaces are compared, not handles, so two DCs sharing one surface are covered too. The copy
  // is made even when the rectangles do not overlap.
  if (ss == ds) {
    copy = *ss;
    if (copy.bits.size() != ss->bits.size()) return FALSE;  // no memory for the copy
    from = &copy;
  }
  DCSource src(sdc, from, dc, ds->bpp);
  // The image is mirrored along an axis only when the two extents differ in sign: -10 onto 10
  // flips, -10 onto -10 does not. BitBlt passes the same extents twice and so never mirrors.
  Transfer(dc, ds, dx, dy, &src, Normalise(xSrc, wS), Normalise(ySrc, hS), (wD < 0) != (wS < 0),
           (hD < 0) != (hS < 0), rop, stretch ? dc->stretchMode : COLORONCOLOR);
  return TRUE;
}

// Transfer is given no brush of its own, so the wanted one is put into the DC for the call and the
// old one restored afterwards. Callers hold the lock, and an empty or inverted rectangle paints
// nothing.
void FillWithBrush(DCObj* dc, Surface* s, int64_t l, int64_t t, int64_t r, int64_t b, uintptr_t brush) {
  if (r <= l || b <= t) return;
  uintptr_t keep = dc->brush;
  dc->brush = brush;
  Transfer(dc, s, Span{l, r - l}, Span{t, b - t}, nullptr, Span{}, Span{}, false, false, PATCOPY,
           COLORONCOLOR);
  dc->brush = keep;
}

// Writes pixels straight to the surface, without Transfer or a brush; px must already be in the
// surface's depth. The edges are clamped first, so parts outside the surface are skipped.
void FillSolid(Surface* s, int64_t l, int64_t t, int64_t r, int64_t b, uint32_t px) {
  l = std::max<int64_t>(l, 0), t = std::max<int64_t>(t, 0);
  r = std::min<int64_t>(r, s->width), b = std::min<int64_t>(b, s->height);
  for (int64_t y = t; y < b; ++y)
    for (int64_t x = l; x < r; ++x) s->Set(int(x), int(y), px);
}

// Narrows a in place, also when it returns false; a may then be inverted and should not be used as
// a rectangle.
bool Intersect(RECT& a, const RECT& b) {
  a.left = std::max(a.left, b.left), a.top = std::max(a.top, b.top);
  a.right = std::min(a.right, b.right), a.bottom = std::min(a.bottom, b.bottom);
  return a.left < a.right && a.top < a.bottom;
}

}  // namespace
}  // namespace twgdi

using namespace twgdi;

BOOL BitBlt(HDC hdc, int x, int y, int width, int height, HDC hdcSrc, int xSrc, int ySrc, DWORD rop) {
  Gdi& g = G();
  Lock l(g.lock);
  return Blit(hdc, x, y, width, height, hdcSrc, xSrc, ySrc, width, height, rop, false);
}

BOOL StretchBlt(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, HDC hdcSrc, int xSrc, int ySrc,
                int srcWidth, int srcHeight, DWORD rop) {
  Gdi& g = G();
  Lock l(g.lock);
  return Blit(hdc, xDest, yDest, destWidth, destHeight, hdcSrc, xSrc, ySrc, srcWidth, srcHeight, rop, true);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  Gdi& g = G();
  Lock l(g.lock);
  // Refused here because there is no source DC to give to Blit.
  if (RopUsesSource((rop >> 16) & 0xFF)) return FALSE;
  return Blit(hdc, x, y, width, height, nullptr, 0, 0, 0, 0, rop, false);
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  Surface* s = DCSurface(dc);
  if (!s) return FALSE;
  // The corners may come in either order. The right and bottom edges are exclusive.
  int64_t l0 = std::min(left, right), r0 = std::max(left, right);
  int64_t t0 = std::min(top, bottom), b0 = std::max(top, bottom);
  auto* pen = FindAs<PenObj>(reinterpret_cast<void*>(dc->pen), Kind::Pen);
  if (!pen || pen->style == PS_NULL) {
    // Without an outline the filled area is one pixel narrower and lower.
    FillWithBrush(dc, s, l0, t0, r0 - 1, b0 - 1, dc->brush);
    return TRUE;
  }
  int64_t w = pen->width;
  // The brush covers only what the outline leaves: for 0 to 10 and a pen of width 1 that is 1 to
  // 9.
  FillWithBrush(dc, s, l0 + w, t0 + w, r0 - w, b0 - w, dc->brush);
  uint32_t px = ColorToPixel(dc, s->bpp, pen->color);
  // The opposite sides of the outline meet or overlap, as with a width of 6 and a pen of 3, so the
  // pen's colour covers the whole rectangle.
  if (r0 - l0 <= 2 * w || b0 - t0 <= 2 * w) {
    FillSolid(s, l0, t0, r0, b0, px);
    return TRUE;
  }
  FillSolid(s, l0, t0, r0, t0 + w, px);
  FillSolid(s, l0, b0 - w, r0, b0, px);
  // The side bars run between the top and bottom bars, so no corner is painted twice.
  FillSolid(s, l0, t0 + w, l0 + w, b0 - w, px);
  FillSolid(s, r0 - w, t0 + w, r0, b0 - w, px);
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  // The brush is checked here because it comes from the caller and not from the DC. The rectangle
  // is not put in order: with left beyond right nothing is painted, yet the result is 1.
  if (!dc || !rect || !FindAs<BrushObj>(brush, Kind::Brush)) return 0;
  Surface* s = DCSurface(dc);
  if (!s) return 0;
  FillWithBrush(dc, s, rect->left, rect->top, rect->right, rect->bottom, reinterpret_cast<uintptr_t>(brush));
  return 1;
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN, LPRECT updateRect) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return FALSE;
  Surface* s = DCSurface(dc);
  if (!s) return FALSE;
  RECT bounds{0, 0, s->width, s->height};
  RECT from = scroll ? *scroll : bounds;
  RECT to = clip ? *clip : bounds;
  // Both rectangles are cut to the surface, which keeps every read and write of the move below
  // within its bounds.
  bool haveFrom = Intersect(from, bounds);
  bool haveTo = Intersect(to, bounds);
  // Cleared early, so that each return after this point leaves a defined, empty rectangle unless a
  // larger one is worked out.
  if (updateRect) *updateRect = RECT{0, 0, 0, 0};
  if (!haveFrom || !haveTo) return TRUE;
  // Pixels move from the scroll rectangle by (dx, dy) and land only inside the clip rectangle;
  // pixels nothing moves onto keep their values.
  int64_t ddx = dx, ddy = dy;
  // The 64-bit sums cannot wrap for large offsets. Scrolling columns 0 to 100 by 10, on a surface
  // 100 wide, gives a landing area from 10 to 100.
  int64_t l0 = std::max<int64_t>(from.left + ddx, to.left),
          r0 = std::min<int64_t>(from.right + ddx, to.right);
  int64_t t0 = std::max<int64_t>(from.top + ddy, to.top),
          b0 = std::min<int64_t>(from.bottom + ddy, to.bottom);
  if (l0 < r0 && t0 < b0) {
    // Reading from a snapshot matters when moving right or down: the loop would otherwise fetch
    // pixels it had already overwritten.
    Surface copy = *s;
    if (copy.bits.size() != s->bits.size()) return FALSE;  // no memory for the copy
    for (int64_t y = t0; y < b0; ++y)
      for (int64_t x = l0; x < r0; ++x) s->Set(int(x), int(y), copy.Get(int(x - ddx), int(y - ddy)));
  }
  if (updateRect) {
    // The bounding box of the part of the clipped scroll rectangle that nothing moved onto.
    RECT area = from;
    if (Intersect(area, to)) {
      RECT moved{LONG(std::max<int64_t>(l0, area.left)), LONG(std::max<int64_t>(t0, area.top)),
                 LONG(std::min<int64_t>(r0, area.right)), LONG(std::min<int64_t>(b0, area.bottom))};
      bool overlap = moved.left < moved.right && moved.top < moved.bottom;
      // The whole area is the answer when nothing landed in it, and also for a diagonal scroll:
      // moving 100 by 100 pixels by (10, 5) bares an L-shaped strip whose bounding box is
      // everything.
      RECT u = area;
      if (overlap) {
        // Along a single axis only one strip is bared. Moving 100 rows up by 10 covers rows 0 to
        // 90 across the full width, so rows 90 to 100 are reported.
        bool fullW = moved.left == area.left && moved.right == area.right;
        bool fullH = moved.top == area.top && moved.bottom == area.bottom;
        if (fullW && fullH)
          u = RECT{0, 0, 0, 0};
        else if (fullW)
          u = moved.top > area.top ? RECT{area.left, area.top, area.right, moved.top}
                                   : RECT{area.left, moved.bottom, area.right, area.bottom};
        else if (fullH)
          u = moved.left > area.left ? RECT{area.left, area.top, moved.left, area.bottom}
                                     : RECT{moved.right, area.top, area.right, area.bottom};
      }
      *updateRect = u;
    }
  }
  return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Surface* s = DCSurface(dc);
  // A point outside the surface is reported as CLR_INVALID and never reaches Get.
  if (!s || !s->Contains(x, y)) return CLR_INVALID;
  return PixelToColor(s->bpp, s->Get(x, y));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Surface* s = DCSurface(dc);
  if (!s || !s->Contains(x, y)) return CLR_INVALID;
  uint32_t px = ColorToPixel(dc, s->bpp, color);
  s->Set(x, y, px);
  // Returns the colour as stored, which can differ from the one asked for when the surface's depth
  // cannot hold it exactly.
  return PixelToColor(s->bpp, px);
}
