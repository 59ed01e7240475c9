// Conversion of store rows to display rows for 8-, 4-, 1-bit and true-colour displays.
#include "display/MlwRowConvert.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "colour/MlwFSDither.h"
#include "colour/MlwFixedPalettes.h"
#include "colour/MlwOptimizedPalette.h"

namespace {

bool KnownDepth(int d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 24; }

inline int SubPixel(const unsigned char* row, int depth, int j) {
  const long long bit = (long long)j * depth;
  return (row[bit >> 3] >> (8 - depth - (int)(bit & 7))) & ((1 << depth) - 1);
}

// Grey level of a pixel value of a picture without a palette.
inline int GreyOf(int depth, int v) {
  switch (depth) {
    case 1: return v ? 255 : 0;
    case 2: return 85 * v;
    case 4: return 17 * v;
    default: return v;
  }
}

// Columns first..end clipped to the row.
inline void ClipSpan(int count, int& first, int& end) {
  if (first < 0) first = 0;
  if (first > count) first = count;
  if (end > count) end = count;
  if (end < first) end = first;
}

struct Palette {
  const MlwColor* colors;
  int count;
  bool Present() const { return colors && count > 0; }
  // A pixel value the palette does not cover shows black instead of reading past it.
  MlwColor operator[](int v) const {
    if (v >= 0 && v < count) return colors[v];
    return MlwColor{0, 0, 0};
  }
};

void MakeState(MlwRowContext& c, int first, int end) {
  if (*c.state || first >= end) return;
  MlwFSDither* s = new (std::nothrow) MlwFSDither(end - first, c.rowBits, c.ditherType, c.optimized);
  if (s && !s->IsValid()) {
    delete s;
    s = nullptr;
  }
  *c.state = s;
}

// The error-diffusion step, or the nearest entry alone when no state could be made.
int Step(MlwRowContext& c, int r, int g, int b) {
  if (*c.state) return (*c.state)->Step(r, g, b);
  if (c.optimized && c.optimized->HasKeyMap()) return c.optimized->EntryForColor(r, g, b);
  if (c.rowBits == 4) return MlwVga16Index(r, g, b);
  return MlwClosestFixedIndex(c.ditherType, r, g, b);
}

int Step(MlwRowContext& c, const MlwColor& col) { return Step(c, col.red, col.green, col.blue); }

// A row run through the diffusion state, with the palette kind the state chooses from
// picked once for the run (the choices are those of MlwFSDither::Step, exactly).
template <class Pixel, class Put>
void DiffuseRun(MlwFSDither& s, int count, const Pixel& pixel, const Put& put) {
  if (s.m_optimized && s.m_optimized->HasKeyMap()) {
    const MlwOptimizedPalette* o = s.m_optimized;
    s.Run(count, MlwOptimizedKind(o->m_map, o->m_palette, o->m_count), pixel, put);
  } else if (s.m_depth == 4) {
    s.Run(count, MlwVga16Kind{}, pixel, put);
  } else if (s.m_ditherType == MlwDitherCube) {
    s.Run(count, MlwCubeKind{}, pixel, put);
  } else {
    s.Run(count, MlwDefaultTableKind{}, pixel, put);
  }
}

// Palette indexes of a picture run through the diffusion: each index byte is replaced in
// place by the display entry chosen for its colour.
void DiffusePaletteRun(MlwFSDither& s, unsigned char* run, int count, const Palette& pal) {
  DiffuseRun(
      s, count,
      [=](int k, unsigned char& r, unsigned char& g, unsigned char& b) {
        const MlwColor col = pal[run[k]];
        r = col.red, g = col.green, b = col.blue;
      },
      [=](int k, int index) { run[k] = (unsigned char)index; });
}

inline void PutNibble(unsigned char* row, int j, int n) {
  unsigned char& byte = row[j >> 1];
  if (j & 1)
    byte = (unsigned char)((byte & 0xF0) | (n & 0x0F));
  else
    byte = (unsigned char)((byte & 0x0F) | ((n & 0x0F) << 4));
}

// Index bytes row[first..end) packed two to a byte from the left, in place: byte j / 2 is
// written after the index bytes it covers were read.
void PackNibbles(unsigned char* row, int first, int end) {
  int j = first;
  if (j < end && (j & 1)) {
    PutNibble(row, j, row[j]);
    j++;
  }
  for (; j + 1 < end; j += 2) row[j >> 1] = (unsigned char)((row[j] << 4) | row[j + 1]);
  if (j < end) PutNibble(row, j, row[j]);
}

inline void PutBit(unsigned char* row, int j, int bit) {
  unsigned char& byte = row[j >> 3];
  const unsigned char m = (unsigned char)(0x80 >> (j & 7));
  byte = bit ? (unsigned char)(byte | m) : (unsigned char)(byte & ~m);
}

}  // namespace

void MlwDitherRowTo8(MlwRowContext& c, int count, int first, int end) {
  if (count <= 0) return;
  ClipSpan(count, first, end);
  MakeState(c, first, end);
  const Palette pal{c.palette, c.paletteCount};
  const int d = c.depth;
  unsigned char* row = c.row;
  if (!KnownDepth(d)) return;
  if (d == 8 && !c.complete && !pal.Present()) return;  // grey bytes stand as they are, margins included

  // The optimized palette behind the state, which the rows already rendered used.
  const MlwOptimizedPalette* opt = *c.state ? (*c.state)->m_optimized : c.optimized;

  // Palette kind 1 without a diffusion step: the entry of a pixel value.
  auto byValue = [&](int v) -> int {
    if (c.optimized) {
      return opt ? opt->EntryForValue(v) : v;
    }
    if (d == 8 && !pal.Present()) return v >> 1;
    return v;
  };

  if (d < 8) {
    MlwGrayDither grey(c.ditherType);
    for (int j = end - 1; j >= first; j--) {
      const int v = SubPixel(row, d, j);
      int index;
      if (!c.complete)
        index = pal.Present() ? MlwColorToGray::Gray(pal[v].red, pal[v].green, pal[v].blue) : GreyOf(d, v);
      else if (c.paletteKind == MlwPaletteOptimized)
        index = (c.optimized && c.optimized->m_reduced) ? Step(c, pal[v]) : byValue(v);
      else if (pal.Present())
        index = Step(c, pal[v]);
      else
        index = grey.Dither(GreyOf(d, v));
      row[j] = (unsigned char)index;
    }
  } else if (d == 8 && c.complete && *c.state && pal.Present() &&
             (c.paletteKind != MlwPaletteOptimized || (c.optimized && c.optimized->m_reduced))) {
    // Palette colours through the diffusion, in place.
    DiffusePaletteRun(**c.state, row + first, end - first, pal);
  } else if (d == 8) {
    MlwGrayDither grey(c.ditherType);
    for (int j = first; j < end; j++) {
      const int v = row[j];
      int index;
      if (!c.complete)
        index = MlwColorToGray::Gray(pal[v].red, pal[v].green, pal[v].blue);
      else if (c.paletteKind == MlwPaletteOptimized)
        index = (c.optimized && c.optimized->m_reduced) ? Step(c, pal[v]) : byValue(v);
      else if (pal.Present())
        index = Step(c, pal[v]);
      else
        index = grey.Dither(v);
      row[j] = (unsigned char)index;
    }
  } else if (c.complete && *c.state) {
    // Index j lands at or before the bytes of pixel j, which are read first.
    unsigned char* run = row + first;
    const unsigned char* pixels = row + 3 * first;
    DiffuseRun(
        **c.state, end - first,
        [=](int k, unsigned char& r, unsigned char& g, unsigned char& b) {
          const unsigned char* p = pixels + 3 * k;
          b = p[0], g = p[1], r = p[2];
        },
        [=](int k, int index) { run[k] = (unsigned char)index; });
  } else {
    for (int j = first; j < end; j++) {
      const unsigned char* p = row + 3 * j;
      const int b = p[0], g = p[1], r = p[2];
      row[j] = (unsigned char)(c.complete ? Step(c, r, g, b) : MlwColorToGray::Gray(r, g, b));
    }
  }
  // Margins last: painted first they would cover source pixels not yet read.
  std::memset(row, c.background, first);
  std::memset(row + end, c.background, count - end);
}

void MlwDitherRowTo4(MlwRowContext& c, int count, int first, int end) {
  if (count <= 0) return;
  ClipSpan(count, first, end);
  MakeState(c, first, end);
  const Palette pal{c.palette, c.paletteCount};
  const int d = c.depth;
  unsigned char* row = c.row;
  if (!KnownDepth(d)) return;

  auto nibble = [&](int v) -> int {
    // v: the pixel value of a picture of 8 bits or fewer
    if (pal.Present()) {
      const MlwColor col = pal[v];
      return c.complete ? Step(c, col) : MlwColorToGray::Gray(col.red, col.green, col.blue) >> 4;
    }
    return -1;
  };

  if (d == 8 && c.complete && *c.state && pal.Present()) {
    // Palette colours through the diffusion, an index byte each in place, then packed.
    DiffusePaletteRun(**c.state, row + first, end - first, pal);
    PackNibbles(row, first, end);
  } else if (d <= 8) {
    MlwGray16Dither grey;
    auto convert = [&](int j, int v) {
      int n = nibble(v);
      if (n < 0) {
        if (d == 1)
          n = v ? 15 : 0;
        else if (c.complete)
          n = grey.Dither(GreyOf(d, v));
        else
          n = d == 2 ? 5 * v : (d == 4 ? v : v >> 4);
      }
      PutNibble(row, j, n);
    };
    if (d < 8) {
      for (int j = end - 1; j >= first; j--) convert(j, SubPixel(row, d, j));
    } else {
      for (int j = first; j < end; j++) convert(j, row[j]);
    }
  } else if (c.complete && *c.state) {
    // The indexes a byte each, in place as for 8-bit rows, then packed.
    const unsigned char* pixels = row + 3 * first;
    unsigned char* run = row + first;
    DiffuseRun(
        **c.state, end - first,
        [=](int k, unsigned char& r, unsigned char& g, unsigned char& b) {
          const unsigned char* p = pixels + 3 * k;
          b = p[0], g = p[1], r = p[2];
        },
        [=](int k, int index) { run[k] = (unsigned char)index; });
    PackNibbles(row, first, end);
  } else {
    for (int j = first; j < end; j++) {
      const unsigned char* p = row + 3 * j;
      const int b = p[0], g = p[1], r = p[2];
      PutNibble(row, j, c.complete ? Step(c, r, g, b) : MlwColorToGray::Gray(r, g, b) >> 4);
    }
  }
  for (int j = 0; j < first; j++) PutNibble(row, j, c.background);
  for (int j = end; j < count; j++) PutNibble(row, j, c.background);
  if (count & 1) row[count >> 1] &= 0xF0;
}

void MlwDitherRowTo1(MlwRowContext& c, int count, int first, int end) {
  if (count <= 0) return;
  ClipSpan(count, first, end);
  const Palette pal{c.palette, c.paletteCount};
  const int d = c.depth;
  unsigned char* row = c.row;
  if (!KnownDepth(d)) return;

  MlwMonochromeDither mono;
  for (int j = first; j < end; j++) {
    int bit;
    if (d == 24) {
      const unsigned char* p = row + 3 * j;
      bit = mono.Dither(p[2], p[1], p[0]);
    } else {
      const int v = d == 8 ? row[j] : SubPixel(row, d, j);
      if (pal.Present()) {
        const MlwColor col = pal[v];
        bit = mono.Dither(col.red, col.green, col.blue);
      } else if (d == 1) {
        bit = v;
      } else {
        bit = mono.DitherGray(GreyOf(d, v));
      }
    }
    PutBit(row, j, bit);
  }
  for (int j = 0; j < first; j++) PutBit(row, j, 1);
  for (int j = end; j < count; j++) PutBit(row, j, 1);
  if (count & 7) row[count >> 3] &= (unsigned char)(0xFF00 >> (count & 7));
}

void MlwExpandRowTo24(MlwRowContext& c, int count, int first, int end) {
  if (count <= 0) return;
  ClipSpan(count, first, end);
  const Palette pal{c.palette, c.paletteCount};
  const int d = c.depth;
  unsigned char* row = c.row;
  if (!KnownDepth(d)) return;
  if (d != 24) {
    // Each pixel value's blue, green, red, looked up once a row; right to left, since the
    // output is wider than the input.
    unsigned char bgr[256][3];
    const int values = 1 << d;
    for (int v = 0; v < values; v++) {
      if (pal.Present()) {
        const MlwColor col = pal[v];
        bgr[v][0] = col.blue, bgr[v][1] = col.green, bgr[v][2] = col.red;
      } else {
        bgr[v][0] = bgr[v][1] = bgr[v][2] = (unsigned char)GreyOf(d, v);
      }
    }
    if (d == 8) {
      for (int j = end - 1; j >= first; j--) std::memcpy(row + 3 * j, bgr[row[j]], 3);
    } else {
      for (int j = end - 1; j >= first; j--) std::memcpy(row + 3 * j, bgr[SubPixel(row, d, j)], 3);
    }
  }
  std::memset(row, 255, 3 * (size_t)first);
  std::memset(row + 3 * (size_t)end, 255, 3 * (size_t)(count - end));
}

namespace {

// Blue, green, red of a colour in the low three bytes, in memory order when stored.
inline uint32_t PackedBgr(const MlwColor& c) {
  return uint32_t(c.blue) | (uint32_t(c.green) << 8) | (uint32_t(c.red) << 16);
}

// Four bytes at p: the pixel's three and one that the next pixel (or the row's spare byte)
// takes.
inline void Put4(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void MlwExpandStoreRowTo24(MlwRowContext& c, const unsigned char* store, int count) {
  if (count <= 0) return;
  const int d = c.depth;
  unsigned char* out = c.row;
  if (!KnownDepth(d)) return;
  if (d == 24) {
    std::memcpy(out, store, 3 * (size_t)count);
    return;
  }
  // The colours of the pixel values, as MlwExpandRowTo24 takes them.
  const Palette pal{c.palette, c.paletteCount};
  uint32_t bgr[256];
  const int values = 1 << d;
  for (int v = 0; v < values; v++) {
    if (pal.Present()) {
      bgr[v] = PackedBgr(pal[v]);
    } else {
      const unsigned char g = (unsigned char)GreyOf(d, v);
      bgr[v] = PackedBgr(MlwColor{g, g, g});
    }
  }
  int j = 0;
  if (d == 8) {
    for (; j < count; j++) Put4(out + 3 * j, bgr[store[j]]);
  } else if (d == 1) {
    // Four pixels a nibble: twelve bytes from a table of sixteen.
    unsigned char quad[16][12];
    for (int n = 0; n < 16; n++)
      for (int k = 0; k < 4; k++) {
        const uint32_t v = bgr[(n >> (3 - k)) & 1];
        quad[n][3 * k] = (unsigned char)v, quad[n][3 * k + 1] = (unsigned char)(v >> 8),
                    quad[n][3 * k + 2] = (unsigned char)(v >> 16);
      }
    for (; j + 8 <= count; j += 8) {
      const unsigned char byte = store[j >> 3];
      std::memcpy(out + 3 * j, quad[byte >> 4], 12);
      std::memcpy(out + 3 * j + 12, quad[byte & 15], 12);
    }
    for (; j < count; j++) Put4(out + 3 * j, bgr[SubPixel(store, 1, j)]);
  } else {
    for (; j < count; j++) Put4(out + 3 * j, bgr[SubPixel(store, d, j)]);
  }
}

void MlwFillBackgroundRow(unsigned char* row, int rowBits, int background, int complete, int count) {
  if (count <= 0) return;
  if (rowBits > 8)
    std::memset(row, 255, 3 * (size_t)count);
  else if (rowBits == 8)
    std::memset(row, complete ? background : 255, count);
  else if (rowBits == 4)
    std::memset(row, complete ? (background & 15) * 17 : 255, (count + 1) / 2);
  else
    std::memset(row, 255, (count + 7) / 8);
}
