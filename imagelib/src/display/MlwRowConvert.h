// Conversion of one scratch row of picture pixels, in place, into a display picture's row
// format: palette indexes for 8-bit displays, VGA nibbles for 4-bit, bits for 1-bit and
// blue, green, red for displays of more than 8 bits.
//
// The row holds count pixels in the pixel store's format (1, 2, 4 bits packed from the most
// significant bit, one byte for 8 bits, blue, green, red for 24 bits); only columns
// first <= j < end are picture pixels, the others become background.
#pragma once

#include <MlwTypes.h>

#include "colour/MlwFixedPalettes.h"

class MlwFSDither;
class MlwOptimizedPalette;

struct MlwRowContext {
  unsigned char* row;       // the scratch row, rewritten in place
  int depth;                // bits per pixel of the picture store
  const MlwColor* palette;  // the picture's palette, or null
  int paletteCount;         // its entries; 0 = no palette
  int complete;             // the display picture finished construction
  int rowBits;              // row bit count of the display picture
  int background;           // palette index of white in the display palette
  int ditherType;
  MlwPaletteKind paletteKind;
  MlwOptimizedPalette* optimized;  // the picture object's optimized palette, or null
  MlwFSDither** state;             // the picture object's error-diffusion state slot
};

void MlwDitherRowTo8(MlwRowContext& c, int count, int first, int end);
void MlwDitherRowTo4(MlwRowContext& c, int count, int first, int end);
void MlwDitherRowTo1(MlwRowContext& c, int count, int first, int end);
void MlwExpandRowTo24(MlwRowContext& c, int count, int first, int end);
// A whole store row of count pixels (1, 2, 4, 8 or 24 bits) converted into c.row as
// MlwExpandRowTo24 converts it in place over columns 0 .. count - 1, but read from the store
// row itself, without a copy first. c.row must hold 3 * count + 1 bytes.
void MlwExpandStoreRowTo24(MlwRowContext& c, const unsigned char* store, int count);

// The row of a window row whose source is not loaded: white in the display's format.
void MlwFillBackgroundRow(unsigned char* row, int rowBits, int background, int complete, int count);
