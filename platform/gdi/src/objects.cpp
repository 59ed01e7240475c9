// The object table, stock objects, device contexts, object selection and attributes.
#include <tw/twgdi.h>

#include <cstdlib>
#include <cstring>

#include "gdi_internal.h"

namespace twgdi {

namespace {

// Takes a value only when the whole string is a decimal number within lo to hi; anything else
// gives the fallback, with no clamping. With 1 to 32, "16" gives 16, while "16x" and "40" both
// give the fallback. A number too big for long is saturated by strtol and then fails the range
// test.
int EnvInt(const char* name, int fallback, int lo, int hi) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end || n < lo || n > hi) return fallback;
  return int(n);
}

// Takes 64 bits because callers multiply bits by planes, and two large ints could overflow before
// the test.
bool SupportedDepth(int64_t d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

uint32_t WhitePixel(int bpp) { return PixelMask(bpp); }

std::shared_ptr<Surface> WhiteSurface(int w, int h, int bpp) {
  auto s = NewSurface(w, h, bpp);
  if (!s) return s;
  // White is every bit set in 8, 16 and 24 bits: the pixels of a row in one go (the row's
  // padding stays 0, as pixel by pixel).
  if (bpp == 8 || bpp == 16 || bpp == 24) {
    // At 8 bits and width 5 the stride is 6: five bytes become 0xFF and the sixth stays 0.
    for (int y = 0; y < h; ++y)
      std::memset(s->bits.data() + y * s->stride, 0xFF, size_t(w) * size_t(bpp / 8));
    return s;
  }
  // Depths 1 and 4 can end a row in the middle of a byte, and 32-bit pixels must keep their fourth
  // byte at 0, so a plain byte fill would set bits that Set leaves clear.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->Set(x, y, WhitePixel(bpp));
  return s;
}

// The stock flag makes DeleteObject a successful no-op and keeps the object out of the
// GetGuiResources count.
uintptr_t AddStockBrush(COLORREF c, bool null) {
  auto b = std::make_unique<BrushObj>();
  b->stock = true;
  b->color = c;
  b->null = null;
  return Add(std::move(b));
}

uintptr_t AddStockPen(COLORREF c, int style) {
  auto p = std::make_unique<PenObj>();
  p->stock = true;
  p->color = c;
  p->style = style;
  return Add(std::move(p));
}

// Runs inside the initialisation of G(), so it may reach the table only through Add. Stock indices
// not filled here stay 0, and GetStockObject then returns null for them.
void InitStock(Gdi& g) {
  g.stock[WHITE_BRUSH] = AddStockBrush(RGB(255, 255, 255), false);
  g.stock[LTGRAY_BRUSH] = AddStockBrush(RGB(192, 192, 192), false);
  g.stock[GRAY_BRUSH] = AddStockBrush(RGB(128, 128, 128), false);
  g.stock[DKGRAY_BRUSH] = AddStockBrush(RGB(64, 64, 64), false);
  g.stock[BLACK_BRUSH] = AddStockBrush(RGB(0, 0, 0), false);
  g.stock[NULL_BRUSH] = AddStockBrush(0, true);
  g.stock[WHITE_PEN] = AddStockPen(RGB(255, 255, 255), PS_SOLID);
  g.stock[BLACK_PEN] = AddStockPen(RGB(0, 0, 0), PS_SOLID);
  g.stock[NULL_PEN] = AddStockPen(0, PS_NULL);
  auto pal = std::make_unique<PaletteObj>();
  pal->stock = true;
  pal->isDefault = true;
  pal->entries.assign(kStatic20, kStatic20 + 20);
  // Entries 0-9 map to slots 0-9, and entries 10-19 to 246-255: entry 10 gives 236 + 10 = 246.
  for (int i = 0; i < 20; ++i) pal->map.push_back(uint8_t(i < 10 ? i : 236 + i));
  g.stock[DEFAULT_PALETTE] = Add(std::move(pal));
  auto bm = std::make_unique<BitmapObj>();
  bm->stock = true;
  bm->surface = NewSurface(1, 1, 1);
  // Kept apart from the stock array, so GetStockObject cannot hand it out; callers meet it as the
  // previous bitmap when they first select into a memory DC.
  g.stockBitmap = Add(std::move(bm));
}

Gdi* MakeGdi() {
  auto* g = new Gdi;
  int bpp = EnvInt("TIDEWELL_DISPLAY_BPP", 24, 1, 32);
  int planes = EnvInt("TIDEWELL_DISPLAY_PLANES", 1, 1, 32);
  // The product decides, so 8 bits by 3 planes passes as 24. If it is unsupported both values fall
  // back together, since replacing one alone could give another bad product.
  if (!SupportedDepth(int64_t(bpp) * planes)) bpp = 24, planes = 1;
  g->displayBpp = bpp;
  g->displayPlanes = planes;
  g->displayWidth = EnvInt("TIDEWELL_DISPLAY_WIDTH", 1024, 1, 16384);
  g->displayHeight = EnvInt("TIDEWELL_DISPLAY_HEIGHT", 768, 1, 16384);
  return g;
}

// Takes back the counts that NewDC and SelectObject added. The DC must still exist, because its
// fields are read and its address is compared with the bitmap's selectedInto.
void DeselectAll(Gdi& g, DCObj* dc) {
  uintptr_t handles[] = {dc->brush, dc->pen, dc->palette};
  for (uintptr_t h : handles) {
    auto it = g.objects.find(h);
    if (it != g.objects.end() && it->second->selectCount > 0) --it->second->selectCount;
  }
  if (auto* bm = FindBitmap(reinterpret_cast<void*>(dc->bitmap))) {
    if (bm->selectCount > 0) --bm->selectCount;
    if (bm->selectedInto == reinterpret_cast<uintptr_t>(dc)) bm->selectedInto = 0;
  }
}

// The caller holds the lock. The fallible step, making the screen, comes before any selection
// count is raised, so a null return leaves the counts untouched.
HDC NewDC(DCKind kind, int bpp, int planes, HWND hwnd) {
  Gdi& g = G();
  auto dc = std::make_unique<DCObj>();
  dc->dcKind = kind;
  dc->bpp = bpp;
  dc->planes = planes;
  dc->hwnd = hwnd;
  if (kind != DCKind::Memory) {
    // The screen is shared by the display and window DCs made while it is current. The depth test
    // replaces one of another format; DCs made earlier keep theirs alive through their own
    // shared_ptr.
    if (!g.screen || g.screen->bpp != g.displayBpp * g.displayPlanes)
      g.screen = WhiteSurface(g.displayWidth, g.displayHeight, g.displayBpp * g.displayPlanes);
    if (!g.screen) return nullptr;
    dc->screen = g.screen;
  } else {
    dc->bitmap = g.stockBitmap;
  }
  dc->brush = g.stock[WHITE_BRUSH];
  dc->pen = g.stock[BLACK_PEN];
  dc->palette = g.stock[DEFAULT_PALETTE];
  uintptr_t handles[] = {dc->brush, dc->pen, dc->palette, dc->bitmap};
  // Screen DCs have bitmap 0. Without the test, operator[] would insert an empty entry under 0 and
  // the null pointer would be dereferenced.
  for (uintptr_t h : handles)
    if (h) ++g.objects[h]->selectCount;
  return reinterpret_cast<HDC>(Add(std::move(dc)));
}

bool FreeDC(HDC hdc) {
  Gdi& g = G();
  DCObj* dc = FindDC(hdc);
  if (!dc) return false;
  // Has to come before the erase, which destroys the DCObj. Skipping it would leave the selected
  // objects with a count above 0, and DeleteObject would go on refusing them.
  DeselectAll(g, dc);
  g.objects.erase(reinterpret_cast<uintptr_t>(hdc));
  return true;
}

}  // namespace

namespace {
Gdi* gInstance = nullptr;
}

Gdi& Inst() { return *gInstance; }

Gdi& G() {
  // Initialisation reaches Add() and the palette code, which use Inst(), never G().
  static Gdi* g = [] {
    // Must be set before InitStock, because Add reads the table through Inst(). Calling G() from
    // in here would re-enter the initialisation of its own static, which is undefined.
    gInstance = MakeGdi();
    Lock l(gInstance->lock);
    InitStock(*gInstance);
    ResetSystemPalette();
    return gInstance;
  }();
  return *g;
}

// The sides are checked first, then the total in 64 bits, so the product is bounded before it
// becomes a size_t. A 3x2 surface at 24 bits has a stride of ((72 + 15) / 16) * 2 = 10 and takes
// 20 bytes.
std::shared_ptr<Surface> NewSurface(int width, int height, int bpp) {
  if (width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return nullptr;
  int64_t stride = Surface::StrideFor(width, bpp);
  if (stride * height > kMaxBitmapBytes) return nullptr;
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  s->bpp = bpp;
  s->stride = stride;
  if (!s->bits.Allocate(size_t(stride * height))) return nullptr;
  return s;
}

// The caller holds the lock, except that initialisation takes it itself. The table owns the object
// by pointer, so its address stays the same when the map rehashes; selectedInto relies on that for
// DCs.
uintptr_t Add(std::unique_ptr<Object> obj) {
  Gdi& g = Inst();
  uintptr_t h = g.nextHandle;
  g.nextHandle += 8;  // handles are never reused, so a stale one is simply not found
  g.objects.emplace(h, std::move(obj));
  return h;
}

// The kind test is what makes the static_cast in FindAs valid. Handles start at 0x00100000, so a
// null handle is simply not found. The pointer returned is good only until the object is erased,
// so use it under the lock.
Object* Find(const void* handle, Kind kind) {
  Gdi& g = Inst();
  auto it = g.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == g.objects.end() || it->second->kind != kind) return nullptr;
  return it->second.get();
}

Surface* DCSurface(DCObj* dc) {
  if (dc->dcKind != DCKind::Memory) return dc->screen.get();
  BitmapObj* bm = FindBitmap(reinterpret_cast<void*>(dc->bitmap));
  return bm ? bm->surface.get() : nullptr;
}

// Falls back to the default palette when the DC's handle no longer names a palette.
PaletteObj* DCPalette(DCObj* dc) {
  PaletteObj* p = FindPalette(reinterpret_cast<void*>(dc->palette));
  return p ? p : FindPalette(reinterpret_cast<void*>(Inst().stock[DEFAULT_PALETTE]));
}

}  // namespace twgdi

using namespace twgdi;

// ---------------------------------------------------------------------------------------------
// Display controls

BOOL TwSetDisplayFormat(int bitsPerPixel, int planes) {
  Gdi& g = G();
  Lock l(g.lock);
  // Each sign is tested separately, since -8 by -3 would otherwise pass as 24. Nothing is changed
  // before the checks succeed.
  if (bitsPerPixel <= 0 || planes <= 0 || !SupportedDepth(int64_t(bitsPerPixel) * planes)) return FALSE;
  g.displayBpp = bitsPerPixel;
  g.displayPlanes = planes;
  // Drops only the table's reference. Existing DCs keep their old surface and the format they were
  // made with; the next screen DC gets a fresh white surface.
  g.screen.reset();
  ResetSystemPalette();
  return TRUE;
}

BOOL TwSetDisplaySize(int width, int height) {
  Gdi& g = G();
  Lock l(g.lock);
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return FALSE;
  g.displayWidth = width;
  g.displayHeight = height;
  // Needed because NewDC compares only the depth of the screen and would go on using one of the
  // old size.
  g.screen.reset();
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Device contexts

HDC GetDC(HWND hwnd) {
  Gdi& g = G();
  Lock l(g.lock);
  HDC hdc = NewDC(hwnd ? DCKind::Window : DCKind::Display, g.displayBpp, g.displayPlanes, hwnd);
  // Marks the DC as one ReleaseDC accepts. If NewDC failed, the null handle finds nothing and null
  // is returned.
  if (DCObj* dc = FindDC(hdc)) dc->common = true;
  return hdc;
}

int ReleaseDC(HWND, HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc || !dc->common) return 0;  // memory and CreateDCA contexts are deleted, not released
  return FreeDC(hdc) ? 1 : 0;
}

// Only the driver name matters, in any letter case. The DC is not marked common, so it is freed by
// DeleteDC.
HDC CreateDCA(LPCSTR driver, LPCSTR, LPCSTR, const void*) {
  Gdi& g = G();
  Lock l(g.lock);
  if (!driver || strcasecmp(driver, "DISPLAY") != 0) return nullptr;
  return NewDC(DCKind::Display, g.displayBpp, g.displayPlanes, nullptr);
}

// Null means the current display format. Otherwise the format comes from the reference DC, which
// may predate a change of display format.
HDC CreateCompatibleDC(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  if (!hdc) return NewDC(DCKind::Memory, g.displayBpp, g.displayPlanes, nullptr);
  DCObj* ref = FindDC(hdc);
  if (!ref) return nullptr;
  return NewDC(DCKind::Memory, ref->bpp, ref->planes, nullptr);
}

BOOL DeleteDC(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  return FreeDC(hdc) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC hdc, int index) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return 0;
  // Bits times planes: 1 bit on 4 planes reports BITSPIXEL 1 and PLANES 4 but counts as 16
  // colours.
  int depth = dc->Depth();
  switch (index) {
    case DRIVERVERSION: return 0x400;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return g.displayWidth;
    case VERTRES: return g.displayHeight;
    // An inch is 25.4 mm, so a pixel is 254/960 mm. Multiplying first keeps the precision: 1024 *
    // 254 / 960 gives 270.
    case HORZSIZE: return g.displayWidth * 254 / 960;  // 96 pixels an inch, in millimetres
    case VERTSIZE: return g.displayHeight * 254 / 960;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return dc->bpp;
    case PLANES: return dc->planes;
    case NUMBRUSHES:
    case NUMPENS: return depth <= 8 ? (1 << depth) : -1;
    case NUMFONTS: return 0;
    // At 8 bits only the 20 static colours count, although NUMBRUSHES gives 256. Above 8 bits the
    // answer is -1.
    case NUMCOLORS: return depth == 8 ? 20 : depth < 8 ? (1 << depth) : -1;
    case RASTERCAPS: {
      int caps = RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
      if (depth == 8) caps |= RC_PALETTE;
      return caps;
    }
    case SIZEPALETTE: return depth <= 8 ? (1 << depth) : 0;
    case NUMRESERVED: return depth == 8 ? 20 : 0;
    case COLORRES: return depth == 8 ? 18 : depth == 16 ? 16 : depth > 16 ? 24 : depth;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Objects

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  auto it = g.objects.find(reinterpret_cast<uintptr_t>(obj));
  if (!dc || it == g.objects.end()) return nullptr;
  Object* o = it->second.get();
  uintptr_t h = it->first;
  uintptr_t* slot = nullptr;
  switch (o->kind) {
    case Kind::Brush: slot = &dc->brush; break;
    case Kind::Pen: slot = &dc->pen; break;
    case Kind::Bitmap: {
      if (dc->dcKind != DCKind::Memory) return nullptr;
      auto* bm = static_cast<BitmapObj*>(o);
      // Must precede the selectedInto test, which would refuse a bitmap already held by this same
      // DC.
      if (h == dc->bitmap) return obj;
      if (!bm->stock && bm->selectedInto) return nullptr;  // one DC at a time
      // Monochrome bitmaps fit any memory DC; others must match its full depth. Every refusal
      // comes before the old bitmap is let go, so a failed call leaves the DC as it was.
      if (bm->surface->bpp != 1 && bm->surface->bpp != dc->Depth()) return nullptr;
      auto* old = FindBitmap(reinterpret_cast<void*>(dc->bitmap));
      if (old) {
        --old->selectCount;
        if (old->selectedInto == reinterpret_cast<uintptr_t>(dc)) old->selectedInto = 0;
      }
      uintptr_t prev = dc->bitmap;
      dc->bitmap = h;
      ++bm->selectCount;
      // The stock bitmap sits in many memory DCs at once, so it never records an owner.
      if (!bm->stock) bm->selectedInto = reinterpret_cast<uintptr_t>(dc);
      return reinterpret_cast<HGDIOBJ>(prev);
    }
    default: return nullptr;  // palettes go through SelectPalette; DCs are not selectable
  }
  uintptr_t prev = *slot;
  // Reselecting the current object leaves its count alone.
  if (prev == h) return obj;
  auto pit = g.objects.find(prev);
  if (pit != g.objects.end() && pit->second->selectCount > 0) --pit->second->selectCount;
  *slot = h;
  ++o->selectCount;
  return reinterpret_cast<HGDIOBJ>(prev);
}

BOOL DeleteObject(HGDIOBJ obj) {
  Gdi& g = G();
  Lock l(g.lock);
  auto it = g.objects.find(reinterpret_cast<uintptr_t>(obj));
  // DCs go through DeleteDC, which also releases what they hold. The stock test must come before
  // the count test, because a stock object in use would otherwise return FALSE.
  if (it == g.objects.end() || it->second->kind == Kind::DC) return FALSE;
  if (it->second->stock) return TRUE;             // deleting a stock object is harmless and does nothing
  if (it->second->selectCount > 0) return FALSE;  // still selected: stays alive
  g.objects.erase(it);
  return TRUE;
}

int GetObjectA(HANDLE obj, int size, LPVOID out) {
  Gdi& g = G();
  Lock l(g.lock);
  auto it = g.objects.find(reinterpret_cast<uintptr_t>(obj));
  if (it == g.objects.end()) return 0;
  Object* o = it->second.get();
  // A null buffer asks for the full size, whatever size says. Otherwise at most size bytes are
  // copied, so a short buffer gets the leading part of the structure and the number of bytes
  // written.
  auto copy = [&](const void* src, int n) {
    if (!out) return n;
    if (size <= 0) return 0;
    int k = size < n ? size : n;
    std::memcpy(out, src, size_t(k));
    return k;
  };
  switch (o->kind) {
    case Kind::Bitmap: {
      const Surface& s = *static_cast<BitmapObj*>(o)->surface;
      BITMAP b{};
      b.bmType = 0;
      b.bmWidth = s.width;
      b.bmHeight = s.height;
      b.bmWidthBytes = LONG(s.stride);
      // The surface is packed with no separate planes, so the whole depth is reported in
      // bmBitsPixel.
      b.bmPlanes = 1;
      b.bmBitsPixel = WORD(s.bpp);
      b.bmBits = nullptr;
      return copy(&b, int(sizeof b));
    }
    case Kind::Palette: {
      // A palette reports just its number of entries, as one WORD, not the entries themselves.
      WORD n = WORD(static_cast<PaletteObj*>(o)->entries.size());
      return copy(&n, int(sizeof n));
    }
    case Kind::Brush: {
      auto* br = static_cast<BrushObj*>(o);
      LOGBRUSH lb{};
      lb.lbStyle = br->null ? BS_NULL : BS_SOLID;
      lb.lbColor = br->color;
      return copy(&lb, int(sizeof lb));
    }
    case Kind::Pen: {
      auto* p = static_cast<PenObj*>(o);
      LOGPEN lp{};
      lp.lopnStyle = UINT(p->style);
      lp.lopnWidth.x = p->width;
      lp.lopnColor = p->color;
      return copy(&lp, int(sizeof lp));
    }
    default: return 0;
  }
}

DWORD GetGuiResources(HANDLE process, DWORD flags) {
  // -1 is the pseudo-handle of the current process, the one process answered for.
  if (process != reinterpret_cast<HANDLE>(LONG_PTR(-1)) || flags != GR_GDIOBJECTS) return 0;
  Gdi& g = G();
  Lock l(g.lock);
  DWORD count = 0;
  // DCs count as well as drawing objects, including those made by GetDC and not yet released.
  for (const auto& [handle, object] : g.objects)
    if (!object->stock) ++count;
  return count;
}

DWORD GetObjectType(HGDIOBJ obj) {
  Gdi& g = G();
  Lock l(g.lock);
  auto it = g.objects.find(reinterpret_cast<uintptr_t>(obj));
  if (it == g.objects.end()) return 0;
  switch (it->second->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Palette: return OBJ_PAL;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::DC:
      return static_cast<DCObj*>(it->second.get())->dcKind == DCKind::Memory ? OBJ_MEMDC : OBJ_DC;
  }
  return 0;
}

HGDIOBJ GetStockObject(int index) {
  Gdi& g = G();
  Lock l(g.lock);
  if (index < 0 || index >= 20) return nullptr;
  return reinterpret_cast<HGDIOBJ>(g.stock[index]);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BRUSH: return reinterpret_cast<HGDIOBJ>(dc->brush);
    case OBJ_PEN: return reinterpret_cast<HGDIOBJ>(dc->pen);
    case OBJ_PAL: return reinterpret_cast<HGDIOBJ>(dc->palette);
    // Display and window DCs hold no bitmap handle, so this is null for them.
    case OBJ_BITMAP: return reinterpret_cast<HGDIOBJ>(dc->bitmap);
    default: return nullptr;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  auto b = std::make_unique<BrushObj>();
  b->color = color;
  return reinterpret_cast<HBRUSH>(Add(std::move(b)));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  // Hatched and patterned styles are refused, as BrushObj can hold only a colour or the null flag.
  if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) return nullptr;
  Gdi& g = G();
  Lock l(g.lock);
  auto b = std::make_unique<BrushObj>();
  b->color = brush->lbColor;
  b->null = brush->lbStyle == BS_NULL;
  return reinterpret_cast<HBRUSH>(Add(std::move(b)));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  Gdi& g = G();
  Lock l(g.lock);
  auto p = std::make_unique<PenObj>();
  p->style = style;
  // Widths are clamped to 1-4096 rather than refused: 0 becomes 1 and 5000 becomes 4096.
  p->width = width < 1 ? 1 : width > 4096 ? 4096 : width;
  p->color = color;
  return reinterpret_cast<HPEN>(Add(std::move(p)));
}

// ---------------------------------------------------------------------------------------------
// Attributes

int SetStretchBltMode(HDC hdc, int mode) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  // No stretch mode has the value 0, so a return of 0 can only mean failure, and the old mode is
  // then kept.
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int prev = dc->stretchMode;
  dc->stretchMode = mode;
  return prev;
}

int GetStretchBltMode(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  return dc ? dc->stretchMode : 0;
}

int SetBkMode(HDC hdc, int mode) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int prev = dc->bkMode;
  dc->bkMode = mode;
  return prev;
}

int GetBkMode(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  return dc ? dc->bkMode : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  // The setter returns the previous colour, so failure needs a value that is no RGB colour; 0
  // would be black.
  if (!dc) return CLR_INVALID;
  COLORREF prev = dc->bkColor;
  dc->bkColor = color;
  return prev;
}

COLORREF GetBkColor(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  return dc ? dc->bkColor : CLR_INVALID;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF prev = dc->textColor;
  dc->textColor = color;
  return prev;
}

COLORREF GetTextColor(HDC hdc) {
  Gdi& g = G();
  Lock l(g.lock);
  DCObj* dc = FindDC(hdc);
  return dc ? dc->textColor : CLR_INVALID;
}
