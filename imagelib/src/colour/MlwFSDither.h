// Error diffusion over two rows (display conversions and the GIF writer), and the one-row
// grey and monochrome diffusions.
#pragma once

#include <MlwTypes.h>

#include <cstddef>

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

// Adds the shares of the errors of n pixels of a run (red, green, blue for each, with at
// least 6 zeros before them and 16 after) into the cells out[-1] .. out[n]. The sums are
// within -304..298; they are held to -512..511 all the same, so that no cell can take a
// run's look-up of the error limit outside its table.
void MlwSpreadErrors(const short* errors, int n, MlwFSDither::Cell* out);

template <class Kind, class Pixel, class Put>
void MlwFSDither::Run(int count, const Kind& kind, const Pixel& pixel, const Put& put) {
  const short* const limit = kMlwDiffusionTables.limitOffset + MlwDiffusionTables::kLimitCentre;
  // The entry of a channel value plus its limited error, the sum of a cell and what the pixel
  // before kept, which comes as the error limit's row moved by it. Value and cell are known
  // ahead, so that only two look-ups wait for the kept error; the compiler is kept from
  // moving the value's part of the address after them.
  auto at = [](const MlwChannelEntry* table, int value, int cell, const short* keptLimit) {
    const char* entry = reinterpret_cast<const char*>(table + MlwDiffusionTables::kChannelOffset + value);
    asm("" : "+r"(entry));
    return reinterpret_cast<const MlwChannelEntry*>(entry + keptLimit[cell]);
  };
  // Copies of the callers' functions, whose captures then stay in registers: the stores of
  // the errors cannot reach them.
  const Pixel pixelOf = pixel;
  const Put putIndex = put;
  constexpr int kChunk = 256, kBefore = 8, kAfter = 16;
  short errors[kBefore + 3 * kChunk + kAfter];
  for (int j = 0; j < kBefore; ++j) errors[j] = 0;
  short* const e = errors + kBefore;
  int k = 0;
  while (k < count) {
    // Up to the end of the row of cells, where the rows exchange.
    int n = count - k < m_width - m_converted ? count - k : m_width - m_converted;
    if (n > kChunk) n = kChunk;
    const Cell* in = m_readPos;
    const short *er = limit + m_redError, *eg = limit + m_greenError, *eb = limit + m_blueError;
    for (int i = 0; i < n; ++i, ++k) {
      unsigned char r0, g0, b0;
      pixelOf(k, r0, g0, b0);
      const MlwChannelEntry& r = *at(Kind::Red(), r0, in[i].red, er);
      const MlwChannelEntry& g = *at(Kind::Green(), g0, in[i].green, eg);
      const MlwChannelEntry& b = *at(Kind::Blue(), b0, in[i].blue, eb);
      MlwChannelError cr, cg, cb;
      putIndex(k, kind.Choose(r, g, b, cr, cg, cb));
      er = cr.keptLimit, eg = cg.keptLimit, eb = cb.keptLimit;
      const int dr = cr.error, dg = cg.error, db = cb.error;
      e[3 * i] = (short)dr, e[3 * i + 1] = (short)dg, e[3 * i + 2] = (short)db;
    }
    for (int j = 0; j < kAfter; ++j) e[3 * n + j] = 0;
    MlwSpreadErrors(e, n, m_writePos);
    m_readPos += n;
    m_writePos += n;
    m_converted += n;
    m_redError = (int)(er - limit);
    m_greenError = (int)(eg - limit);
    m_blueError = (int)(eb - limit);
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
