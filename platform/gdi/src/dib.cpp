// Device-independent bitmaps: reading and writing rows of BITMAPINFO-described pixels.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "transfer.h"

namespace twgdi {

namespace {

// The zero test comes first because the loop waits for a set bit and would never end without one.
// Mask 0x7C00 gives 10.
int TrailingZeros(uint32_t m) {
  if (!m) return 0;
  int n = 0;
  while (!(m & 1)) m >>= 1, ++n;
  return n;
}
int BitCount(uint32_t m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

// A field of `bits` bits widened to 8 bits by repeating its bits (31 -> 255, 16 -> 132).
uint32_t Widen(uint32_t c, int bits) {
  // An empty mask yields component 0. The test also protects the loop below, whose step would be
  // 0.
  if (bits <= 0) return 0;
  if (bits >= 8) return (c >> (bits - 8)) & 255;
  uint32_t r = 0;
  // For 5 bits the shifts are 3 and -2, so 16 becomes 128 | 4 = 132. The last copy may be cut
  // short, which is why shifts below 0 are still taken.
  for (int shift = 8 - bits; shift > -bits; shift -= bits) r |= shift >= 0 ? c << shift : c >> -shift;
  return r & 255;
}

uint32_t Field(uint32_t v, uint32_t mask) { return Widen((v & mask) >> TrailingZeros(mask), BitCount(mask)); }

// A DIB as a transfer source; only scan lines [firstScan, firstScan + scans) are present.
class DibSource : public Source {
 public:
  DibSource(const DibInfo& info, const void* bits, int64_t firstScan, int64_t scans, DCObj* dc, int depth,
            UINT usage)
      : info_(info),
        bits_(static_cast<const uint8_t*>(bits)),
        first_(firstScan),
        scans_(scans),
        dc_(dc),
        depth_(depth),
        usage_(usage) {
    width = info.width;
    height = info.height;
    // Values past the table all convert like value `colors` (black, or palette entry 0).
    if (info.bpp <= 8) distinct_ = std::min(1 << info.bpp, info.colors + 1);
  }

  bool Has(int64_t x, int64_t y) const override {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    int64_t scan = info_.topDown ? y : height - 1 - y;
    return scan >= first_ && scan < first_ + scans_;
  }

  uint32_t Raw(int x, int y) const {
    int64_t scan = info_.topDown ? y : height - 1 - y;
    const uint8_t* row = bits_ + (scan - first_) * info_.stride;
    switch (info_.bpp) {
      case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
      case 8: return row[x];
      case 16: return uint32_t(row[2 * x] | (row[2 * x + 1] << 8));
      case 24: return uint32_t(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
      default:
        // The casts make the shift by 24 unsigned; a plain byte would be promoted to int and could
        // reach its sign bit.
        return uint32_t(row[4 * x]) | (uint32_t(row[4 * x + 1]) << 8) | (uint32_t(row[4 * x + 2]) << 16) |
               (uint32_t(row[4 * x + 3]) << 24);
    }
  }

  COLORREF Color(int x, int y) override {
    uint32_t v = Raw(x, y);
    if (info_.bpp <= 8) return lutColor_[Entry(v)];
    if (info_.bpp == 24) return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255);
    return RGB(Field(v, info_.masks[0]), Field(v, info_.masks[1]), Field(v, info_.masks[2]));
  }

  uint32_t Pixel(int x, int y) override {
    if (info_.bpp <= 8) return lut_[Entry(Raw(x, y))];
    COLORREF c = Color(x, y);
    // The cache is large: made on first use, not for every call that sets one row.
    if (!cache_) cache_ = std::make_unique<ColorCache>(dc_, depth_);
    return cache_->Get(PALETTERGB(GetRValue(c), GetGValue(c), GetBValue(c)));
  }

  // Source row sy (a row the DIB has), columns sx .. sx + n - 1 (inside it), into row dy of
  // surface s from column dx (inside it), for the common pairs of formats: bytes to bytes.
  bool CopyRow(Surface* s, int64_t dy, int64_t dx, int64_t sy, int64_t sx, int64_t n) override {
    int64_t scan = info_.topDown ? sy : height - 1 - sy;
    const uint8_t* row = bits_ + (scan - first_) * info_.stride;
    const size_t count = size_t(n), from = size_t(sx);
    // 24 and 32-bit surfaces store a DIB's colour as it is, bytes blue, green, red.
    const bool trueColor = s->bpp == 24 || s->bpp == 32;
    const bool rgb32 =
        info_.bpp == 32 && info_.masks[0] == 0xFF0000 && info_.masks[1] == 0xFF00 && info_.masks[2] == 0xFF;
    if (trueColor && (info_.bpp == 24 || rgb32)) {
      const size_t in = size_t(info_.bpp / 8), outBytes = size_t(s->bpp / 8);
      const uint8_t* src = row + in * from;
      uint8_t* out = s->bits.data() + dy * s->stride + int64_t(outBytes) * dx;
      if (outBytes == 3 && in == 3) {
        std::memcpy(out, src, count * 3);
      } else if (outBytes == 3) {
        for (size_t x = 0; x < count; ++x) std::memcpy(out + 3 * x, src + in * x, 3);
      } else {
        for (size_t x = 0; x < count; ++x) {
          std::memcpy(out + 4 * x, src + in * x, 3);
          out[4 * x + 3] = 0;
        }
      }
      return true;
    }
    if (info_.bpp <= 8 && (s->bpp == 8 || trueColor)) {
      const size_t outBytes = size_t(s->bpp / 8);
      uint8_t* out = s->bits.data() + dy * s->stride + int64_t(outBytes) * dx;
      if (info_.bpp == 8 && outBytes == 1) {
        // Indexes to indexes, the most common row of a palette display.
        const uint8_t* in = row + from;
        const size_t last = size_t(distinct_ - 1);  // held here: stores to out may alias members
        for (size_t i = 0; i < count; ++i) {
          const size_t k = std::min<size_t>(in[i], last);
          if (!known_[k]) [[unlikely]]
            Convert(k);
          out[i] = uint8_t(lut_[k]);
        }
        return true;
      }
      for (size_t i = 0; i < count; ++i) {
        size_t x = from + i;
        uint32_t v;
        if (info_.bpp == 8)
          v = row[x];
        else if (info_.bpp == 4)
          v = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
        else
          v = (row[x >> 3] >> (7 - (x & 7))) & 1;
        uint32_t p = lut_[Entry(v)];
        if (outBytes == 1) {
          out[i] = uint8_t(p);
        } else if (outBytes == 3) {
          out[3 * i] = uint8_t(p), out[3 * i + 1] = uint8_t(p >> 8), out[3 * i + 2] = uint8_t(p >> 16);
        } else {
          out[4 * i] = uint8_t(p), out[4 * i + 1] = uint8_t(p >> 8), out[4 * i + 2] = uint8_t(p >> 16);
          out[4 * i + 3] = 0;
        }
      }
      return true;
    }
    return false;
  }

 private:
  // The table slot of pixel value v, converted on first use: a call that draws one row of a
  // picture converts the colours that row uses, not the whole table.
  size_t Entry(uint32_t v) {
    size_t i = std::min<size_t>(v, size_t(distinct_ - 1));
    if (!known_[i]) [[unlikely]]
      Convert(i);
    return i;
  }

  // Fills table slot i; out of the per-pixel loops, which only look the slot up.
  [[gnu::noinline]] void Convert(size_t i) {
    COLORREF c = RGB(0, 0, 0);
    uint32_t px;
    int idxIn = int(i);
    if (usage_ == DIB_PAL_COLORS) {
      WORD idx = 0;
      if (idxIn < info_.colors) std::memcpy(&idx, info_.table + 2 * idxIn, 2);
      px = ColorToPixel(dc_, depth_, PALETTEINDEX(idx));
      PaletteObj* pal = dc_ ? DCPalette(dc_) : nullptr;
      if (pal && idx < pal->entries.size())
        c = RGB(pal->entries[idx].peRed, pal->entries[idx].peGreen, pal->entries[idx].peBlue);
      else if (pal && !pal->entries.empty())
        c = RGB(pal->entries[0].peRed, pal->entries[0].peGreen, pal->entries[0].peBlue);
    } else {
      if (idxIn < info_.colors) {
        const uint8_t* q = info_.table + 4 * idxIn;
        c = RGB(q[2], q[1], q[0]);
      }
      px = ColorToPixel(dc_, depth_, PALETTERGB(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
    lut_[i] = px;
    lutColor_[i] = c;
    known_[i] = true;
  }

  DibInfo info_;
  const uint8_t* bits_;
  int64_t first_, scans_;
  DCObj* dc_;
  int depth_;
  UINT usage_;
  int distinct_ = 1;
  std::unique_ptr<ColorCache> cache_;
  // lut_ holds values ready to store on the surface and lutColor_ the matching RGB colours. A slot
  // of either means something only once known_ is set for it, so both are read through Entry.
  std::array<uint32_t, 256> lut_{};
  std::array<COLORREF, 256> lutColor_{};
  std::array<bool, 256> known_{};
};

int64_t Clamp32(int64_t v) { return std::min<int64_t>(v, INT_MAX); }

// The top-down rows [first, end) that scan lines [firstScan, firstScan + scans) of a DIB are.
struct ScanRows {
  int64_t first, end;
};
ScanRows RowsOfScans(const DibInfo& d, int64_t firstScan, int64_t scans) {
  if (d.topDown) return {firstScan, firstScan + scans};
  return {d.height - firstScan - scans, d.height - firstScan};
}

}  // namespace

// Writes *out only on success. The table pointer it stores leads into the caller's info, which
// therefore has to stay in place while the DibInfo is used.
bool ParseDib(const BITMAPINFO* info, UINT usage, DibInfo* out) {
  if (!info || (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 1024 || h.biPlanes != 1) return false;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
    return false;
  int64_t w = h.biWidth, ht = h.biHeight;
  bool topDown = ht < 0;
  if (topDown) ht = -ht;
  // These limits also keep the arithmetic below in range: a row takes at most 2^26 bytes and the
  // whole picture at most 2^50, well inside 64 bits.
  if (w <= 0 || ht <= 0 || w > kMaxDibSide || ht > kMaxDibSide) return false;
  DibInfo d;
  d.width = w;
  d.height = ht;
  d.topDown = topDown;
  d.bpp = bpp;
  // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 16 bytes.
  d.stride = ((w * bpp + 31) / 32) * 4;
  if (d.stride * ht > kMaxDibBytes) return false;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  if (bpp <= 8) {
    // A biClrUsed of 0 stands for a full table, and a count above what the depth can number is cut
    // to that.
    int64_t n = h.biClrUsed ? std::min<int64_t>(h.biClrUsed, int64_t(1) << bpp) : (1 << bpp);
    d.colors = int(n);
    d.table = after;
  } else if (h.biCompression == BI_BITFIELDS) {
    // Masks follow a 40-byte header; larger headers carry them at offset 40.
    const uint8_t* m = h.biSize == sizeof(BITMAPINFOHEADER)
                           ? after
                           : reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
    std::memcpy(d.masks, m, sizeof d.masks);
  } else if (bpp == 16) {
    d.masks[0] = 0x7C00, d.masks[1] = 0x03E0, d.masks[2] = 0x001F;
  } else if (bpp == 32) {
    d.masks[0] = 0xFF0000, d.masks[1] = 0xFF00, d.masks[2] = 0xFF;
  }
  if (usage == DIB_PAL_COLORS && bpp > 8) return false;
  *out = d;
  return true;
}

}  // namespace twgdi

using namespace twgdi;

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, const void* bits,
              const BITMAPINFO* info, UINT colorUse) {
  Gdi& g = G();
  Lock l(g.lock);
  BitmapObj* bm = FindBitmap(bitmap);
  DCObj* dc = hdc ? FindDC(hdc) : nullptr;
  DibInfo d;
  // A null hdc is accepted, but one that names no live DC is refused. DIB_PAL_COLORS needs the DC
  // as well, because its table indexes the DC's palette.
  if (!bm || bm->stock || !bits || (hdc && !dc) || !ParseDib(info, colorUse, &d)) return 0;
  if (colorUse == DIB_PAL_COLORS && !dc) return 0;
  if (int64_t(startScan) >= d.height) return 0;
  int64_t n = std::min<int64_t>(scanLines, d.height - startScan);
  Surface& s = *bm->surface;
  DibSource src(d, bits, startScan, n, dc, s.bpp, colorUse);
  // The DIB's top-left pixel lands on the bitmap's top-left pixel. Only the rows of the
  // scan lines given are visited, so a picture set line by line costs its rows, not their square.
  int64_t w = std::min<int64_t>(d.width, s.width);
  ScanRows r = RowsOfScans(d, startScan, n);
  int64_t y1 = std::min<int64_t>(r.end, s.height);
  for (int64_t y = r.first; y < y1; ++y)
    if (!src.CopyRow(&s, y, 0, y, 0, w))
      for (int64_t x = 0; x < w; ++x) s.Set(int(x), int(y), src.Pixel(int(x), int(y)));
  // Counts the scan lines taken from the caller, including those that fell below the bitmap's last
  // row.
  return int(n);
}

// ---- GetDIBits, one helper per step and per depth ----------------------------------------

namespace {

// No bits and no depth asked: the header is filled in with the bitmap's own format.
int DescribeBitmap(const Surface& s, BITMAPINFOHEADER& h) {
  h.biWidth = s.width;
  h.biHeight = s.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(s.bpp);
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(((int64_t(s.width) * s.bpp + 31) / 32) * 4 * s.height);
  h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
  h.biClrUsed = h.biClrImportant = 0;
  return s.height;
}

// The colour table of an indexed DIB, written after its header: the fixed colours of the
// DIB's depth (the system palette at 8 bits), or under DIB_PAL_COLORS the indexes 0, 1, ...
// Returns the entries the bitmap's pixels are matched against.
std::vector<PALETTEENTRY> WriteColorTable(const Gdi& g, LPBITMAPINFO info, const DibInfo& d, UINT colorUse,
                                          DCObj* dc) {
  std::vector<PALETTEENTRY> table;
  if (d.bpp == 1)
    table = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  else if (d.bpp == 4)
    table.assign(kVga16, kVga16 + 16);
  else
    table.assign(g.sysPal.begin(), g.sysPal.end());
  uint8_t* out = reinterpret_cast<uint8_t*>(info) + info->bmiHeader.biSize;
  for (size_t i = 0; i < table.size(); ++i) {
    if (colorUse == DIB_PAL_COLORS) {
      WORD w = WORD(i);
      std::memcpy(out + 2 * i, &w, 2);
    } else {
      uint8_t q[4] = {table[i].peBlue, table[i].peGreen, table[i].peRed, 0};
      std::memcpy(out + 4 * i, q, 4);
    }
  }
  if (colorUse == DIB_PAL_COLORS) {
    // Indexes name entries of the DC's palette: pixels take the nearest of those.
    PaletteObj* pal = DCPalette(dc);
    table.assign(pal->entries.begin(), pal->entries.end());
    table.resize(std::min<size_t>(table.size(), size_t(1) << d.bpp));
  }
  return table;
}

// A BI_BITFIELDS DIB gets the standard masks (5-6-5 at 16 bits, 8-8-8 at 32) after its header.
void WriteBitfieldMasks(LPBITMAPINFO info, DibInfo& d) {
  DWORD m16[3] = {0xF800, 0x07E0, 0x001F}, m32[3] = {0xFF0000, 0xFF00, 0xFF};
  std::memcpy(reinterpret_cast<uint8_t*>(info) + sizeof(BITMAPINFOHEADER), d.bpp == 16 ? m16 : m32,
              sizeof m16);
  std::memcpy(d.masks, d.bpp == 16 ? m16 : m32, sizeof d.masks);
}

// A colour as a 16 or 32-bit pixel: each component's top bits in its mask's field.
uint32_t MaskedPixel(const DibInfo& d, int r, int g, int b) {
  uint32_t out = 0;
  const int widths[3] = {BitCount(d.masks[0]), BitCount(d.masks[1]), BitCount(d.masks[2])};
  const int comps[3] = {r, g, b};
  for (int k = 0; k < 3; ++k)
    if (widths[k])
      out |= ((uint32_t(comps[k]) >> (8 - std::min(widths[k], 8))) << TrailingZeros(d.masks[k])) & d.masks[k];
  return out;
}

// Pixel value `out` stored as pixel x of a DIB row of depth bpp (the row starts cleared).
void StorePixel(uint8_t* row, int64_t x, int bpp, uint32_t out) {
  switch (bpp) {
    case 1: row[x >> 3] |= uint8_t((out & 1) << (7 - (x & 7))); break;
    case 4: row[x >> 1] |= uint8_t((x & 1) ? (out & 15) : ((out & 15) << 4)); break;
    case 8: row[x] = uint8_t(out); break;
    case 16: row[2 * x] = uint8_t(out), row[2 * x + 1] = uint8_t(out >> 8); break;
    case 24:
      row[3 * x] = uint8_t(out), row[3 * x + 1] = uint8_t(out >> 8), row[3 * x + 2] = uint8_t(out >> 16);
      break;
    default:
      row[4 * x] = uint8_t(out), row[4 * x + 1] = uint8_t(out >> 8), row[4 * x + 2] = uint8_t(out >> 16);
      row[4 * x + 3] = uint8_t(out >> 24);
      break;
  }
}

// DIB scan line `scan` read from the bitmap into row. An indexed DIB takes the nearest table
// entry, or the bitmap's own value when it has the same depth (identity); rows and columns
// past the bitmap stay zero.
void ReadScan(const Surface& s, const DibInfo& d, const std::vector<PALETTEENTRY>& table, bool identity,
              int64_t scan, uint8_t* row) {
  std::memset(row, 0, size_t(d.stride));
  int64_t y = d.topDown ? scan : d.height - 1 - scan;
  if (y >= s.height) return;
  int64_t w = std::min<int64_t>(d.width, s.width);
  for (int64_t x = 0; x < w; ++x) {
    uint32_t v = s.Get(int(x), int(y));
    COLORREF c = PixelToColor(s.bpp, v);
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    uint32_t out;
    if (d.bpp <= 8)
      out = identity ? v : uint32_t(NearestEntry(table.data(), int(table.size()), r, g, b));
    else if (d.bpp == 24)
      out = RgbToPixel24(r, g, b);
    else
      out = MaskedPixel(d, r, g, b);
    StorePixel(row, x, d.bpp, out);
  }
}

}  // namespace

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info,
              UINT colorUse) {
  Gdi& g = G();
  Lock l(g.lock);
  BitmapObj* bm = FindBitmap(bitmap);
  DCObj* dc = hdc ? FindDC(hdc) : nullptr;
  if (!bm || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
  if (colorUse != DIB_RGB_COLORS && colorUse != DIB_PAL_COLORS) return 0;
  if (colorUse == DIB_PAL_COLORS && !dc) return 0;
  const Surface& s = *bm->surface;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits && h.biBitCount == 0) return DescribeBitmap(s, h);
  h.biPlanes = 1;
  h.biClrUsed = 0;
  DibInfo d;
  if (!ParseDib(info, colorUse, &d)) return 0;
  h.biSizeImage = DWORD(d.stride * d.height);

  std::vector<PALETTEENTRY> table;
  if (d.bpp <= 8)
    table = WriteColorTable(g, info, d, colorUse, dc);
  else if (h.biCompression == BI_BITFIELDS)
    WriteBitfieldMasks(info, d);
  if (!bits) return s.height;
  if (int64_t(startScan) >= d.height) return 0;
  int64_t n = std::min<int64_t>(scanLines, d.height - startScan);
  bool identity = colorUse == DIB_RGB_COLORS && d.bpp == s.bpp && d.bpp <= 8;
  uint8_t* base = static_cast<uint8_t*>(bits);
  for (int64_t i = 0; i < n; ++i) ReadScan(s, d, table, identity, startScan + i, base + i * d.stride);
  return int(n);
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT colorUse) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  DibInfo d;
  if (!dc || !bits || !ParseDib(info, colorUse, &d)) return 0;
  Surface* s = DCSurface(dc);
  if (!s || int64_t(startScan) >= d.height) return 0;
  int64_t n = std::min<int64_t>(scanLines, d.height - startScan);
  int64_t w = Clamp32(width), h = Clamp32(height);
  DibSource src(d, bits, startScan, n, dc, s->bpp, colorUse);
  // Bottom-up DIBs count ySrc from their bottom row.
  int64_t top = d.topDown ? ySrc : d.height - int64_t(ySrc) - h;
  // Without stretching, destination row yDest + k shows source row top + k: only the rows of
  // the scan lines supplied can change, so the transfer is narrowed to them.
  ScanRows r = RowsOfScans(d, startScan, n);
  int64_t from = std::max(top, r.first), to = std::min(top + h, r.end);
  // Scan lines that miss the requested area still count as taken.
  if (from >= to) return int(n);
  Transfer(dc, s, Span{xDest, w}, Span{yDest + (from - top), to - from}, &src, Span{xSrc, w},
           Span{from, to - from}, false, false, SRCCOPY, COLORONCOLOR);
  return int(n);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT colorUse,
                  DWORD rop) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  DibInfo d;
  unsigned code = (rop >> 16) & 0xFF;
  bool useS = RopUsesSource(code);
  // A raster operation without a source never looks at bits or info, so both may be null then.
  if (!dc || (useS && (!bits || !ParseDib(info, colorUse, &d)))) return 0;
  Surface* s = DCSurface(dc);
  if (!s) return 0;
  if (!useS) {
    Transfer(dc, s, Normalise(xDest, destWidth), Normalise(yDest, destHeight), nullptr, Span{}, Span{}, false,
             false, rop, dc->stretchMode);
    // Widened before abs because -2147483648 has no positive int; the result is then held to
    // INT_MAX.
    return int(std::min<int64_t>(std::abs(int64_t(srcHeight)), INT_MAX));
  }
  DibSource src(d, bits, 0, d.height, dc, s->bpp, colorUse);
  Span sy = Normalise(ySrc, srcHeight);
  // Turns a span counted from the bottom row into one counted from the top: position 10 and length
  // 20 in a height of 100 become position 70.
  if (!d.topDown) sy.pos = d.height - sy.pos - sy.len;
  // An axis is mirrored when just one of its two extents is negative; two negative extents cancel
  // out.
  Transfer(dc, s, Normalise(xDest, destWidth), Normalise(yDest, destHeight), &src, Normalise(xSrc, srcWidth),
           sy, (destWidth < 0) != (srcWidth < 0), (destHeight < 0) != (srcHeight < 0), rop, dc->stretchMode);
  return int(std::min<int64_t>(std::abs(int64_t(srcHeight)), d.height));
}
