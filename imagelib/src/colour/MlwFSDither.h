// Error diffusion over two rows (display conversions and the GIF writer), and the one-row
// grey and monochrome diffusions.
#pragma once

#include <MlwTypes.h>

#include "colour/MlwFixedPalettes.h"

class MlwOptimizedPalette;

class MlwFSDither {
 public:
  struct Cell {
    short red, green, blue;
  };

  // width pixels a row; depth 8 or 4 (the palette the step chooses from); the picture's
  // dither type; the optimized palette whose inverse map picks entries, or null.
  MlwFSDither(int width, int depth, int ditherType, const MlwOptimizedPalette* optimized);
  ~MlwFSDither();

  MlwFSDither(const MlwFSDither&) = delete;
  MlwFSDither& operator=(const MlwFSDither&) = delete;

  // 1 when both error rows were allocated.
  int IsValid() const { return m_readRow != nullptr && m_writeRow != nullptr; }

  // Converts one pixel to a palette index and diffuses its error.
  int Step(int red, int green, int blue);

  // Converts the pixels of a row run, one at a time as Step does, with the palette choice of
  // choose inlined: choose(red, green, blue, entry) gives the index and sets the entry's
  // colour. pixel(k) gives the k-th pixel's colour, put(k, index) stores its index.
  template <class Chooser, class Pixel, class Put>
  void Run(int count, const Chooser& choose, const Pixel& pixel, const Put& put);

  int m_redError, m_greenError, m_blueError;
  Cell* m_readRow;  // width + 2 cells, cell -1 at index 0
  Cell* m_writeRow;
  Cell* m_readPos;  // cell k of the read row
  Cell* m_writePos;
  const MlwOptimizedPalette* m_optimized;
  int m_converted;
  int m_width;
  int m_depth;
  int m_ditherType;

 private:
  int Choose(int red, int green, int blue, MlwColor& entry) const;
  // The row of cells is full: the rows exchange, the new write row is cleared and the
  // running errors start at 0.
  void ExchangeRows();
};

// The limit on a diffused error.
inline int MlwLimitError(int e) {
  if (e > 48) return 32;
  if (e >= 17) return 16 + ((e - 16) >> 1);
  if (e < -48) return -32;
  if (e <= -17) return -16 - ((-e - 16) >> 1);
  return e;
}

// VGA 16 entry for a colour.
int MlwVga16Index(int red, int green, int blue);

// The colours of the default table and of the cube (216 entries each).
const MlwColor* MlwDefaultTableColors();
const MlwColor* MlwCubeTableColors();

// MlwLimitError and the channel's limit to 0..255 as tables. A channel error is -255..255,
// so a cell (one share of each of three pixels) stays within -304..298 and a running error
// within -49..55: their sum is well inside -1024..1023, and a limited error added to a
// channel inside -32..287. The masks keep every look-up inside its table whatever happens.
struct MlwErrorLimits {
  short value[2048];
  unsigned char channel[512];
  MlwErrorLimits() {
    for (int e = -1024; e < 1024; ++e) value[e & 2047] = (short)MlwLimitError(e);
    for (int x = 0; x < 256; ++x) {
      level6[x] = (unsigned char)MlwLevel6(x);
      level8[x] = (unsigned char)MlwLevel8(x);
      level4[x] = (unsigned char)MlwLevel4(x);
    }
    for (int v = -128; v < 384; ++v)
      channel[(v + 128) & 511] = (unsigned char)(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  // The levels of MlwLevel6, MlwLevel8 and MlwLevel4 for 0..255.
  unsigned char level6[256], level8[256], level4[256];
  int Limit(int e) const { return value[e & 2047]; }
  // A channel plus a limited error (-32..287) kept within 0..255.
  int Channel(int v) const { return channel[(v + 128) & 511]; }
};
extern const MlwErrorLimits kMlwErrorLimits;

template <class Chooser, class Pixel, class Put>
void MlwFSDither::Run(int count, const Chooser& choose, const Pixel& pixel, const Put& put) {
  const MlwErrorLimits& t = kMlwErrorLimits;
  int k = 0;
  while (k < count) {
    // Up to the end of the row of cells, where the rows exchange.
    const int n = count - k < m_width - m_converted ? count - k : m_width - m_converted;
    const Cell* in = m_readPos;
    Cell* out = m_writePos;
    int er = m_redError, eg = m_greenError, eb = m_blueError;
    // The cells before, at and after the pixel, kept in registers while the run moves on;
    // sums wrap at 16 bits when they are stored, as they do cell by cell.
    int br = out[-1].red, bg = out[-1].green, bb = out[-1].blue;
    int or_ = out[0].red, og = out[0].green, ob = out[0].blue;
    for (int i = 0; i < n; ++i, ++k) {
      unsigned char r0, g0, b0;
      pixel(k, r0, g0, b0);
      const int b = t.Channel(b0 + t.Limit(eb + in[i].blue));
      const int g = t.Channel(g0 + t.Limit(eg + in[i].green));
      const int r = t.Channel(r0 + t.Limit(er + in[i].red));
      MlwColor entry;
      const int index = choose(r, g, b, entry);
      put(k, index);
      const Cell next = out[i + 1];
      int ar = next.red, ag = next.green, ab = next.blue;
      // Shares: s5 to the cell before, s13 to the pixel's own, s1 to the one after.
      auto spread = [](int e, int& before, int& own, int& after) {
        const int s1 = e >> 4;
        const int s5 = (e >> 2) + s1;
        const int s13 = (e >> 1) + s5;
        before += s5;
        own += s13;
        after += s1;
        return e - (s1 + s5 + s13);
      };
      er = spread(r - entry.red, br, or_, ar);
      eg = spread(g - entry.green, bg, og, ag);
      eb = spread(b - entry.blue, bb, ob, ab);
      out[i - 1] = Cell{(short)br, (short)bg, (short)bb};
      br = or_, bg = og, bb = ob;
      or_ = ar, og = ag, ob = ab;
    }
    out[n - 1] = Cell{(short)br, (short)bg, (short)bb};
    out[n] = Cell{(short)or_, (short)og, (short)ob};
    m_readPos += n;
    m_writePos += n;
    m_converted += n;
    m_redError = er;
    m_greenError = eg;
    m_blueError = eb;
    if (m_converted >= m_width) ExchangeRows();
  }
}

// Grey level of a colour.
struct MlwColorToGray {
  static int Gray(int red, int green, int blue) { return (306 * red + 601 * green + 117 * blue + 512) >> 10; }
};

// One row's grey diffusion to the greys of the fixed tables (8-bit displays).
class MlwGrayDither {
 public:
  explicit MlwGrayDither(int ditherType) : m_error(0), m_ditherType(ditherType) {}
  int Dither(int grey);
  int m_error;
  int m_ditherType;
};

// One row's grey diffusion to the four VGA greys (4-bit displays); gives a VGA index.
class MlwGray16Dither {
 public:
  MlwGray16Dither() : m_error(0) {}
  int Dither(int grey);
  int m_error;
};

// One row's diffusion to black and white (1-bit displays); gives 0 or 1.
class MlwMonochromeDither {
 public:
  MlwMonochromeDither() : m_error(0) {}
  int Dither(int red, int green, int blue);
  // Threshold of a grey level for pictures without a palette.
  int DitherGray(int grey);
  int m_error;
};
