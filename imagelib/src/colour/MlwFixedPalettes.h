// The library's fixed colour tables and the shift formulas that find their nearest entries.
#pragma once

#include <MlwTypes.h>

// Which palette a display picture's rows are reduced to.
enum MlwPaletteKind : int {
  MlwPaletteOptimized = 1,  // the picture's own median-cut palette
  MlwPaletteFixed = 2,      // the fixed tables of the dither type
};

// Entries of the two 216-colour tables, the VGA table and black/white.
enum {
  kMlwFixedCount = 216,
  kMlwVga16Count = 16,
  kMlwBlackWhiteCount = 2,
  kMlwDefaultWhite = 207,
  kMlwCubeWhite = 215,
  kMlwVga16White = 15,
  kMlwBlackWhiteWhite = 1,
};

// Level 0..5 of the cube and of the default table's red; x in 0..255.
inline int MlwLevel6(int x) {
  int t = x + 26;
  return (t - (t >> 2) - (t >> 3)) >> 5;
}

// Level 0..7 of the default table's green.
inline int MlwLevel8(int x) {
  int t = x + 18;
  return (t - (t >> 3)) >> 5;
}

// Level 0..3 of the default table's blue.
inline int MlwLevel4(int x) {
  int t = x + 42;
  return (t - (t >> 2)) >> 6;
}

// Grey step 0..15 of the default table (entries 192..207).
inline int MlwGrey16(int v) {
  int t = v + 8;
  return (t - (t >> 4)) >> 4;
}

// Entry of the 6x6x6 cube for a colour.
inline int MlwCubeIndex(int red, int green, int blue) {
  return 36 * MlwLevel6(red) + 6 * MlwLevel6(green) + MlwLevel6(blue);
}

// Entry of the 6-8-4 part of the default table for a colour.
inline int MlwDefaultColorIndex(int red, int green, int blue) {
  return (MlwLevel6(red) << 5) | (MlwLevel8(green) << 2) | MlwLevel4(blue);
}

// Fills 216 entries with the default table (6-8-4 cube, 16 greys, 8 system colours).
void MlwBuildDefaultTable(MlwColor* table);
// Fills 216 entries with the 6x6x6 cube.
void MlwBuildCubeTable(MlwColor* table);
// Fills 216 entries with the cube for dither type 3 and the default table for any other.
void MlwBuildFixedTable(MlwColor* table, int ditherType);

// The 16 VGA colours in the order the 4-bit conversion numbers them.
extern const MlwColor kMlwVga16[kMlwVga16Count];
extern const MlwColor kMlwBlackWhite[kMlwBlackWhiteCount];

// Entry of the default table (or of the cube, dither type 3) nearest to a colour, as the
// picture object answers GetClosestColor: greys use the grey ramp, no system-colour cases.
int MlwClosestFixedIndex(int ditherType, int red, int green, int blue);
