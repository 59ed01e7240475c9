// Error diffusion over two rows (display conversions and the GIF writer), and the one-row
// grey and monochrome diffusions.
#pragma once

#include <MlwTypes.h>

#include "colour/MlwDiffusionTables.h"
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

  // Converts the pixels of a row run as Step converts them one at a time, with the palette
  // kind's choice (MlwDiffusionTables.h) inlined. pixel(k, r, g, b) gives the k-th pixel's
  // colour, put(k, index) stores its index.
  template <class Kind, class Pixel, class Put>
  void Run(int count, const Kind& kind, const Pixel& pixel, const Put& put);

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

template <class Kind, class Pixel, class Put>
void MlwFSDither::Run(int count, const Kind& kind, const Pixel& pixel, const Put& put) {
  const short* limit = kMlwDiffusionTables.limitOffset;
  // The entry of a channel value plus its limited error.
  auto at = [limit](const MlwChannelEntry* table, int value, int error) {
    const char* entry = reinterpret_cast<const char*>(table + MlwDiffusionTables::kChannelOffset + value);
    return reinterpret_cast<const MlwChannelEntry*>(entry +
                                                    limit[error & (MlwDiffusionTables::kLimitEntries - 1)]);
  };
  int k = 0;
  while (k < count) {
    // Up to the end of the row of cells, where the rows exchange.
    const int n = count - k < m_width - m_converted ? count - k : m_width - m_converted;
    const Cell* in = m_readPos;
    Cell* out = m_writePos;
    int er = m_redError, eg = m_greenError, eb = m_blueError;
    // The cells before and at the pixel, kept in registers while the run moves on; sums wrap
    // at 16 bits when they are stored, as they do cell by cell. The cell after the pixel is
    // still 0: the write row is cleared when the rows exchange and no pixel reached it yet.
    int br = out[-1].red, bg = out[-1].green, bb = out[-1].blue;
    int or_ = out[0].red, og = out[0].green, ob = out[0].blue;
    for (int i = 0; i < n; ++i, ++k) {
      unsigned char r0, g0, b0;
      pixel(k, r0, g0, b0);
      const MlwChannelEntry& r = *at(Kind::Red(), r0, er + in[i].red);
      const MlwChannelEntry& g = *at(Kind::Green(), g0, eg + in[i].green);
      const MlwChannelEntry& b = *at(Kind::Blue(), b0, eb + in[i].blue);
      if constexpr (Kind::kByError) {
        int dr, dg, db;
        put(k, kind.Choose(r, g, b, dr, dg, db));
        // The shares as MlwSharesOf gives them; what is kept first, for the next pixel.
        auto spread = [](int e, int& kept, int& before, int& own, int& after) {
          const int s1 = e >> 4, s4 = e >> 2, s2 = e >> 1;
          kept = e - (3 * s1 + 2 * s4 + s2);
          before += s4 + s1;
          own += s2 + s4 + s1;
          after = s1;
        };
        int ar, ag, ab;
        spread(dr, er, br, or_, ar);
        spread(dg, eg, bg, og, ag);
        spread(db, eb, bb, ob, ab);
        out[i - 1] = Cell{(short)br, (short)bg, (short)bb};
        br = or_, bg = og, bb = ob;
        or_ = ar, og = ag, ob = ab;
      } else {
        const MlwErrorShares *sr, *sg, *sb;
        put(k, kind.Choose(r, g, b, sr, sg, sb));
        er = sr->kept, eg = sg->kept, eb = sb->kept;
        out[i - 1] = Cell{(short)(br + sr->s5), (short)(bg + sg->s5), (short)(bb + sb->s5)};
        br = or_ + sr->s13, bg = og + sg->s13, bb = ob + sb->s13;
        or_ = sr->s1, og = sg->s1, ob = sb->s1;
      }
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
