// The transfer engine: every destination pixel inside the surface whose sample lies inside the
// source is written once; nothing outside either is touched.
#include "transfer.h"

#include <algorithm>
#include <memory>

namespace twgdi {

namespace {

// Source interval [first, end) (relative to the source span) covered by destination offset k.
struct Range {
  int64_t first, end;
};
Range Cover(int64_t k, int64_t dlen, int64_t slen) {
  // Offsets and extents reach 2^33, so the products need more than 64 bits.
  int64_t a = int64_t(__int128(k) * slen / dlen);
  int64_t b = int64_t(__int128(k + 1) * slen / dlen);
  return {a, std::max(a + 1, b)};
}

}  // namespace

void Transfer(DCObj* dc, Surface* ds, Span dx, Span dy, Source* src, Span sx, Span sy, bool mirrorX,
              bool mirrorY, DWORD rop, int mode) {
  unsigned code = (rop >> 16) & 0xFF;
  bool useS = RopUsesSource(code), useP = RopUsesPattern(code), useD = RopUsesDest(code);
  if (dx.len <= 0 || dy.len <= 0) return;
  if (useS && (!src || sx.len <= 0 || sy.len <= 0)) return;
  uint32_t pat = 0;
  if (useP) {
    auto* brush = FindAs<BrushObj>(reinterpret_cast<void*>(dc->brush), Kind::Brush);
    if (!brush || brush->null) return;  // a hollow brush paints nothing
    pat = ColorToPixel(dc, ds->bpp, brush->color);
  }
  const uint32_t mask = PixelMask(ds->bpp);
  int64_t x0 = std::max<int64_t>(dx.pos, 0), x1 = std::min<int64_t>(dx.pos + dx.len, ds->width);
  int64_t y0 = std::max<int64_t>(dy.pos, 0), y1 = std::min<int64_t>(dy.pos + dy.len, ds->height);
  if (x0 >= x1 || y0 >= y1) return;

  if (!useS) {
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        uint32_t d = useD ? ds->Get(int(x), int(y)) : 0;
        ds->Set(int(x), int(y), Rop3(code, pat, 0, d) & mask);
      }
    return;
  }

  // Source interval of every destination column and row: one pixel for COLORONCOLOR,
  // otherwise every source pixel the destination pixel covers, clamped to the source.
  bool sampleOne = mode != BLACKONWHITE && mode != WHITEONBLACK && mode != HALFTONE;
  auto intervals = [&](int64_t lo, int64_t hi, Span d, Span s, bool mirror, int64_t limit) {
    std::vector<Range> out(size_t(hi - lo));
    for (int64_t i = lo; i < hi; ++i) {
      int64_t k = i - d.pos;
      Range r = Cover(mirror ? d.len - 1 - k : k, d.len, s.len);
      Range& o = out[size_t(i - lo)];
      if (sampleOne)
        o = {s.pos + r.first, s.pos + r.first + 1};
      else
        o = {std::max<int64_t>(s.pos + r.first, 0), std::min<int64_t>(s.pos + r.end, limit)};
    }
    return out;
  };
  std::vector<Range> cols;  // made when a row is sampled pixel by pixel
  std::vector<Range> rows = intervals(y0, y1, dy, sy, mirrorY, src->height);
  // Only HALFTONE needs the (large) cache: made on first use, not for every row a caller draws.
  std::unique_ptr<ColorCache> cache;

  // A plain copy at the same size: every mode but HALFTONE takes the one covered pixel, so
  // rows whose source the source can write itself go as rows.
  const bool rowCopy = code == 0xCC && !mirrorX && dx.len == sx.len && mode != HALFTONE;
  // The destination columns whose source column lies inside the source.
  const int64_t cx0 = std::max(x0, dx.pos - sx.pos), cx1 = std::min(x1, dx.pos - sx.pos + src->width);

  for (int64_t y = y0; y < y1; ++y) {
    const Range& ry = rows[size_t(y - y0)];
    if (rowCopy && ry.end == ry.first + 1 && cx0 < cx1) {
      int64_t sxFirst = sx.pos + (cx0 - dx.pos);
      bool inside = ry.first >= 0 && ry.first < src->height && src->Has(sxFirst, ry.first);
      if (inside && src->CopyRow(ds, y, cx0, ry.first, sxFirst, cx1 - cx0)) continue;
    }
    if (cols.empty()) cols = intervals(x0, x1, dx, sx, mirrorX, src->width);
    for (int64_t x = x0; x < x1; ++x) {
      const Range& rx = cols[size_t(x - x0)];
      uint32_t s = 0;
      bool any = false;
      if (sampleOne) {
        if (!src->Has(rx.first, ry.first)) continue;
        s = src->Pixel(int(rx.first), int(ry.first));
        any = true;
      } else if (mode == HALFTONE) {
        uint64_t r = 0, g = 0, b = 0, n = 0;
        for (int64_t sy2 = ry.first; sy2 < ry.end; ++sy2)
          for (int64_t sx2 = rx.first; sx2 < rx.end; ++sx2) {
            if (!src->Has(sx2, sy2)) continue;
            COLORREF c = src->Color(int(sx2), int(sy2));
            r += GetRValue(c), g += GetGValue(c), b += GetBValue(c), ++n;
          }
        if (!n) continue;
        if (!cache) cache = std::make_unique<ColorCache>(dc, ds->bpp);
        s = cache->Get(PALETTERGB(r / n, g / n, b / n));
        any = true;
      } else {
        bool andScans = mode == BLACKONWHITE;
        s = andScans ? mask : 0;
        for (int64_t sy2 = ry.first; sy2 < ry.end; ++sy2)
          for (int64_t sx2 = rx.first; sx2 < rx.end; ++sx2) {
            if (!src->Has(sx2, sy2)) continue;
            uint32_t v = src->Pixel(int(sx2), int(sy2));
            s = andScans ? (s & v) : (s | v);
            any = true;
          }
      }
      if (!any) continue;
      uint32_t d = useD ? ds->Get(int(x), int(y)) : 0;
      ds->Set(int(x), int(y), Rop3(code, pat, s, d) & mask);
    }
  }
}

}  // namespace twgdi
