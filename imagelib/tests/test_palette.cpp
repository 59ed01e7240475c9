// Fixed colour tables, the nearest-entry formulas and the median-cut optimized palette.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwMultiplePalette.h"
#include "colour/MlwOptimizedPalette.h"

namespace {

bool Same(const MlwColor& c, int r, int g, int b) { return c.red == r && c.green == g && c.blue == b; }

std::string Str(const MlwColor& c) {
  return "(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ")";
}

TEST(imagelib_palette, DefaultTableEntries) {
  MlwColor t[kMlwFixedCount];
  MlwBuildDefaultTable(t);
  const int greens[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 8; g++)
      for (int b = 0; b < 4; b++)
        EXPECT_TRUE(Same(t[32 * r + 4 * g + b], 51 * r, greens[g], 85 * b))
            << 32 * r + 4 * g + b << " " << Str(t[32 * r + 4 * g + b]);
  for (int i = 192; i < 208; i++)
    EXPECT_TRUE(Same(t[i], 17 * (i - 192), 17 * (i - 192), 17 * (i - 192))) << i;
  EXPECT_TRUE(Same(t[kMlwDefaultWhite], 255, 255, 255));
  const int sys[8][3] = {{192, 192, 192}, {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                         {128, 0, 0},     {128, 0, 128}, {128, 128, 0}, {128, 128, 128}};
  for (int i = 0; i < 8; i++) EXPECT_TRUE(Same(t[208 + i], sys[i][0], sys[i][1], sys[i][2])) << 208 + i;
}

TEST(imagelib_palette, CubeVgaAndBlackWhite) {
  MlwColor t[kMlwFixedCount];
  MlwBuildCubeTable(t);
  for (int i = 0; i < 216; i++) EXPECT_TRUE(Same(t[i], 51 * (i / 36), 51 * (i / 6 % 6), 51 * (i % 6))) << i;
  EXPECT_TRUE(Same(t[kMlwCubeWhite], 255, 255, 255));

  // Any dither type but 3 builds the default table.
  MlwColor d[kMlwFixedCount];
  MlwBuildFixedTable(t, 3);
  MlwBuildFixedTable(t, 0);
  MlwBuildDefaultTable(d);
  EXPECT_EQ(0, std::memcmp(t, d, sizeof d));

  EXPECT_TRUE(Same(kMlwVga16[0], 0, 0, 0));
  EXPECT_TRUE(Same(kMlwVga16[7], 128, 128, 128));
  EXPECT_TRUE(Same(kMlwVga16[8], 192, 192, 192));
  EXPECT_TRUE(Same(kMlwVga16[9], 255, 0, 0));
  EXPECT_TRUE(Same(kMlwVga16[12], 0, 0, 255));
  EXPECT_TRUE(Same(kMlwVga16[kMlwVga16White], 255, 255, 255));
  EXPECT_TRUE(Same(kMlwBlackWhite[0], 0, 0, 0));
  EXPECT_TRUE(Same(kMlwBlackWhite[kMlwBlackWhiteWhite], 255, 255, 255));
}

TEST(imagelib_palette, LevelFormulasHitTheirOwnLevels) {
  const int greens[8] = {0, 36, 73, 109, 146, 182, 219, 255};
  for (int k = 0; k < 6; k++) EXPECT_EQ(k, MlwLevel6(51 * k));
  for (int k = 0; k < 8; k++) EXPECT_EQ(k, MlwLevel8(greens[k]));
  for (int k = 0; k < 4; k++) EXPECT_EQ(k, MlwLevel4(85 * k));
  for (int k = 0; k < 16; k++) EXPECT_EQ(k, MlwGrey16(17 * k));
  // Every value lands on a level whose colour is near it.
  for (int x = 0; x < 256; x++) {
    EXPECT_LE(std::abs(51 * MlwLevel6(x) - x), 31) << x;
    EXPECT_LE(std::abs(greens[MlwLevel8(x)] - x), 21) << x;
    EXPECT_LE(std::abs(85 * MlwLevel4(x) - x), 43) << x;
    EXPECT_LE(std::abs(17 * MlwGrey16(x) - x), 9) << x;
  }
  // The one place where the cube level is not monotonic.
  EXPECT_EQ(3, MlwLevel6(125));
  EXPECT_EQ(2, MlwLevel6(126));
  EXPECT_EQ(3, MlwLevel6(127));
}

TEST(imagelib_palette, ClosestColor) {
  struct Case {
    int dither, r, g, b, index;
  } cases[] = {
      {2, 255, 255, 255, 207}, {3, 255, 255, 255, 215},
      {2, 0, 0, 0, 192},       {3, 0, 0, 0, 0},
      {2, 128, 128, 128, 200}, {3, 126, 0, 0, 72},
      {3, 125, 0, 0, 108},     {3, 127, 0, 0, 108},
      {2, 255, 0, 0, 160},     {2, 0, 255, 0, 28},
      {2, 0, 0, 255, 3},       {1, 0, 0, 255, 3},
      {0, 17, 17, 17, 193},    {3, 51, 102, 153, 36 + 12 + 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.index, MlwClosestFixedIndex(c.dither, c.r, c.g, c.b))
        << c.dither << " " << c.r << "," << c.g << "," << c.b;
  // Only the low 8 bits of each argument count.
  EXPECT_EQ(MlwClosestFixedIndex(2, 10, 0, 0), MlwClosestFixedIndex(2, 256 + 10, 0, 0));
  EXPECT_EQ(MlwClosestFixedIndex(3, 10, 20, 30), MlwClosestFixedIndex(3, 266, 276, 286));
}

// The shared table: the cube for dither type 3, the default table for any other value.
TEST(imagelib_palette, SharedTableFollowsTheDitherType) {
  MlwColor def[kMlwFixedCount], cube[kMlwFixedCount];
  MlwBuildDefaultTable(def);
  MlwBuildCubeTable(cube);
  MlwMultiplePalette shared(2);
  EXPECT_EQ(216, shared.GetNumColors());
  EXPECT_EQ(0, std::memcmp(def, shared.GetTable(), sizeof def));
  shared.SetDither(3);
  EXPECT_EQ(0, std::memcmp(cube, shared.GetTable(), sizeof cube));
  shared.SetDither(0);
  EXPECT_EQ(0, std::memcmp(def, shared.GetTable(), sizeof def));
  EXPECT_EQ(0, shared.GetDither());
  EXPECT_EQ(0, shared.m_paletteCount);  // no palette until one is asked for
}

// A picture held in memory for the optimized palette.
struct Picture {
  int width = 0, height = 0, depth = 24;
  std::vector<MlwColor> palette;
  std::vector<std::vector<unsigned char>> rows;
  int firstRow = 0, rowCount = -1;

  static const unsigned char* Row(void* ctx, int y) {
    auto* p = static_cast<Picture*>(ctx);
    return y >= 0 && y < (int)p->rows.size() ? p->rows[y].data() : nullptr;
  }
  int RowBytes() const { return ((width * depth + 7) / 8 + 3) & ~3; }
  void Resize(int w, int h, int d) {
    width = w;
    height = h;
    depth = d;
    rows.assign(h, std::vector<unsigned char>(RowBytes(), 0));
  }
  void Set24(int x, int y, int r, int g, int b) {
    rows[y][3 * x] = (unsigned char)b;
    rows[y][3 * x + 1] = (unsigned char)g;
    rows[y][3 * x + 2] = (unsigned char)r;
  }
  void SetValue(int x, int y, int v) {
    int bit = x * depth;
    int shift = 8 - depth - bit % 8;
    rows[y][bit / 8] = (unsigned char)((rows[y][bit / 8] & ~(((1 << depth) - 1) << shift)) | (v << shift));
  }
  MlwPixelRows Source() {
    MlwPixelRows r{};
    r.width = width;
    r.height = height;
    r.depth = depth;
    r.paletteCount = (int)palette.size();
    r.palette = palette.empty() ? nullptr : palette.data();
    r.firstRow = firstRow;
    r.rowCount = rowCount < 0 ? height : rowCount;
    r.GetRow = Row;
    r.context = this;
    return r;
  }
};

TEST(imagelib_palette_optimized, SmallPaletteKeepsItAndAddsWhite) {
  Picture pic;
  pic.Resize(4, 2, 4);
  for (int i = 0; i < 16; i++) pic.palette.push_back(MlwColor{(unsigned char)(i * 10), 0, 0});
  for (int maximum : {17, 236, 256}) {
    MlwOptimizedPalette op(pic.Source(), maximum);
    ASSERT_EQ(17, op.m_count);
    EXPECT_EQ(16, op.m_whiteIndex);
    EXPECT_EQ(0, op.m_reduced);
    EXPECT_TRUE(Same(op.m_palette[16], 255, 255, 255));
    for (int i = 0; i < 16; i++) {
      EXPECT_TRUE(Same(op.m_palette[i], i * 10, 0, 0));
      EXPECT_EQ(i, op.EntryForValue(i));
    }
    // Pixel values the palette does not name stay inside the map.
    EXPECT_EQ(0, op.EntryForValue(200));
  }
}

TEST(imagelib_palette_optimized, GreyPicturesGetGreyRamps) {
  Picture pic;
  pic.Resize(3, 1, 1);
  MlwOptimizedPalette one(pic.Source(), 236);
  ASSERT_EQ(2, one.m_count);
  EXPECT_TRUE(Same(one.m_palette[0], 0, 0, 0));
  EXPECT_TRUE(Same(one.m_palette[1], 255, 255, 255));
  EXPECT_EQ(1, one.m_whiteIndex);

  pic.Resize(3, 1, 4);
  MlwOptimizedPalette four(pic.Source(), 236);
  ASSERT_EQ(16, four.m_count);
  for (int i = 0; i < 16; i++) EXPECT_TRUE(Same(four.m_palette[i], 17 * i, 17 * i, 17 * i));
  EXPECT_EQ(15, four.m_whiteIndex);

  pic.Resize(3, 1, 8);
  MlwOptimizedPalette eight(pic.Source(), 236);
  ASSERT_EQ(128, eight.m_count);
  EXPECT_TRUE(Same(eight.m_palette[0], 0, 0, 0));
  EXPECT_TRUE(Same(eight.m_palette[63], 126, 126, 126));
  EXPECT_TRUE(Same(eight.m_palette[64], 129, 129, 129));
  EXPECT_TRUE(Same(eight.m_palette[127], 255, 255, 255));
  EXPECT_EQ(127, eight.EntryForValue(255));
  EXPECT_EQ(50, eight.EntryForValue(100));
  EXPECT_EQ(127, eight.m_whiteIndex);
}

TEST(imagelib_palette_optimized, FewTrueColoursKeptExactlyWhiteFirst) {
  Picture pic;
  pic.Resize(10, 2, 24);
  // 9 distinct colours in order of first appearance, each twice, plus white once.
  for (int i = 0; i < 9; i++) {
    pic.Set24(i, 0, i * 20 + 3, 100, 7 * i);
    pic.Set24(9 - i, 1, i * 20 + 3, 100, 7 * i);
  }
  pic.Set24(9, 0, 255, 255, 255);
  pic.Set24(0, 1, 255, 255, 255);
  MlwOptimizedPalette op(pic.Source(), 10);
  ASSERT_EQ(10, op.m_count);
  EXPECT_TRUE(Same(op.m_palette[0], 255, 255, 255));
  for (int i = 0; i < 9; i++) EXPECT_TRUE(Same(op.m_palette[i + 1], i * 20 + 3, 100, 7 * i)) << i;
  EXPECT_EQ(0, op.m_whiteIndex);
  EXPECT_EQ(1, op.HasKeyMap());
  // The map measures to the low corner of a colour's cell: (23, 100, 7) lies in cell
  // (2, 12, 0), whose corner (16, 96, 0) is nearer to (3, 100, 0) than to itself.
  EXPECT_EQ(0, op.EntryForColor(255, 255, 255));
  EXPECT_EQ(1, op.EntryForColor(3, 100, 0));
  EXPECT_EQ(1, op.EntryForColor(23, 100, 7));
  EXPECT_EQ(9, op.EntryForColor(163, 100, 56));

  // With a maximum of 9 the tenth colour does not fit: median cut.
  MlwOptimizedPalette cut(pic.Source(), 9);
  EXPECT_LE(cut.m_count, 9);
  EXPECT_EQ(0, cut.m_reduced);
  EXPECT_EQ(1, cut.HasKeyMap());
}

TEST(imagelib_palette_optimized, OnlyWhiteAndNearWhite) {
  Picture pic;
  pic.Resize(2, 2, 24);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) pic.Set24(x, y, 255, 255, 255);
  MlwOptimizedPalette white(pic.Source(), 236);
  EXPECT_EQ(1, white.m_count);
  EXPECT_EQ(0, white.m_whiteIndex);
  EXPECT_EQ(0, white.EntryForColor(0, 0, 0));
  EXPECT_EQ(0, white.EntryForColor(100, 20, 200));

  pic.Set24(1, 1, 250, 250, 250);
  MlwOptimizedPalette near(pic.Source(), 236);
  ASSERT_EQ(2, near.m_count);
  EXPECT_TRUE(Same(near.m_palette[1], 250, 250, 250));
  EXPECT_EQ(1, near.m_whiteIndex);
}

TEST(imagelib_palette_optimized, ColoursSharingCellsListKeysWithoutCut) {
  Picture pic;
  pic.Resize(8, 1, 24);
  // Eight colours in two cells (levels differ only below the 3-bit step).
  for (int i = 0; i < 4; i++) {
    pic.Set24(i, 0, 8 + i, 16, 24);    // cell (1, 2, 3)
    pic.Set24(4 + i, 0, 100, 200, i);  // cell (12, 25, 0)
  }
  MlwOptimizedPalette op(pic.Source(), 4);
  ASSERT_EQ(3, op.m_count);  // the two cells and white
  auto widen = [](int l) { return (l << 3) | (l >> 2); };
  EXPECT_TRUE(Same(op.m_palette[0], widen(1), widen(2), widen(3)));
  EXPECT_TRUE(Same(op.m_palette[1], widen(12), widen(25), widen(0)));
  EXPECT_TRUE(Same(op.m_palette[2], 255, 255, 255));
  EXPECT_EQ(2, op.m_whiteIndex);
}

TEST(imagelib_palette_optimized, SplitThatLeavesAnEmptyBox) {
  Picture pic;
  pic.Resize(1, 1, 24);
  MlwOptimizedPalette op(pic.Source(), 3);
  // Black, black one blue level up, white. The first split (odd: most colours) takes box
  // 0 and cuts white off on green; the second (even) finds only extents of 0 and takes
  // the two-key box: every extent is 0, the axis is green, the cut is the lowest level,
  // and all keys move to the new box.
  unsigned short keys[3] = {0, 1, 32767};
  ASSERT_EQ(3, op.MedianCut(keys, 3));
  EXPECT_EQ(0, op.m_boxes[0].count);
  EXPECT_EQ(1, op.m_boxes[1].count);
  EXPECT_EQ(2, op.m_boxes[2].count);
  EXPECT_TRUE(Same(MlwOptimizedPalette::BoxColor(op.m_boxes[0]), 127, 127, 127));
  EXPECT_TRUE(Same(MlwOptimizedPalette::BoxColor(op.m_boxes[1]), 255, 255, 255));
  EXPECT_TRUE(Same(MlwOptimizedPalette::BoxColor(op.m_boxes[2]), 0, 0, 0));

  // A box of one key is never chosen: with four single keys the cut stops at four boxes.
  unsigned short four[4] = {0, 1000, 20000, 32767};
  op.m_maximum = 10;
  EXPECT_EQ(4, op.MedianCut(four, 4));
}

TEST(imagelib_palette_optimized, PalettePictureKeepsUsedEntries) {
  Picture pic;
  pic.Resize(6, 1, 8);
  for (int i = 0; i < 240; i++)
    pic.palette.push_back(MlwColor{(unsigned char)i, 0, (unsigned char)(255 - i)});
  pic.palette[30] = MlwColor{255, 255, 255};
  const int values[6] = {200, 5, 30, 5, 239, 250};  // 250 is beyond the palette
  for (int x = 0; x < 6; x++) pic.SetValue(x, 0, values[x]);
  MlwOptimizedPalette op(pic.Source(), 236);
  EXPECT_EQ(0, op.m_reduced);
  ASSERT_EQ(4, op.m_count);
  EXPECT_EQ(0, op.EntryForValue(5));
  EXPECT_EQ(1, op.EntryForValue(30));
  EXPECT_EQ(2, op.EntryForValue(200));
  EXPECT_EQ(3, op.EntryForValue(239));
  EXPECT_EQ(0, op.EntryForValue(250));
  EXPECT_EQ(1, op.m_whiteIndex);
  EXPECT_TRUE(Same(op.m_palette[2], 200, 0, 55));
}

TEST(imagelib_palette_optimized, SubBytePictureReadsOnlyItsRow) {
  // A 4-bit picture with a large palette: pixels are unpacked from their nibbles; the
  // counting must not read width bytes of a row that holds width / 2.
  Picture pic;
  pic.Resize(7, 3, 4);
  for (int i = 0; i < 256; i++) pic.palette.push_back(MlwColor{(unsigned char)i, (unsigned char)i, 0});
  for (int y = 0; y < 3; y++) {
    pic.rows[y].resize(pic.RowBytes());  // exactly a row, so ASan sees any overrun
    pic.rows[y].shrink_to_fit();
    for (int x = 0; x < 7; x++) pic.SetValue(x, y, (x + y) % 3 + 1);
  }
  MlwOptimizedPalette op(pic.Source(), 236);
  EXPECT_EQ(0, op.m_reduced);
  ASSERT_EQ(4, op.m_count);  // entries 1, 2, 3 and white
  for (int v = 1; v <= 3; v++) EXPECT_TRUE(Same(op.m_palette[op.EntryForValue(v)], v, v, 0));
}

TEST(imagelib_palette_optimized, ManyColoursMedianCut) {
  Picture pic;
  pic.Resize(64, 64, 24);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) pic.Set24(x, y, x * 4, y * 4, (x * y) & 255);
  MlwOptimizedPalette op(pic.Source(), 236);
  EXPECT_EQ(236, op.m_count);
  EXPECT_EQ(1, op.HasKeyMap());
  std::set<int> used;
  long long err = 0;
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      int r = x * 4, g = y * 4, b = (x * y) & 255;
      int e = op.EntryForColor(r, g, b);
      ASSERT_LT(e, op.m_count);
      used.insert(e);
      const MlwColor& c = op.m_palette[e];
      err += std::abs(c.red - r) + std::abs(c.green - g) + std::abs(c.blue - b);
    }
  }
  EXPECT_GT(used.size(), 150u);
  // Mean absolute error per channel stays small for a 236-colour palette.
  EXPECT_LT(err / (64.0 * 64 * 3), 16.0);
  // The inverse map gives every reached cell an entry within the palette.
  for (int key = 0; key < 32768; key++) ASSERT_LT(op.m_map[key], op.m_count);
}

TEST(imagelib_palette_optimized, OnlyLoadedRowsCount) {
  Picture pic;
  pic.Resize(2, 4, 24);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 2; x++) pic.Set24(x, y, 10 * y + 1, 0, 0);
  pic.firstRow = 2;
  pic.rowCount = 2;
  MlwOptimizedPalette op(pic.Source(), 236);
  ASSERT_EQ(3, op.m_count);
  EXPECT_TRUE(Same(op.m_palette[1], 21, 0, 0));
  EXPECT_TRUE(Same(op.m_palette[2], 31, 0, 0));
}

TEST(imagelib_palette_optimized, BoxChannelRules) {
  // A palette picture with more used colours than the maximum spanning all of red and
  // touching 0 in green and 31 in blue in one box.
  Picture pic;
  pic.Resize(3, 1, 8);
  pic.palette = {{0, 0, 200}, {255, 40, 255}, {128, 0, 250}};
  for (int x = 0; x < 3; x++) pic.SetValue(x, 0, x);
  MlwOptimizedPalette op(pic.Source(), 1);
  ASSERT_EQ(1, op.m_count);
  EXPECT_EQ(1, op.m_reduced);
  // Box of the three colours and white: red 0..31 -> 127, green 0..31 -> 127,
  // blue 25..31 -> 255.
  EXPECT_TRUE(Same(op.m_palette[0], 127, 127, 255)) << Str(op.m_palette[0]);
}

}  // namespace
