// The fixed colour tables and their nearest-entry lookups.
#include "colour/MlwFixedPalettes.h"

// Builds the two 216-entry tables and answers nearest-entry queries by arithmetic, without
// searching them. The builders place each colour at the index the header's formulas compute, so
// layout and formulas must change together.
static MlwColor MakeColor(int red, int green, int blue) {
  MlwColor c;
  c.red = (unsigned char)red;
  c.green = (unsigned char)green;
  c.blue = (unsigned char)blue;
  return c;
}

void MlwBuildDefaultTable(MlwColor* table) {
  for (int i = 0; i < 192; i++) {
    int k = (i >> 2) & 7;
    // Green's eight levels run from 0 to 36 * 7 + 3 = 255. Entry 117 has levels 3, 5 and 1, which
    // gives (153, 182, 85).
    table[i] = MakeColor((i >> 5) * 51, 36 * k + (k >> 1), (i & 3) * 85);
  }
  for (int i = 192; i < 208; i++) {
    int v = 17 * (i - 192);
    table[i] = MakeColor(v, v, v);
  }
  // The bit pattern below would make this entry a second black, so it holds grey 192 instead.
  table[208] = MakeColor(192, 192, 192);
  for (int i = 209; i < 216; i++) {
    int b = i - 208;
    table[i] = MakeColor(128 * ((b >> 2) & 1), 128 * ((b >> 1) & 1), 128 * (b & 1));
  }
}

void MlwBuildCubeTable(MlwColor* table) {
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++) table[36 * r + 6 * g + b] = MakeColor(51 * r, 51 * g, 51 * b);
}

void MlwBuildFixedTable(MlwColor* table, int ditherType) {
  if (ditherType == MlwDitherCube)
    MlwBuildCubeTable(table);
  else
    MlwBuildDefaultTable(table);
}

const MlwColor kMlwVga16[kMlwVga16Count] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {128, 128, 128}, {192, 192, 192}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

const MlwColor kMlwBlackWhite[kMlwBlackWhiteCount] = {{0, 0, 0}, {255, 255, 255}};

int MlwClosestFixedIndex(int ditherType, int red, int green, int blue) {
  // Keeps the low byte only, so 256 counts as 0 rather than as 255.
  red &= 0xFF;
  green &= 0xFF;
  blue &= 0xFF;
  if (ditherType == MlwDitherCube) return MlwCubeIndex(red, green, blue);
  if (red == green && green == blue) return 192 + MlwGrey16(red);
  return MlwDefaultColorIndex(red, green, blue);
}
