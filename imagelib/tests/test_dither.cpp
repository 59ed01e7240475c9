// Error diffusion and the row conversions for 8-, 4-, 1-bit and true-colour displays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "colour/MlwDiffusionTables.h"
#include "colour/MlwFSDither.h"
#include "colour/MlwFixedPalettes.h"
#include "colour/MlwOptimizedPalette.h"
#include "display/MlwRowConvert.h"
#include "tw_testing/pixel_rows.h"

namespace {

TEST(imagelib_dither, ErrorLimit) {
  const int cases[][2] = {{60, 32}, {49, 32},   {48, 32},   {40, 28},   {17, 16},   {16, 16},
                          {0, 0},   {-16, -16}, {-17, -16}, {-40, -28}, {-48, -32}, {-60, -32}};
  for (const auto& c : cases) EXPECT_EQ(c[1], MlwLimitError(c[0])) << c[0];
}

// The exact entries of the default table keep no error.
TEST(imagelib_dither, DefaultTableExactCases) {
  struct Case {
    int r, g, b, index;
  } cases[] = {{128, 128, 128, 215}, {192, 192, 192, 208}, {0, 0, 0, 192},
               {255, 255, 255, 207}, {128, 0, 0, 212},     {0, 0, 128, 209},
               {0, 128, 128, 211},   {128, 128, 0, 214},   {17, 17, 17, 193}};
  for (const Case& c : cases) {
    MlwFSDither d(4, 8, 2, nullptr);
    EXPECT_EQ(c.index, d.Step(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(0, d.m_redError);
    EXPECT_EQ(0, d.m_greenError);
    EXPECT_EQ(0, d.m_blueError);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(0, d.m_writeRow[k].red);
      EXPECT_EQ(0, d.m_writeRow[k].green);
      EXPECT_EQ(0, d.m_writeRow[k].blue);
    }
  }
  // Not an exact case: the 6-8-4 part.
  MlwFSDither d(4, 8, 2, nullptr);
  EXPECT_EQ((5 << 5) | (0 << 2) | 0, d.Step(255, 0, 0));
}

// Shares of an error: s5 to the pixel converted before, s13 to its own cell, s1 to the next.
TEST(imagelib_dither, SharesOfAnError) {
  // On the cube a red of v has the error v - 51 * L6(v).
  struct Case {
    int red, error, s5, s13, s1, kept;
  } cases[] = {
      {16, 16, 5, 13, 1, -3},
      {35, -16, -5, -13, -1, 3},
      {1, 1, 0, 0, 0, 1},
      {50, -1, -2, -3, -1, 5},
  };
  for (const Case& c : cases) {
    MlwFSDither d(3, 8, 3, nullptr);
    // Second pixel of the row, so that all three cells are inside the row.
    d.Step(0, 0, 0);
    const int index = d.Step(c.red, 0, 0);
    EXPECT_EQ(36 * MlwLevel6(c.red), index);
    // Cell 0 (index 1 in the array) holds the s5 share, cell 1 its own s13, cell 2 s1.
    EXPECT_EQ(c.s5, d.m_writeRow[1].red) << c.red;
    EXPECT_EQ(c.s13, d.m_writeRow[2].red) << c.red;
    EXPECT_EQ(c.s1, d.m_writeRow[3].red) << c.red;
    EXPECT_EQ(c.kept, d.m_redError) << c.red;
    EXPECT_EQ(0, d.m_greenError);
  }
}

TEST(imagelib_dither, MarginsAndRowExchange) {
  MlwFSDither d(2, 8, 3, nullptr);
  // First pixel: s5 goes to the margin cell -1.
  EXPECT_EQ(0, d.Step(16, 0, 0));
  EXPECT_EQ(5, d.m_writeRow[0].red);
  EXPECT_EQ(13, d.m_writeRow[1].red);
  EXPECT_EQ(1, d.m_writeRow[2].red);
  EXPECT_EQ(-3, d.m_redError);
  // Second pixel: 16 - 3 = 13 → index 0, error 13: s1 0, s5 3, s13 9, kept 1; s1 lands
  // in the margin cell at the right.
  EXPECT_EQ(0, d.Step(16, 0, 0));
  // Row exchanged: the cells written are now the read row, the running errors restart.
  EXPECT_EQ(0, d.m_converted);
  EXPECT_EQ(0, d.m_redError);
  EXPECT_EQ(16, d.m_readRow[1].red);  // 13 + 3
  EXPECT_EQ(10, d.m_readRow[2].red);  // 1 + 9
  for (int k = 0; k < 4; k++) EXPECT_EQ(0, d.m_writeRow[k].red);
  // Next row, first pixel: reads 16 from cell 0 of the previous row.
  // 0 + 16 → 16 → value 16 + 16 = 32 → L6(32) = 1 (51): error -19.
  EXPECT_EQ(36, d.Step(16, 0, 0));
  // -19: s1 = -2, s5 = -5 - 2 = -7, s13 = -10 - 7 = -17, kept -19 + 26 = 7
  EXPECT_EQ(7, d.m_redError);
  EXPECT_EQ(-7, d.m_writeRow[0].red);
  EXPECT_EQ(-17, d.m_writeRow[1].red);
  EXPECT_EQ(-2, d.m_writeRow[2].red);
  // Second pixel: 7 + 10 = 17 → limited to 16 → value 32 → 36 again.
  EXPECT_EQ(36, d.Step(16, 0, 0));
}

TEST(imagelib_dither, SpansAcrossCalls) {
  // The rows exchange after every width pixels, wherever that falls.
  MlwFSDither d(3, 8, 2, nullptr);
  for (int i = 0; i < 5; i++) d.Step(100, 100, 100);
  EXPECT_EQ(2, d.m_converted);
  d.Step(100, 100, 100);
  EXPECT_EQ(0, d.m_converted);
}

TEST(imagelib_dither, Vga16Decision) {
  struct Case {
    int r, g, b, index;
  } cases[] = {
      {100, 100, 200, 14}, {200, 100, 100, 9}, {200, 100, 200, 13}, {170, 170, 170, 8},  {150, 170, 170, 7},
      {200, 200, 200, 8},  {200, 161, 161, 8}, {200, 160, 200, 15}, {0, 0, 0, 0},        {0, 0, 100, 4},
      {0, 0, 255, 12},     {0, 100, 0, 2},     {0, 100, 100, 6},    {0, 130, 200, 14},   {0, 100, 200, 12},
      {0, 255, 130, 14},   {0, 255, 0, 10},    {255, 255, 255, 15}, {255, 200, 0, 11},   {255, 0, 0, 9},
      {100, 0, 0, 1},      {100, 0, 100, 5},   {130, 0, 200, 13},   {100, 0, 200, 12},   {100, 100, 0, 3},
      {128, 128, 128, 7},  {160, 160, 200, 8}, {100, 100, 230, 14}, {130, 200, 200, 15}, {170, 200, 170, 8},
      {130, 200, 0, 11},   {100, 200, 0, 10},  {255, 255, 0, 11},   {255, 0, 255, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, MlwVga16Index(c.r, c.g, c.b)) << c.r << "," << c.g << "," << c.b;
    MlwFSDither d(4, 4, 2, nullptr);
    EXPECT_EQ(c.index, d.Step(c.r, c.g, c.b));
    EXPECT_EQ(c.r - kMlwVga16[c.index].red,
              d.m_redError + d.m_writeRow[0].red + d.m_writeRow[1].red + d.m_writeRow[2].red);
  }
}

TEST(imagelib_dither, GreyDiffusions) {
  // 4-bit displays: four greys.
  MlwGray16Dither g16;
  EXPECT_EQ(7, g16.Dither(128));
  EXPECT_EQ(0, g16.m_error);
  EXPECT_EQ(8, g16.Dither(200));
  EXPECT_EQ(8, g16.m_error);
  g16.m_error = 0;
  EXPECT_EQ(15, g16.Dither(224));
  EXPECT_EQ(-31, g16.m_error);
  g16.m_error = 0;
  EXPECT_EQ(0, g16.Dither(63));
  EXPECT_EQ(63, g16.m_error);
  EXPECT_EQ(7, g16.Dither(63));

  // 8-bit displays: the default table's grey ramp, or the cube's diagonal.
  MlwGrayDither g(2);
  EXPECT_EQ(192 + 8, g.Dither(140));  // Grey16(140) = 8 → 136, error 4
  EXPECT_EQ(4, g.m_error);
  EXPECT_EQ(192 + 8, g.Dither(140));  // 144 → 8, error 8
  EXPECT_EQ(192 + 9, g.Dither(140));  // 148 → 9 (153), error -5
  MlwGrayDither c(3);
  EXPECT_EQ(43 * 2, c.Dither(110));  // L6(110) = 2 → 102, error 8
  EXPECT_EQ(8, c.m_error);
  EXPECT_EQ(43 * 2, c.Dither(110));  // 118 → 2, error 16
  EXPECT_EQ(43 * 3, c.Dither(130));  // 146 → 3 (153), error -7

  // 1-bit displays.
  MlwMonochromeDither m;
  EXPECT_EQ(1, m.Dither(255, 255, 255));
  EXPECT_EQ(0, m.m_error);
  EXPECT_EQ(1, m.Dither(128, 128, 128));  // v = 896
  EXPECT_EQ(-889, m.m_error);
  m.m_error = 0;
  EXPECT_EQ(0, m.Dither(0, 222, 3));  // v = 891
  m.m_error = 0;
  EXPECT_EQ(1, m.Dither(0, 222, 4));  // v = 892
  MlwMonochromeDither t;
  EXPECT_EQ(0, t.DitherGray(127));
  EXPECT_EQ(1, t.DitherGray(1));  // 128
  EXPECT_EQ(-127, t.m_error);
}

// A scratch row with the context the rendering gives a conversion.
struct Row {
  std::vector<unsigned char> bytes;
  std::vector<MlwColor> palette;
  MlwFSDither* state = nullptr;
  MlwRowContext c{};

  Row(int depth, int rowBits, int capacity = 64) {
    bytes.assign(3 * capacity + 3, 0);
    c.row = bytes.data();
    c.depth = depth;
    c.complete = 1;
    c.rowBits = rowBits;
    c.background = rowBits == 8 ? 207 : (rowBits == 4 ? 15 : 1);
    c.ditherType = 2;
    c.paletteKind = MlwPaletteFixed;
    c.state = &state;
  }
  ~Row() { delete state; }
  void UsePalette() {
    c.palette = palette.data();
    c.paletteCount = (int)palette.size();
  }
  void SetValue(int j, int v) {
    const int d = c.depth;
    if (d == 8) {
      bytes[j] = (unsigned char)v;
      return;
    }
    const int bit = j * d, shift = 8 - d - bit % 8;
    bytes[bit / 8] = (unsigned char)((bytes[bit / 8] & ~(((1 << d) - 1) << shift)) | (v << shift));
  }
  void Set24(int j, int r, int g, int b) {
    bytes[3 * j] = (unsigned char)b;
    bytes[3 * j + 1] = (unsigned char)g;
    bytes[3 * j + 2] = (unsigned char)r;
  }
  int Nibble(int j) const { return (j & 1) ? bytes[j >> 1] & 15 : bytes[j >> 1] >> 4; }
  int Bit(int j) const { return (bytes[j >> 3] >> (7 - (j & 7))) & 1; }
};

// Fills a row of count picture pixels, black and white alternating, at every depth.
void FillBlackWhite(Row& r, int count) {
  for (int j = 0; j < count; j++) {
    if (r.c.depth == 24)
      r.Set24(j, j & 1 ? 255 : 0, j & 1 ? 255 : 0, j & 1 ? 255 : 0);
    else
      r.SetValue(j, j & 1 ? (1 << std::min(r.c.depth, 8)) - 1 : 0);
  }
}

// The left margin goes on after the pixels are converted: a sub-byte source keeps its
// pixels in bytes that the margin's output covers.
TEST(imagelib_dither, MarginsDoNotCoverUnreadPixels) {
  for (int rowBits : {8, 4, 1, 24}) {
    for (int depth : {1, 2, 4, 8, 24}) {
      Row r(depth, rowBits);
      // Pixels 0..9 hold the picture columns 5..14's values; the conversion gets
      // first 5, end 15 of a count of 20: the row is laid out by window column.
      FillBlackWhite(r, 20);
      r.c.ditherType = 3;  // cube: black 0, white 215, no system colours
      r.c.background = rowBits == 8 ? 215 : r.c.background;
      const int count = 20, first = 5, end = 15;
      switch (rowBits) {
        case 8: MlwDitherRowTo8(r.c, count, first, end); break;
        case 4: MlwDitherRowTo4(r.c, count, first, end); break;
        case 1: MlwDitherRowTo1(r.c, count, first, end); break;
        default: MlwExpandRowTo24(r.c, count, first, end); break;
      }
      for (int j = 0; j < count; j++) {
        const bool margin = j < first || j >= end;
        const bool white = margin || (j & 1);
        SCOPED_TRACE(testing::Message() << "display " << rowBits << " depth " << depth << " column " << j);
        switch (rowBits) {
          case 8: EXPECT_EQ(white ? 215 : (depth < 8 ? 0 : 0), r.bytes[j]); break;
          case 4: EXPECT_EQ(white ? 15 : 0, r.Nibble(j)); break;
          case 1: EXPECT_EQ(white ? 1 : 0, r.Bit(j)); break;
          default:
            for (int k = 0; k < 3; k++) EXPECT_EQ(white ? 255 : 0, r.bytes[3 * j + k]);
        }
      }
    }
  }
}

TEST(imagelib_dither, BackgroundFillsLeftMarginForEveryDepth) {
  for (int depth : {1, 2, 4, 8, 24}) {
    Row r(depth, 8);
    r.palette = {{0, 0, 0}, {255, 255, 255}};
    if (depth != 24) r.UsePalette();
    MlwDitherRowTo8(r.c, 6, 3, 6);
    for (int j = 0; j < 3; j++) EXPECT_EQ(207, r.bytes[j]) << depth;
    for (int j = 3; j < 6; j++) EXPECT_EQ(192, r.bytes[j]) << depth;  // black through the grey rule
  }
}

TEST(imagelib_dither, RowTo8Cases) {
  {
    // An 8-bit grey picture on a display picture that did not finish: unchanged.
    Row r(8, 8);
    for (int j = 0; j < 8; j++) r.bytes[j] = (unsigned char)(j * 30);
    r.c.complete = 0;
    std::vector<unsigned char> before = r.bytes;
    MlwDitherRowTo8(r.c, 8, 2, 6);
    EXPECT_EQ(before, r.bytes);
    EXPECT_NE(nullptr, r.state);  // the state is made for the span all the same
  }
  {
    // No picture columns: no state, the whole row is background.
    Row r(24, 8);
    MlwDitherRowTo8(r.c, 4, 4, 4);
    EXPECT_EQ(nullptr, r.state);
    for (int j = 0; j < 4; j++) EXPECT_EQ(207, r.bytes[j]);
  }
  {
    // Dither type 1 on a 1-bit picture with a 2-entry palette: the values stand.
    Row r(1, 8);
    r.palette = {{0, 0, 0}, {255, 255, 255}};
    r.UsePalette();
    std::vector<MlwColor> pal = r.palette;
    MlwPixelRows src{};
    src.width = 1;
    src.height = 0;
    src.depth = 1;
    src.paletteCount = 2;
    src.palette = pal.data();
    src.GetRow = [](void*, int) -> const unsigned char* { return nullptr; };
    MlwOptimizedPalette op(src, 236);
    r.c.paletteKind = MlwPaletteOptimized;
    r.c.optimized = &op;
    r.c.background = op.m_whiteIndex;
    EXPECT_EQ(2, op.m_whiteIndex);
    for (int j = 0; j < 10; j++) r.SetValue(j, (j * 7) % 3 == 0);
    MlwDitherRowTo8(r.c, 10, 0, 10);
    for (int j = 0; j < 10; j++) EXPECT_EQ((j * 7) % 3 == 0 ? 1 : 0, r.bytes[j]) << j;
  }
  {
    // Grey 4-bit picture without palette on the default table: grey diffusion.
    Row r(4, 8);
    for (int j = 0; j < 6; j++) r.SetValue(j, 15);
    MlwDitherRowTo8(r.c, 6, 0, 6);
    for (int j = 0; j < 6; j++) EXPECT_EQ(207, r.bytes[j]);
  }
  {
    // Incomplete display picture: grey levels.
    Row r(24, 8);
    r.c.complete = 0;
    r.Set24(0, 255, 0, 0);
    r.Set24(1, 10, 20, 30);
    MlwDitherRowTo8(r.c, 2, 0, 2);
    EXPECT_EQ(MlwColorToGray::Gray(255, 0, 0), r.bytes[0]);
    EXPECT_EQ(MlwColorToGray::Gray(10, 20, 30), r.bytes[1]);
  }
  {
    // Pixel values at or above the palette's count stay inside it (black).
    Row r(8, 8);
    r.palette = {{255, 255, 255}, {0, 0, 0}};
    r.UsePalette();
    r.bytes[0] = 0;
    r.bytes[1] = 250;
    MlwDitherRowTo8(r.c, 2, 0, 2);
    EXPECT_EQ(207, r.bytes[0]);
    EXPECT_EQ(192, r.bytes[1]);
  }
  {
    // 8-bit grey, palette kind 1 without an optimized palette: value >> 1.
    Row r(8, 8);
    r.c.paletteKind = MlwPaletteOptimized;
    r.bytes[0] = 200;
    MlwDitherRowTo8(r.c, 1, 0, 1);
    EXPECT_EQ(100, r.bytes[0]);
  }
}

TEST(imagelib_dither, RowTo8DiffusesOverRows) {
  // A flat 24-bit row of (100, 100, 100) on the default table: the grey ramp gives 102
  // (entry 198) and the errors of -2 spread so the mean stays at 100.
  const int width = 64;
  Row r(24, 8, width);
  long long sum = 0;
  for (int y = 0; y < 16; y++) {
    for (int j = 0; j < width; j++) r.Set24(j, 100, 100, 100);
    MlwDitherRowTo8(r.c, width, 0, width);
    for (int j = 0; j < width; j++) {
      ASSERT_GE(r.bytes[j], 192);
      ASSERT_LE(r.bytes[j], 207);
      sum += 17 * (r.bytes[j] - 192);
    }
  }
  EXPECT_NEAR(100.0, sum / (16.0 * width), 1.0);
  ASSERT_NE(nullptr, r.state);
  EXPECT_EQ(width, r.state->m_width);
}

TEST(imagelib_dither, RowTo4Cases) {
  for (int depth : {1, 2, 4, 8, 24}) {
    // Odd count: the last byte's low nibble is 0; first > 0: background nibbles.
    Row r(depth, 4);
    FillBlackWhite(r, 7);
    MlwDitherRowTo4(r.c, 7, 2, 7);
    EXPECT_EQ(15, r.Nibble(0)) << depth;
    EXPECT_EQ(15, r.Nibble(1)) << depth;
    EXPECT_EQ(0, r.bytes[3] & 15) << depth;
    for (int j = 2; j < 7; j++) EXPECT_EQ(j & 1 ? 15 : 0, r.Nibble(j)) << depth << " " << j;
  }
  {
    // Grey 8-bit without palette: the four greys with the row's error.
    Row r(8, 4);
    const int v[4] = {128, 200, 224, 63};
    for (int j = 0; j < 4; j++) r.bytes[j] = (unsigned char)v[j];
    MlwDitherRowTo4(r.c, 4, 0, 4);
    EXPECT_EQ(7, r.Nibble(0));
    EXPECT_EQ(8, r.Nibble(1));   // 200, error 8
    EXPECT_EQ(15, r.Nibble(2));  // 232
    EXPECT_EQ(0, r.Nibble(3));   // 63 - 23 = 40
  }
  {
    // Incomplete display picture: grey nibbles.
    Row r(2, 4);
    r.c.complete = 0;
    for (int j = 0; j < 4; j++) r.SetValue(j, j);
    MlwDitherRowTo4(r.c, 4, 0, 4);
    for (int j = 0; j < 4; j++) EXPECT_EQ(5 * j, r.Nibble(j));
  }
  {
    // A palette picture goes through the diffusion step, which keeps its state.
    Row r(8, 4);
    r.palette = {{255, 0, 0}, {0, 0, 255}};
    r.UsePalette();
    r.bytes[0] = 0;
    r.bytes[1] = 1;
    MlwDitherRowTo4(r.c, 2, 0, 2);
    EXPECT_EQ(9, r.Nibble(0));
    EXPECT_EQ(12, r.Nibble(1));
    ASSERT_NE(nullptr, r.state);
    EXPECT_EQ(4, r.state->m_depth);
  }
}

TEST(imagelib_dither, RowTo1Cases) {
  {
    // A 1-bit picture without palette: the bits are copied, the margins are white.
    Row r(1, 1);
    const unsigned char bits[2] = {0xA5, 0x3C};
    std::memcpy(r.bytes.data(), bits, 2);
    MlwDitherRowTo1(r.c, 13, 0, 10);
    for (int j = 0; j < 10; j++) EXPECT_EQ((bits[j >> 3] >> (7 - (j & 7))) & 1, r.Bit(j)) << j;
    for (int j = 10; j < 13; j++) EXPECT_EQ(1, r.Bit(j)) << j;
    EXPECT_EQ(0, r.bytes[1] & 0x07);
  }
  {
    // Mid grey diffuses to alternating black and white.
    Row r(8, 1);
    for (int j = 0; j < 8; j++) r.bytes[j] = 128;
    MlwDitherRowTo1(r.c, 8, 0, 8);
    EXPECT_EQ(0xAA, r.bytes[0]);
  }
  {
    Row r(24, 1);
    r.Set24(0, 255, 255, 255);
    r.Set24(1, 128, 128, 128);
    r.Set24(2, 0, 0, 0);
    MlwDitherRowTo1(r.c, 3, 0, 3);
    EXPECT_EQ(1, r.Bit(0));
    EXPECT_EQ(1, r.Bit(1));  // v = 896, error -889
    EXPECT_EQ(0, r.Bit(2));
  }
}

TEST(imagelib_dither, ExpandTo24Cases) {
  {
    // A 24-bit picture: only the margins change, to white.
    Row r(24, 24);
    for (int j = 0; j < 6; j++) r.Set24(j, j, 2 * j, 3 * j);
    MlwExpandRowTo24(r.c, 6, 1, 4);
    for (int j = 0; j < 6; j++) {
      const bool margin = j < 1 || j >= 4;
      EXPECT_EQ(margin ? 255 : 3 * j, r.bytes[3 * j]);
      EXPECT_EQ(margin ? 255 : 2 * j, r.bytes[3 * j + 1]);
      EXPECT_EQ(margin ? 255 : j, r.bytes[3 * j + 2]);
    }
  }
  {
    // A palette with no entries counts as no palette: 2-bit greys.
    Row r(2, 24);
    r.c.palette = r.palette.data();
    r.c.paletteCount = 0;
    for (int j = 0; j < 4; j++) r.SetValue(j, j);
    MlwExpandRowTo24(r.c, 4, 0, 4);
    for (int j = 0; j < 4; j++) EXPECT_EQ(85 * j, r.bytes[3 * j]);
  }
  {
    // Palette colours in blue, green, red order.
    Row r(4, 24);
    r.palette = {{1, 2, 3}, {4, 5, 6}};
    r.UsePalette();
    r.SetValue(0, 1);
    r.SetValue(1, 0);
    r.SetValue(2, 9);  // beyond the palette: black
    MlwExpandRowTo24(r.c, 3, 0, 3);
    const unsigned char want[9] = {6, 5, 4, 3, 2, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(want, r.bytes.data(), 9));
  }
}

TEST(imagelib_dither, BackgroundRows) {
  unsigned char row[32];
  MlwFillBackgroundRow(row, 8, 215, 1, 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(215, row[i]);
  std::memset(row, 0, sizeof row);
  MlwFillBackgroundRow(row, 4, 15, 1, 5);
  for (int i = 0; i < 3; i++) EXPECT_EQ(255, row[i]);
  EXPECT_EQ(0, row[3]);
  MlwFillBackgroundRow(row, 24, 0, 1, 3);
  for (int i = 0; i < 9; i++) EXPECT_EQ(255, row[i]);
}

}  // namespace

// The row conversions diffuse whole runs at a time; they must choose exactly what the
// one-pixel step chooses, pixel after pixel, for every palette, across row exchanges and
// calls of different spans, from colours and from palette pictures.
TEST(imagelib_dither, RowRunsChooseWhatTheStepChooses) {
  const int width = 37;
  // An optimized palette of a picture of many colours (its inverse map picks entries).
  tw_testing::BgrRows bgr(40, std::vector<unsigned char>(3 * 64 + 4));
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 64; x++) {
      bgr[y][3 * x] = (unsigned char)(x * 4);
      bgr[y][3 * x + 1] = (unsigned char)(y * 6);
      bgr[y][3 * x + 2] = (unsigned char)((x * y) & 255);
    }
  MlwPixelRows rows = tw_testing::TrueColourRows(bgr, 64);
  MlwOptimizedPalette optimized(rows, 236);
  ASSERT_EQ(1, optimized.HasKeyMap());
  struct Case {
    const char* what;
    int rowBits, dither;
    const MlwOptimizedPalette* palette;
    int depth;  // of the source: 24, or 8 with a palette
  } cases[] = {
      {"default table", 8, 2, nullptr, 24},         {"cube", 8, 3, nullptr, 24},
      {"optimized", 8, 1, &optimized, 24},          {"VGA 16", 4, 2, nullptr, 24},
      {"default table, palette", 8, 2, nullptr, 8}, {"cube, palette", 8, 3, nullptr, 8},
  };
  // Greys, system colours and colours that the error pushes past 0 and 255.
  std::vector<MlwColor> colours;
  unsigned seed = 12345;
  for (int i = 0; i < 256; i++) {
    seed = seed * 1103515245 + 12345;
    const unsigned char a = (unsigned char)(seed >> 16), b = (unsigned char)(seed >> 8),
                        c = (unsigned char)(seed >> 24);
    switch (i % 5) {
      case 0: colours.push_back({a, a, a}); break;
      case 1:
        colours.push_back({(unsigned char)(a & 128), (unsigned char)(b & 128), (unsigned char)(c & 128)});
        break;
      case 2: colours.push_back({(unsigned char)(a | 0xF0), (unsigned char)(b & 0x0F), c}); break;
      default: colours.push_back({a, b, c}); break;
    }
  }
  // Calls of these spans, one after the other, over several rows of the state.
  const int spans[] = {37, 10, 27, 37, 5, 3, 60, 37, 14};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MlwFSDither reference(width, c.rowBits, c.dither, c.palette);
    Row r(c.depth, c.rowBits, 64);
    r.c.ditherType = c.dither;
    r.c.optimized = const_cast<MlwOptimizedPalette*>(c.palette);
    r.c.paletteKind = c.palette ? MlwPaletteOptimized : MlwPaletteFixed;
    if (c.depth == 8) {
      r.palette = colours;
      r.UsePalette();
    }
    int next = 0;
    for (int span : spans) {
      std::vector<int> want;
      for (int j = 0; j < span; j++) {
        const int v = (next + j * 7) % 256;
        const MlwColor& col = colours[v];
        if (c.depth == 24)
          r.Set24(j, col.red, col.green, col.blue);
        else
          r.SetValue(j, v);
        want.push_back(reference.Step(col.red, col.green, col.blue));
      }
      next += span;
      if (c.rowBits == 8)
        MlwDitherRowTo8(r.c, span, 0, span);
      else
        MlwDitherRowTo4(r.c, span, 0, span);
      ASSERT_NE(nullptr, r.state);
      if (!r.state) return;
      for (int j = 0; j < span; j++)
        ASSERT_EQ(want[j], c.rowBits == 8 ? r.bytes[j] : r.Nibble(j))
            << "pixel " << j << " of a span of " << span;
    }
  }
}

// The VGA 16 choice looked up by bands must be the choice itself for every colour.
TEST(imagelib_dither, Vga16BandsChooseEveryColourAsTheDecision) {
  const MlwDiffusionTables& t = kMlwDiffusionTables;
  const int position = MlwDiffusionTables::kChannelOffset;
  int wrong = 0;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int b = 0; b < 256; b++) {
        const MlwKeptCell& c =
            MlwVga16Kind::Cell(t.vgaRed[position + r], t.vgaGreen[position + g], t.vgaBlue[position + b]);
        const int want = MlwVga16Index(r, g, b);
        if (c.index != want || c.red != kMlwVga16[want].red || c.green != kMlwVga16[want].green ||
            c.blue != kMlwVga16[want].blue) {
          if (++wrong < 10)
            ADD_FAILURE() << r << "," << g << "," << b << ": " << (int)c.index << " for " << want;
        }
      }
  EXPECT_EQ(0, wrong);
}

// Random rows through the row conversions, in spans of random margins, against the one-pixel
// step: the same index for every pixel, and the same cells and errors left in the state.
TEST(imagelib_dither, RandomRowsLeaveWhatTheStepLeaves) {
  unsigned seed = 2024;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Colours that stress every branch: extremes that the error pushes past 0 and 255, greys,
  // system colours, values around the VGA thresholds, and any colour.
  auto channel = [&](int kind) -> unsigned char {
    static const int near[] = {0, 1, 63, 64, 127, 128, 129, 159, 160, 161, 162, 191, 192, 223, 224, 254, 255};
    switch (kind) {
      case 0: return (unsigned char)(next() & 1 ? 255 : 0);
      case 1: return (unsigned char)near[next() % (sizeof near / sizeof near[0])];
      default: return (unsigned char)next();
    }
  };
  auto colour = [&]() {
    const int kind = (int)(next() % 6);
    MlwColor c{channel(kind), channel(kind), channel(kind)};
    if (kind == 3) c.green = c.blue = c.red;  // grey
    if (kind == 4) {
      c.red &= 128, c.green &= 128, c.blue &= 128;  // system colours
    }
    return c;
  };

  // Optimized palettes: of a 24-bit picture, and of a 256-colour picture reduced to 236.
  tw_testing::BgrRows bgr(48, std::vector<unsigned char>(3 * 80 + 4));
  for (auto& row : bgr)
    for (int x = 0; x < 80; x++) {
      const MlwColor c = colour();
      row[3 * x] = c.blue, row[3 * x + 1] = c.green, row[3 * x + 2] = c.red;
    }
  MlwPixelRows rows = tw_testing::TrueColourRows(bgr, 80);
  MlwOptimizedPalette trueColour(rows, 236);
  ASSERT_EQ(1, trueColour.HasKeyMap());

  std::vector<MlwColor> colours(256);
  for (int i = 0; i < 256; i++)
    colours[i] = MlwColor{(unsigned char)i, (unsigned char)(i * 37), (unsigned char)(255 - i)};
  std::vector<unsigned char> indexes(256);
  for (int i = 0; i < 256; i++) indexes[i] = (unsigned char)i;
  MlwPixelRows palettePicture{};
  palettePicture.width = 256;
  palettePicture.height = 1;
  palettePicture.depth = 8;
  palettePicture.paletteCount = 256;
  palettePicture.palette = colours.data();
  palettePicture.rowCount = 1;
  palettePicture.context = indexes.data();
  palettePicture.GetRow = [](void* c, int) -> const unsigned char* { return static_cast<unsigned char*>(c); };
  MlwOptimizedPalette reduced(palettePicture, 236);
  ASSERT_EQ(1, reduced.HasKeyMap());
  ASSERT_EQ(1, reduced.m_reduced);

  struct Case {
    const char* what;
    int rowBits, dither;
    const MlwOptimizedPalette* palette;
    int depth;
  } cases[] = {
      {"default table", 8, 2, nullptr, 24},
      {"cube", 8, 3, nullptr, 24},
      {"optimized", 8, 1, &trueColour, 24},
      {"VGA 16", 4, 2, nullptr, 24},
      {"VGA 16, cube dither", 4, 3, nullptr, 24},
      {"default table, palette picture", 8, 2, nullptr, 8},
      {"cube, palette picture", 8, 3, nullptr, 8},
      {"optimized, reduced palette picture", 8, 1, &reduced, 8},
      {"VGA 16, palette picture", 4, 2, nullptr, 8},
  };
  const int count = 301;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Row r(c.depth, c.rowBits, count);
    r.c.ditherType = c.dither;
    r.c.optimized = const_cast<MlwOptimizedPalette*>(c.palette);
    r.c.paletteKind = c.palette ? MlwPaletteOptimized : MlwPaletteFixed;
    if (c.depth == 8) {
      for (int i = 0; i < 256; i++) colours[i] = colour();
      r.palette = colours;
      r.UsePalette();
    }
    std::unique_ptr<MlwFSDither> reference;
    for (int call = 0; call < 40; call++) {
      // Spans of every parity; the state is as wide as the first.
      int first = (int)(next() % 40), end = count - (int)(next() % 40);
      if (call == 0) first = 3, end = count - 4;
      if (!reference) reference = std::make_unique<MlwFSDither>(end - first, c.rowBits, c.dither, c.palette);
      std::vector<int> want(count, -1);
      for (int j = first; j < end; j++) {
        MlwColor col;
        if (c.depth == 24) {
          col = colour();
          r.Set24(j, col.red, col.green, col.blue);
        } else {
          const int v = (int)(next() % 256);
          r.SetValue(j, v);
          col = colours[v];
        }
        want[j] = reference->Step(col.red, col.green, col.blue);
      }
      if (c.rowBits == 8)
        MlwDitherRowTo8(r.c, count, first, end);
      else
        MlwDitherRowTo4(r.c, count, first, end);
      ASSERT_NE(nullptr, r.state);
      for (int j = first; j < end; j++)
        ASSERT_EQ(want[j], c.rowBits == 8 ? r.bytes[j] : r.Nibble(j)) << "call " << call << " pixel " << j;
      const MlwFSDither& got = *r.state;
      ASSERT_EQ(reference->m_converted, got.m_converted) << "call " << call;
      ASSERT_EQ(reference->m_redError, got.m_redError) << "call " << call;
      ASSERT_EQ(reference->m_greenError, got.m_greenError) << "call " << call;
      ASSERT_EQ(reference->m_blueError, got.m_blueError) << "call " << call;
      for (int k = 0; k < got.m_width + 2; k++) {
        const MlwFSDither::Cell* rows2[2][2] = {{reference->m_readRow, got.m_readRow},
                                                {reference->m_writeRow, got.m_writeRow}};
        for (const auto& pair : rows2) {
          ASSERT_EQ(pair[0][k].red, pair[1][k].red) << "call " << call << " cell " << k;
          ASSERT_EQ(pair[0][k].green, pair[1][k].green) << "call " << call << " cell " << k;
          ASSERT_EQ(pair[0][k].blue, pair[1][k].blue) << "call " << call << " cell " << k;
        }
      }
    }
  }
}
