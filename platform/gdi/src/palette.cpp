// Logical palettes, the system-palette model and colour conversion between COLORREF values
// and device pixels.
#include <cstring>

#include "gdi_internal.h"

namespace twgdi {

// Order matters: ResetSystemPalette puts entries 0 to 9 in slots 0 to 9 and entries 10 to 19 in
// slots 246 to 255, so a position here fixes the 8-bit pixel value of its colour.
const PALETTEENTRY kStatic20[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The position is the 4-bit pixel value, in both directions of conversion. Entries 7 and 8 are the
// dark and the light grey, so positions don't agree with kStatic20.
const PALETTEENTRY kVga16[16] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {128, 128, 128, 0},
    {192, 192, 192, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

namespace {

const PALETTEENTRY kMono2[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// Squared distance is enough for comparing. Its maximum, 3 * 255 * 255 = 195075, lies below the 1
// << 30 the searches start from, so the first candidate is always taken.
int Dist(const PALETTEENTRY& e, int r, int g, int b) {
  int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
  return dr * dr + dg * dg + db * db;
}

// Maps an index of kStatic20 to its slot at either end of the system palette: 9 stays 9, 10
// becomes 246, 19 becomes 255.
inline int StaticSlot(int i) { return i < 10 ? i : 236 + i; }

// Nearest occupied (static or used) system slot; an exact match is distance 0, so the lowest
// exactly matching slot wins.
int NearestSystemSlot(int r, int g, int b) {
  Gdi& gd = Inst();
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    // Reserved slots are passed over like free ones, so no other colour gets matched to a slot
    // that a PC_RESERVED entry holds.
    if (gd.slot[i] != kStatic && gd.slot[i] != kUsed) continue;
    int d = Dist(gd.sysPal[i], r, g, b);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

int FirstFreeSlot() {
  Gdi& gd = Inst();
  // Slots 0 to 9 and 246 to 255 belong to the static colours and are never handed out.
  for (int i = 10; i < 246; ++i)
    if (gd.slot[i] == kFree) return i;
  return -1;
}

// A map holds only for the generation it was built in; 0 marks a palette that is not realised or
// was edited since. The default palette skips these tests, so its map must already cover its
// entries.
bool MapValid(const PaletteObj* p) {
  return p->isDefault ||
         (p->generation != 0 && p->generation == Inst().generation && p->map.size() == p->entries.size());
}

}  // namespace

// On a tie the lowest index wins; a count of 0 also gives 0.
int NearestEntry(const PALETTEENTRY* table, int count, int r, int g, int b) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < count; ++i) {
    int d = Dist(table[i], r, g, b);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

void ResetSystemPalette() {
  Gdi& g = Inst();
  for (int i = 0; i < 256; ++i) {
    g.sysPal[i] = PALETTEENTRY{0, 0, 0, 0};
    g.slot[i] = kFree;
  }
  for (int i = 0; i < 20; ++i) {
    g.sysPal[StaticSlot(i)] = kStatic20[i];
    g.slot[StaticSlot(i)] = kStatic;
  }
  // Outdates the map of every realised palette, whose slots have just been cleared.
  ++g.generation;
}

uint8_t PaletteSlot(PaletteObj* pal, int index) {
  // The fallback needs at least one entry, which CreatePalette ensures by refusing empty palettes.
  if (index < 0 || size_t(index) >= pal->entries.size()) index = 0;
  if (MapValid(pal)) return pal->map[size_t(index)];
  const PALETTEENTRY& e = pal->entries[size_t(index)];
  // Without a current map the slot is worked out afresh; for an explicit entry peRed is itself the
  // slot number, not a colour.
  if (e.peFlags & PC_EXPLICIT) return e.peRed;
  return uint8_t(NearestSystemSlot(e.peRed, e.peGreen, e.peBlue));
}

uint32_t ColorToPixel(DCObj* dc, int depth, COLORREF color) {
  PaletteObj* pal = dc ? DCPalette(dc) : FindPalette(reinterpret_cast<void*>(Inst().stock[DEFAULT_PALETTE]));
  // The top byte tells how to read the value: 1 is a palette index in the low 16 bits, 2 an RGB to
  // be matched within the logical palette, others a plain RGB.
  unsigned flag = color >> 24;
  int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  int index = -1;
  if (flag == 1) {
    index = int(color & 0xFFFF);
    if (size_t(index) >= pal->entries.size()) index = 0;
    const PALETTEENTRY& e = pal->entries[size_t(index)];
    // Depths other than 8 have no use for the index and convert the entry's colour instead.
    r = e.peRed, g = e.peGreen, b = e.peBlue;
  }
  switch (depth) {
    // The threshold is half of 765, rounded up: grey 128 sums to 384 and turns white, grey 127
    // sums to 381 and turns black.
    case 1: return (r + g + b) >= 383 ? 1 : 0;
    case 4: return uint32_t(NearestEntry(kVga16, 16, r, g, b));
    case 8:
      if (flag == 1) return PaletteSlot(pal, index);
      if (flag == 2)
        return PaletteSlot(pal, NearestEntry(pal->entries.data(), int(pal->entries.size()), r, g, b));
      // A plain RGB is matched against the static colours alone, so its pixel value doesn't depend
      // on which palettes are realised.
      return uint32_t(StaticSlot(NearestEntry(kStatic20, 20, r, g, b)));
    case 16: return uint32_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    default: return RgbToPixel24(r, g, b);
  }
}

COLORREF PixelToColor(int depth, uint32_t p) {
  switch (depth) {
    case 1: return (p & 1) ? RGB(255, 255, 255) : RGB(0, 0, 0);
    case 4: {
      const PALETTEENTRY& e = kVga16[p & 15];
      return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    case 8: {
      // Reads the current system palette, so the same pixel value can give another colour after a
      // realisation.
      const PALETTEENTRY& e = Inst().sysPal[p & 255];
      return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    case 16: {
      int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
      // Repeating the top bits in the low ones makes full intensity come back whole: 31 gives 248
      // | 7 = 255, where a bare shift would stop at 248.
      return RGB((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
    }
    default: return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
  }
}

}  // namespace twgdi

using namespace twgdi;

HPALETTE CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return nullptr;
  Gdi& g = G();
  Lock l(g.lock);
  auto p = std::make_unique<PaletteObj>();
  p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  return reinterpret_cast<HPALETTE>(Add(std::move(p)));
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries) {
  Gdi& g = G();
  Lock l(g.lock);
  PaletteObj* p = FindPalette(palette);
  if (!p) return 0;
  UINT n = UINT(p->entries.size());
  if (!entries) return n;
  if (start >= n) return 0;
  // Comparing with n - start avoids the overflow start + count could have: with n = 16, start = 10
  // and count = 20, k is 6.
  UINT k = count < n - start ? count : n - start;
  std::memcpy(entries, p->entries.data() + start, k * sizeof(PALETTEENTRY));
  return k;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
  Gdi& g = G();
  Lock l(g.lock);
  PaletteObj* p = FindPalette(palette);
  if (!p || p->stock || !entries) return 0;
  UINT n = UINT(p->entries.size());
  if (start >= n) return 0;
  UINT k = count < n - start ? count : n - start;
  std::memcpy(p->entries.data() + start, entries, k * sizeof(PALETTEENTRY));
  p->generation = 0;  // takes effect at the next realisation
  return k;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  PaletteObj* p = FindPalette(palette);
  if (!dc || !p) return nullptr;
  uintptr_t prev = dc->palette;
  // The old palette is released before the new one is counted, so selecting the same palette again
  // leaves its count unchanged.
  if (PaletteObj* old = FindPalette(reinterpret_cast<void*>(prev)); old && old->selectCount > 0)
    --old->selectCount;
  dc->palette = reinterpret_cast<uintptr_t>(palette);
  ++p->selectCount;
  dc->paletteBackground = forceBackground != FALSE;
  return reinterpret_cast<HPALETTE>(prev);
}

UINT RealizePalette(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return UINT(GDI_ERROR);
  PaletteObj* p = DCPalette(dc);
  // A map that is still current needs no work, so realising twice in a row returns 0 the second
  // time.
  if (dc->Depth() != 8 || p->isDefault || MapValid(p)) return 0;
  if (!dc->paletteBackground) {
    // A foreground palette gets the free slots first: every non-static slot is given back.
    for (int i = 10; i < 246; ++i) g.slot[i] = kFree;
    // The freed slots may be refilled, so other palettes' maps must go stale. A background palette
    // frees nothing and leaves them valid.
    ++g.generation;
  }
  UINT placed = 0;
  p->map.assign(p->entries.size(), 0);
  for (size_t i = 0; i < p->entries.size(); ++i) {
    const PALETTEENTRY& e = p->entries[i];
    int s = -1;
    if (e.peFlags & PC_EXPLICIT) {
      p->map[i] = e.peRed;
      continue;
    }
    if (!(e.peFlags & (PC_NOCOLLAPSE | PC_RESERVED))) {
      int n = NearestSystemSlot(e.peRed, e.peGreen, e.peBlue);
      // Slots filled earlier in this loop match too, so two equal entries share one slot and count
      // once in placed.
      if (Dist(g.sysPal[n], e.peRed, e.peGreen, e.peBlue) == 0) s = n;
    }
    if (s < 0) {
      int f = FirstFreeSlot();
      if (f >= 0) {
        g.sysPal[f] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
        // The mark keeps NearestSystemSlot from offering a reserved slot to later entries.
        g.slot[f] = (e.peFlags & PC_RESERVED) ? kReserved : kUsed;
        s = f;
        ++placed;
      } else {
        // With no free slot left the entry shares the closest colour and isn't counted in placed.
        s = NearestSystemSlot(e.peRed, e.peGreen, e.peBlue);
      }
    }
    p->map[i] = uint8_t(s);
  }
  p->generation = g.generation;
  return placed;
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, LPPALETTEENTRY entries) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  const PALETTEENTRY* table = nullptr;
  UINT n = 0;
  switch (dc->Depth()) {
    case 8: table = g.sysPal.data(), n = 256; break;
    case 4: table = kVga16, n = 16; break;
    case 1: table = kMono2, n = 2; break;
    default: return 0;
  }
  if (!entries) return n;
  if (start >= n) return 0;
  UINT k = count < n - start ? count : n - start;
  std::memcpy(entries, table + start, k * sizeof(PALETTEENTRY));
  return k;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  PaletteObj* p = FindPalette(palette);
  if (!p || p->entries.empty()) return CLR_INVALID;
  return UINT(NearestEntry(p->entries.data(), int(p->entries.size()), GetRValue(color), GetGValue(color),
                           GetBValue(color)));
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  Surface* s = DCSurface(dc);
  int depth = s ? s->bpp : dc->Depth();
  // The round trip yields the colour the surface can really hold: at 16 bits (10, 20, 30) becomes
  // (8, 20, 24).
  return PixelToColor(depth, ColorToPixel(dc, depth, color));
}
