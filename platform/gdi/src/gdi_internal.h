// The object model behind the drawing services: one process-wide table of objects behind a
// lock, pixel surfaces in the device-dependent formats, the display and its system palette.
// RULES.md describes the behaviour; this file only holds the data.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "GdiLimits.h"

namespace twgdi {

enum class Kind { Bitmap, Palette, Brush, Pen, DC };

// The pixel memory of a surface, zero-filled. Buffers of 2 MiB and more are anonymous
// mappings on 2 MiB boundaries with transparent huge pages asked for: a few faults instead of
// one a page, and no clearing pass of ours (fresh pages are zero). Smaller ones are calloc'd.
class PixelBits {
 public:
  PixelBits() = default;
  PixelBits(const PixelBits& other);
  PixelBits& operator=(const PixelBits& other);
  ~PixelBits() { Free(); }

  // n zero bytes in place of what was held; false (and nothing held) when there is no memory.
  bool Allocate(size_t n);
  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  void Free();
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
  size_t mapped_ = 0;  // length of the mapping; 0 when the memory is calloc's
};

// Pixels of a device-dependent bitmap: rows top-down, each padded to a multiple of 2 bytes.
// A pixel value is the stored number: 1 and 4 bits an index (most significant bits first),
// 8 bits a system-palette index, 16 bits 5-6-5, 24 and 32 bits 0x00RRGGBB.
struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 1;
  int64_t stride = 0;
  PixelBits bits;

  static int64_t StrideFor(int64_t width, int bpp) { return ((width * bpp + 15) / 16) * 2; }

  bool Contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }

  uint32_t Get(int x, int y) const {
    const uint8_t* row = bits.data() + y * stride;
    switch (bpp) {
      case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
      case 8: return row[x];
      case 16: return row[2 * x] | (row[2 * x + 1] << 8);
      case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
      default: return row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16);
    }
  }

  void Set(int x, int y, uint32_t v) {
    uint8_t* row = bits.data() + y * stride;
    switch (bpp) {
      case 1: {
        uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = (v & 1) ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
        break;
      }
      case 4:
        if (x & 1)
          row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
          row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
      case 8: row[x] = uint8_t(v); break;
      case 16:
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
        break;
      case 24:
        row[3 * x] = uint8_t(v);
        row[3 * x + 1] = uint8_t(v >> 8);
        row[3 * x + 2] = uint8_t(v >> 16);
        break;
      default:
        row[4 * x] = uint8_t(v);
        row[4 * x + 1] = uint8_t(v >> 8);
        row[4 * x + 2] = uint8_t(v >> 16);
        row[4 * x + 3] = 0;
        break;
    }
  }
};

// The value bits a pixel of a depth keeps (32-bit pixels keep their fourth byte at 0).
inline uint32_t PixelMask(int bpp) {
  switch (bpp) {
    case 1: return 1;
    case 4: return 0x0F;
    case 8: return 0xFF;
    case 16: return 0xFFFF;
    default: return 0xFFFFFF;
  }
}

std::shared_ptr<Surface> NewSurface(int width, int height, int bpp);  // zero-filled, or null

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selectCount = 0;  // device contexts it is selected into
};

struct BitmapObj : Object {
  BitmapObj() : Object(Kind::Bitmap) {}
  std::shared_ptr<Surface> surface;
  uintptr_t selectedInto = 0;  // the memory DC holding it, 0 when free
};

struct PaletteObj : Object {
  PaletteObj() : Object(Kind::Palette) {}
  std::vector<PALETTEENTRY> entries;
  std::vector<uint8_t> map;  // logical entry -> system-palette slot
  uint64_t generation = 0;   // the system palette's generation the map was made for; 0 never
  bool isDefault = false;
};

struct BrushObj : Object {
  BrushObj() : Object(Kind::Brush) {}
  bool null = false;
  COLORREF color = 0;
};

struct PenObj : Object {
  PenObj() : Object(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

enum class DCKind { Memory, Display, Window };

struct DCObj : Object {
  DCObj() : Object(Kind::DC) {}
  DCKind dcKind = DCKind::Memory;
  HWND hwnd = nullptr;
  bool common = false;  // made by GetDC, freed by ReleaseDC
  int bpp = 24;         // device format, taken when the DC is made
  int planes = 1;
  int Depth() const { return bpp * planes; }
  std::shared_ptr<Surface> screen;  // display and window DCs
  uintptr_t bitmap = 0;             // memory DCs: selected bitmap
  uintptr_t brush = 0, pen = 0, palette = 0;
  bool paletteBackground = false;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
};

// The system palette of the 8-bit display model.
enum SlotState : uint8_t { kStatic = 0, kFree = 1, kUsed = 2, kReserved = 3 };

struct Gdi {
  std::recursive_mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
  uintptr_t nextHandle = 0x00100000;

  int displayBpp = 24, displayPlanes = 1, displayWidth = 1024, displayHeight = 768;
  std::shared_ptr<Surface> screen;  // made on first use

  std::array<PALETTEENTRY, 256> sysPal{};
  std::array<uint8_t, 256> slot{};
  uint64_t generation = 1;  // bumped whenever the free slots are given back

  uintptr_t stock[20] = {};
  uintptr_t stockBitmap = 0;  // the 1x1 monochrome bitmap of a new memory DC
};

Gdi& G();     // initialised on first use (environment read then); every entry point calls it
Gdi& Inst();  // the same object, for code that runs during initialisation
using Lock = std::lock_guard<std::recursive_mutex>;

uintptr_t Add(std::unique_ptr<Object> obj);
Object* Find(const void* handle, Kind kind);
template <class T>
T* FindAs(const void* handle, Kind kind) {
  return static_cast<T*>(Find(handle, kind));
}
inline DCObj* FindDC(HDC h) { return FindAs<DCObj>(h, Kind::DC); }
inline BitmapObj* FindBitmap(const void* h) { return FindAs<BitmapObj>(h, Kind::Bitmap); }
inline PaletteObj* FindPalette(const void* h) { return FindAs<PaletteObj>(h, Kind::Palette); }

// The surface a DC draws on (selected bitmap or screen), never null for a live DC.
Surface* DCSurface(DCObj* dc);
PaletteObj* DCPalette(DCObj* dc);

void ResetSystemPalette();  // static colours of the current depth, free slots cleared

// Colour conversions (palette.cpp)
extern const PALETTEENTRY kStatic20[20];  // static colours, system slots 0-9 then 246-255
extern const PALETTEENTRY kVga16[16];     // the 4-bit display's colours in pixel order
int NearestEntry(const PALETTEENTRY* table, int count, int r, int g, int b);
uint32_t ColorToPixel(DCObj* dc, int depth, COLORREF color);
COLORREF PixelToColor(int depth, uint32_t pixel);
uint8_t PaletteSlot(PaletteObj* pal, int index);  // system slot of a logical entry (8-bit model)
inline uint32_t RgbToPixel24(int r, int g, int b) {
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

}  // namespace twgdi
