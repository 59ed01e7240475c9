// Error diffusion over two rows (display conversions and the GIF writer), and the one-row
// grey and monochrome diffusions.
#pragma once

#include <MlwTypes.h>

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
