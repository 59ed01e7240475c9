// Floyd-Steinberg error diffusion onto the fixed and optimized palettes.
#include "colour/MlwFSDither.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwOptimizedPalette.h"

namespace {

// Turns pixels into palette indices one at a time and passes each pixel's colour error on to its
// neighbours. Step adds the limited pending error to the colour, lets Choose pick an entry, then
// has Spread share the difference into the write row and return what the next pixel takes. Once a
// full width is converted, ExchangeRows makes the written cells the next row's input, so pixels
// must arrive in row order and IsValid must hold before the first Step. MlwSpreadErrors adds the
// same shares for a whole run, while the one-row diffusions carry a single running error.
inline int Clamp255(int v) { return std::min(std::max(v, 0), 255); }

struct FixedTables {
  MlwColor defaultTable[kMlwFixedCount];
  MlwColor cubeTable[kMlwFixedCount];
  FixedTables() {
    MlwBuildDefaultTable(defaultTable);
    MlwBuildCubeTable(cubeTable);
  }
};
const FixedTables kTables;

inline const MlwColor& TableEntry(bool cube, int index) {
  return cube ? kTables.cubeTable[index] : kTables.defaultTable[index];
}

}  // namespace

const MlwColor* MlwDefaultTableColors() { return kTables.defaultTable; }
const MlwColor* MlwCubeTableColors() { return kTables.cubeTable; }

MlwFSDither::MlwFSDither(int width, int depth, int ditherType, const MlwOptimizedPalette* optimized)
    : m_redError(0),
      m_greenError(0),
      m_blueError(0),
      m_readRow(nullptr),
      m_writeRow(nullptr),
      m_readPos(nullptr),
      m_writePos(nullptr),
      m_optimized(optimized),
      m_converted(0),
      m_width(width < 1 ? 1 : width),
      m_depth(depth),
      m_ditherType(ditherType) {
  // The trailing parentheses zero the cells, so the first row starts without error. The two extra
  // cells take the shares that fall outside the row, which spares Spread any edge test.
  m_readRow = new (std::nothrow) Cell[m_width + 2]();
  m_writeRow = new (std::nothrow) Cell[m_width + 2]();
  m_readPos = m_readRow ? m_readRow + 1 : nullptr;
  m_writePos = m_writeRow ? m_writeRow + 1 : nullptr;
}

MlwFSDither::~MlwFSDither() {
  delete[] m_readRow;
  delete[] m_writeRow;
}

int MlwVga16Index(int r, int g, int b) {
  auto band = [](int v) { return v < 64 ? 0 : (v >= 192 ? 2 : 1); };
  const int R = band(r), G = band(g), B = band(b);
  if (R == 0) {
    if (G == 0) return B == 0 ? 0 : (B == 1 ? 4 : 12);
    if (G == 1) {
      if (B == 0) return 2;
      if (B == 1) return 6;
      return g >= 128 ? 14 : 12;
    }
    return b >= 128 ? 14 : 10;
  }
  if (R == 2) {
    // Green and blue are tested with > 160 here but with >= 160 further down, so 160 and 161 can
    // give different entries. (200, 170, 170) gives 8, while (230, 170, 170) gives 15 because red
    // has reached 224.
    if (g >= 128 && b >= 128) return (r < 224 && g > 160 && g < 224 && b > 160 && b < 224) ? 8 : 15;
    if (g >= 128) return 11;
    if (b >= 128) return 13;
    return 9;
  }
  // red in the middle band
  if (G == 0) {
    if (B == 0) return 1;
    if (B == 1) return 5;
    return r >= 128 ? 13 : 12;
  }
  if (G == 1) {
    if (B == 0) return 3;
    if (B == 1) return (r >= 160 && g >= 160 && b >= 160) ? 8 : 7;
    if (r >= 128) return (r >= 160 && g >= 160 && b < 224) ? 8 : 15;
    return 14;
  }
  if (b >= 128) {
    if (r >= 128) return (r >= 160 && b >= 160 && b < 224 && g < 224) ? 8 : 15;
    return 14;
  }
  return r >= 128 ? 11 : 10;
}

// The order of the tests is the precedence: a key map overrides the depth, and depth 4 overrides
// the dither type.
int MlwFSDither::Choose(int red, int green, int blue, MlwColor& entry) const {
  if (m_optimized && m_optimized->HasKeyMap()) {
    int index = m_optimized->EntryForColor(red, green, blue);
    if (index < m_optimized->m_count) {
      entry = m_optimized->m_palette[index];
    } else {
      entry = MlwColor{(unsigned char)red, (unsigned char)green, (unsigned char)blue};
    }
    return index;
  }
  if (m_depth == 4) {
    int index = MlwVga16Index(red, green, blue);
    entry = kMlwVga16[index];
    return index;
  }
  if (m_ditherType == MlwDitherCube) {
    int index = MlwCubeIndex(red, green, blue);
    entry = TableEntry(true, index);
    return index;
  }
  if (red == green && green == blue) {
    // The grey ramp would turn 128 into 136 and leave an error of -8; entry 215 holds 128 itself,
    // so flat areas of it stay free of dither noise.
    if (red == 128) {
      entry = MlwColor{128, 128, 128};
      return 215;
    }
    if (red == 192) {
      entry = MlwColor{192, 192, 192};
      return 208;
    }
    int index = 192 + MlwGrey16(red);
    entry = TableEntry(false, index);
    return index;
  }
  // Greys have already returned, so black cannot get here; its sum would be 208, the entry of grey
  // 192. (128, 0, 128) gives 208 + 4 + 1 = 213.
  if ((red == 0 || red == 128) && (green == 0 || green == 128) && (blue == 0 || blue == 128)) {
    entry = MlwColor{(unsigned char)red, (unsigned char)green, (unsigned char)blue};
    return 208 + (red ? 4 : 0) + (green ? 2 : 0) + (blue ? 1 : 0);
  }
  int index = MlwDefaultColorIndex(red, green, blue);
  entry = TableEntry(false, index);
  return index;
}

namespace {

// Spreads one channel's error: s5 to the pixel converted before, s13 to the pixel's own
// cell, s1 to the one after; gives what stays for the next pixel of the row.
inline int Spread(int e, short& before, short& own, short& after) {
  const int s1 = e >> 4;
  const int s5 = (e >> 2) + s1;
  const int s13 = (e >> 1) + s5;
  before = (short)(before + s5);
  own = (short)(own + s13);
  after = (short)(after + s1);
  // Returning the remainder keeps the total exact whatever the shifts round away. For e = 100 the
  // shares are 6, 31 and 81, which is 118 in all, so -18 stays for the next pixel.
  return e - (s1 + s5 + s13);
}

}  // namespace

void MlwSpreadErrors(const short* errors, int n, MlwFSDither::Cell* out) {
  // Channel p of the cells from out[-1] on gets s13 of error p - 3 (its own pixel's), s5 of
  // error p (the pixel after) and s1 of error p - 6 (the pixel before); the zeros around the
  // errors stand for pixels outside the run. Sums wrap at 16 bits, as cell by cell.
  typedef short Lanes __attribute__((vector_size(16)));
  constexpr int kLanes = 8;
  // Moving the base back by one pixel lines the errors up with out[-1]. At p = 3, the red of
  // out[0], own is errors[0], after is errors[3] and before is errors[-3].
  const short* e = errors - 3;
  unsigned char* cells = reinterpret_cast<unsigned char*>(out - 1);
  const int channels = 3 * (n + 2);
  auto load = [](const void* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  int p = 0;
  for (; p + kLanes <= channels; p += kLanes) {
    const Lanes own = load(e + p), after = load(e + p + 3), before = load(e + p - 3);
    // These are the shares of Spread written as separate shifts, with the same rounding down of
    // negative errors. A change to the shares in one place must be made in the other, or runs and
    // single steps will differ.
    const Lanes s5 = (after >> 2) + (after >> 4);
    const Lanes s13 = (own >> 1) + (own >> 2) + (own >> 4);
    Lanes c = load(cells + 2 * p);
    c += s13 + s5 + (before >> 4);
    const Lanes low = {-512, -512, -512, -512, -512, -512, -512, -512};
    const Lanes high = {511, 511, 511, 511, 511, 511, 511, 511};
    c = c < low ? low : (c > high ? high : c);
    std::memcpy(cells + 2 * p, &c, sizeof c);
  }
  // Finishes the channels that do not fill a vector: n = 5 gives 21 channels, of which 16 are done
  // above and 5 here. The cast to short wraps the sum as the lanes do.
  for (; p < channels; ++p) {
    const int own = e[p], after = e[p + 3], before = e[p - 3];
    short c;
    std::memcpy(&c, cells + 2 * p, sizeof c);
    const int sum =
        (short)(c + (own >> 1) + (own >> 2) + (own >> 4) + (after >> 2) + (after >> 4) + (before >> 4));
    c = (short)std::min(std::max(sum, -512), 511);
    std::memcpy(cells + 2 * p, &c, sizeof c);
  }
}

int MlwFSDither::Step(int red, int green, int blue) {
  const Cell* in = m_readPos;
  // A running error of 20 and a cell of 40 make 60, which is limited to 32; blue 240 then becomes
  // 272 and is clamped to 255. The error is later measured from the clamped value, so the excess
  // is dropped.
  const int b = Clamp255(blue + MlwLimitError(m_blueError + in->blue));
  const int g = Clamp255(green + MlwLimitError(m_greenError + in->green));
  const int r = Clamp255(red + MlwLimitError(m_redError + in->red));

  MlwColor entry;
  const int index = Choose(r, g, b, entry);

  Cell* out = m_writePos;
  m_redError = Spread(r - entry.red, out[-1].red, out[0].red, out[1].red);
  m_greenError = Spread(g - entry.green, out[-1].green, out[0].green, out[1].green);
  m_blueError = Spread(b - entry.blue, out[-1].blue, out[0].blue, out[1].blue);

  m_readPos++;
  m_writePos++;
  if (++m_converted >= m_width) ExchangeRows();
  return index;
}

void MlwFSDither::ExchangeRows() {
  Cell* t = m_readRow;
  m_readRow = m_writeRow;
  m_writeRow = t;
  // Spread adds to the cells, so the errors already used up in this row must be cleared before it
  // collects new ones.
  std::memset(m_writeRow, 0, sizeof(Cell) * (m_width + 2));
  m_readPos = m_readRow + 1;
  m_writePos = m_writeRow + 1;
  m_converted = 0;
  // What was kept belongs to a right-hand neighbour, and the last pixel of a row has none.
  m_redError = m_greenError = m_blueError = 0;
}

int MlwGrayDither::Dither(int grey) {
  const int x = Clamp255(grey + m_error);
  if (m_ditherType == MlwDitherCube) {
    const int l = MlwLevel6(x);
    m_error = x - 51 * l;
    // A grey of the cube has the same level in all three channels, so its index is 36l + 6l + l =
    // 43l. Grey 100 without error gives level 2, index 86 and an error of -2.
    return 43 * l;
  }
  const int l = MlwGrey16(x);
  m_error = x - 17 * l;
  return 192 + l;
}

// The thresholds lie about midway between the greys 0, 128, 192 and 255. A steady grey of 100
// starts with 7, 7, 0 as the error goes from -28 to -56 to 44.
int MlwGray16Dither::Dither(int grey) {
  const int x = Clamp255(grey + m_error);
  if (x >= 224) {
    m_error = x - 255;
    return 15;
  }
  if (x >= 160) {
    m_error = x - 192;
    return 8;
  }
  if (x >= 64) {
    m_error = x - 128;
    return 7;
  }
  m_error = x;
  return 0;
}

int MlwMonochromeDither::Dither(int red, int green, int blue) {
  int v = 2 * red + 4 * green + blue + m_error;
  // The weights add up to 7, so white is 7 * 255 = 1785 and m_error is kept on that scale.
  // DitherGray keeps the same field on a 0..255 scale, so calls to the two must not be mixed
  // within a row.
  v = v < 0 ? 0 : (v > 1785 ? 1785 : v);
  if (v > 891) {
    m_error = v - 1785;
    return 1;
  }
  m_error = v;
  return 0;
}

int MlwMonochromeDither::DitherGray(int grey) {
  const int x = Clamp255(grey + m_error);
  if (x >= 128) {
    m_error = x - 255;
    return 1;
  }
  m_error = x;
  return 0;
}
