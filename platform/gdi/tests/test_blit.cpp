// Blits, raster operations, stretch modes, rectangles, fills, scrolling and clipping.
#include <climits>
#include <functional>

#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

// Gives the bits that count in a stored pixel value. Depths 24 and 32 share 0xFFFFFF, so the
// fourth byte of a 32-bit pixel takes no part in a comparison.
uint32_t MaskOf(int depth) {
  return depth == 1 ? 1 : depth == 4 ? 15 : depth == 8 ? 255 : depth == 16 ? 0xFFFF : 0xFFFFFF;
}

// ---------------------------------------------------------------------------------------------
// Raster operations on stored values, for every depth.

struct RopValues {
  int depth;
  // Stored pixel values (a palette index, 5-6-5 bits or 0xRRGGBB), written with SetRaw, so no
  // colour matching comes between them and the operation.
  uint32_t s, d;
  COLORREF brush;
  uint32_t p;  // the brush's stored value
};

// The instantiated suite runs as Depths/gdiRop, which keeps it apart from the plain TEST further
// down that also uses the name gdiRop.
class gdiRop : public ::testing::TestWithParam<RopValues> {};

TEST_P(gdiRop, EachOperationCombinesStoredValues) {
  const RopValues& v = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(v.depth, 1));
  const uint32_t m = MaskOf(v.depth);
  struct Op {
    const char* name;
    DWORD rop;
    // Works on full 32-bit values, so an inverting operation also sets bits above the depth; the
    // comparison masks them off. At 8 bits NOTSRCCOPY of 0xA5 gives 0xFFFFFF5A here and 0x5A after
    // the mask.
    std::function<uint32_t(uint32_t, uint32_t, uint32_t)> f;  // (p, s, d)
  };
  // Traced for the 8-bit case (s 0xA5, d 0x3C): SRCERASE is 0xA5 & ~0x3C, that is 0xA5 & 0xC3 =
  // 0x81.
  const Op ops[] = {
      {"SRCCOPY", SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
      {"SRCAND", SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
      {"SRCPAINT", SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
      {"SRCINVERT", SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
      {"SRCERASE", SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
      {"NOTSRCCOPY", NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
      {"NOTSRCERASE", NOTSRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return ~(s | d); }},
      {"MERGECOPY", MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
      {"MERGEPAINT", MERGEPAINT, [](uint32_t, uint32_t s, uint32_t d) { return ~s | d; }},
      {"PATCOPY", PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
      {"PATPAINT", PATPAINT, [](uint32_t p, uint32_t s, uint32_t d) { return p | ~s | d; }},
      {"PATINVERT", PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
      {"DSTINVERT", DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
      {"BLACKNESS", BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
      {"WHITENESS", WHITENESS, [](uint32_t, uint32_t, uint32_t) { return ~0u; }},
  };
  Canvas src(1, 1), dst(1, 1);
  SetRaw(src.bm, 0, 0, v.s);
  HBRUSH brush = CreateSolidBrush(v.brush);
  HGDIOBJ old = SelectObject(dst.dc, brush);
  for (const Op& op : ops) {
    // Every operation overwrites the destination pixel, so it must be put back first; without this
    // each result would depend on the operation before it in the table.
    SetRaw(dst.bm, 0, 0, v.d);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, op.rop)) << op.name;
    EXPECT_EQ(Raw(dst.bm, 0, 0), op.f(v.p, v.s, v.d) & m) << op.name;
  }
  // The same operations without a source through PatBlt.
  SetRaw(dst.bm, 0, 0, v.d);
  EXPECT_TRUE(PatBlt(dst.dc, 0, 0, 1, 1, PATINVERT));
  // In the 8-bit case 249 ^ 0x3C = 0xC5.
  EXPECT_EQ(Raw(dst.bm, 0, 0), (v.p ^ v.d) & m);
  // SRCCOPY needs a source: PatBlt has none to offer, and BitBlt with a null source DC must refuse
  // it as well.
  EXPECT_FALSE(PatBlt(dst.dc, 0, 0, 1, 1, SRCCOPY));
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  // The brush has to leave the DC before it is deleted, since an object still selected into a DC
  // must not be destroyed.
  SelectObject(dst.dc, old);
  DeleteObject(brush);
}

// The last number is what the device stores for the brush colour: an index at 4 and 8 bits (yellow
// 11, red 249), 0xF800 for red at 16. At 24 and 32 bits red is the top byte, the reverse of a
// COLORREF, where red is the lowest. Depth 1 runs twice so that both brush values and both source
// bits are seen.
INSTANTIATE_TEST_SUITE_P(
    Depths, gdiRop,
    ::testing::Values(RopValues{1, 1, 0, RGB(255, 255, 255), 1}, RopValues{1, 0, 1, RGB(0, 0, 0), 0},
                      RopValues{4, 10, 6, RGB(255, 255, 0), 11},
                      RopValues{8, 0xA5, 0x3C, RGB(255, 0, 0), 249},
                      RopValues{16, 0xF0F0, 0x3C3C, RGB(255, 0, 0), 0xF800},
                      RopValues{24, 0x123456, 0x0F0F0F, RGB(0xAB, 0xCD, 0xEF), 0xABCDEF},
                      RopValues{32, 0x123456, 0x0F0F0F, RGB(0xAB, 0xCD, 0xEF), 0xABCDEF}));

// The call succeeds, yet the pixel keeps its value: a null brush makes PATCOPY a no-op and not a
// fill with some default colour.
TEST(gdiRop, HollowBrushPaintsNothing) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas c(2, 1);
  SetRaw(c.bm, 0, 0, 0x123456);
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  EXPECT_TRUE(PatBlt(c.dc, 0, 0, 2, 1, PATCOPY));
  EXPECT_EQ(Raw(c.bm, 0, 0), 0x123456u);
}

// ---------------------------------------------------------------------------------------------
// Monochrome and colour between each other.

TEST(gdiMonoColor, MonochromeSourceTakesTheTargetsTextAndBackgroundColours) {
  struct Case {
    int depth;
    COLORREF text, bk;
    // want0 is stored where the source bit is 0 (the text colour), want1 where it is 1 (the
    // background colour). With red text on blue at 16 bits, bit 0 becomes 0xF800 and bit 1 becomes
    // 0x001F.
    uint32_t want0, want1;
  } cases[] = {
      {24, RGB(10, 20, 30), RGB(200, 100, 50), 0x0A141E, 0xC86432},
      {32, RGB(10, 20, 30), RGB(200, 100, 50), 0x0A141E, 0xC86432},
      {16, RGB(255, 0, 0), RGB(0, 0, 255), 0xF800, 0x001F},
      {8, RGB(255, 0, 0), RGB(255, 255, 255), 249, 255},
      {4, RGB(0, 255, 0), RGB(128, 128, 128), 10, 7},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TwSetDisplayFormat(c.depth, 1));
    Canvas mono(2, 1, 1), dst(2, 1);
    SetRaw(mono.bm, 0, 0, 0);
    SetRaw(mono.bm, 1, 0, 1);
    SetTextColor(dst.dc, c.text);
    SetBkColor(dst.dc, c.bk);
    SetTextColor(mono.dc, RGB(1, 1, 1));  // the source's colours do not count
    SetBkColor(mono.dc, RGB(2, 2, 2));
    SetBkMode(dst.dc, TRANSPARENT);  // nor does the background mode
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(Raw(dst.bm, 0, 0), c.want0) << c.depth;
    EXPECT_EQ(Raw(dst.bm, 1, 0), c.want1) << c.depth;
  }
}

// In this direction the source DC's background colour decides: a pixel equal to it becomes 1, any
// other becomes 0. The near misses show that the match is exact on stored values: 0x010204 differs
// from 0x010203 by one step of blue, and 0xFFDF from 0xFFFF by the lowest green bit, and both give
// 0.
TEST(gdiMonoColor, ColourSourceGivesWhereItMatchesItsBackgroundColour) {
  struct Case {
    int depth;
    COLORREF bk;
    uint32_t pixels[3];
    uint32_t want[3];
  } cases[] = {
      {24, RGB(1, 2, 3), {0x010203, 0x010204, 0x010203}, {1, 0, 1}},
      {8, RGB(255, 0, 0), {249, 0, 255}, {1, 0, 0}},
      {16, RGB(255, 255, 255), {0xFFFF, 0xFFDF, 0}, {1, 0, 0}},
      {4, RGB(250, 5, 5), {9, 1, 9}, {1, 0, 1}},  // the background colour as the device shows it
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(TwSetDisplayFormat(c.depth, 1));
    Canvas src(3, 1), mono(3, 1, 1);
    for (int i = 0; i < 3; ++i) SetRaw(src.bm, i, 0, c.pixels[i]);
    SetBkColor(src.dc, c.bk);
    SetBkColor(mono.dc, RGB(0, 0, 0));  // the target's colours do not count
    ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Raw(mono.bm, i, 0), c.want[i]) << c.depth << " pixel " << i;
  }
}

// The first half of the usual mask technique. A 0 bit turns into black, and 0 & 0x123456 clears
// the pixel; a 1 bit turns into white, and 0xFFFFFF & 0x123456 leaves it as it was.
TEST(gdiMonoColor, MaskAndImageMakeTransparency) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas mask(2, 1, 1), dst(2, 1);
  SetRaw(mask.bm, 0, 0, 0);
  SetRaw(mask.bm, 1, 0, 1);
  SetRaw(dst.bm, 0, 0, 0x123456);
  SetRaw(dst.bm, 1, 0, 0x123456);
  BitBlt(dst.dc, 0, 0, 2, 1, mask.dc, 0, 0, SRCAND);  // black text, white background
  EXPECT_EQ(Raw(dst.bm, 0, 0), 0u);
  EXPECT_EQ(Raw(dst.bm, 1, 0), 0x123456u);
  // Monochrome to monochrome copies the bits whatever the colours.
  Canvas m2(2, 1, 1);
  // The colours are set the opposite way round from the defaults, so if they were applied between
  // two monochrome bitmaps the bits would come out inverted, as 1 and 0.
  SetTextColor(m2.dc, RGB(255, 255, 255));
  SetBkColor(m2.dc, RGB(0, 0, 0));
  BitBlt(m2.dc, 0, 0, 2, 1, mask.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(Raw(m2.bm, 0, 0), 0u);
  EXPECT_EQ(Raw(m2.bm, 1, 0), 1u);
}

// ---------------------------------------------------------------------------------------------
// Stretch modes.

struct StretchCase {
  int mode;
  // The two destination pixels expected after shrinking four source pixels to two, for the 24-bit
  // and for the monochrome bitmaps.
  uint32_t want24[2];
  uint32_t wantMono[2];
};

class gdiStretchMode : public ::testing::TestWithParam<StretchCase> {};

TEST_P(gdiStretchMode, ShrinkingByTwo) {
  const StretchCase& c = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  {
    Canvas src(4, 1), dst(2, 1);
    // Destination pixel 0 covers red and green, pixel 1 covers blue and white. COLORONCOLOR keeps
    // the first of each pair, BLACKONWHITE joins them with AND (0xFF0000 & 0x00FF00 = 0),
    // WHITEONBLACK with OR (0xFFFF00), and HALFTONE averages each channel, rounding down: 255 / 2
    // gives 0x7F.
    const uint32_t px[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) SetRaw(src.bm, i, 0, px[i]);
    // The mode is read from the destination DC, so it is set there and not on the source.
    SetStretchBltMode(dst.dc, c.mode);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(Raw(dst.bm, 0, 0), c.want24[0]);
    EXPECT_EQ(Raw(dst.bm, 1, 0), c.want24[1]);
  }
  {
    Canvas src(4, 1, 1), dst(2, 1, 1);
    // The pairs are 1,0 and 1,1. Only the first can tell the modes apart: AND gives 0 and OR gives
    // 1, while the second gives 1 in every mode.
    const uint32_t px[4] = {1, 0, 1, 1};
    for (int i = 0; i < 4; ++i) SetRaw(src.bm, i, 0, px[i]);
    SetStretchBltMode(dst.dc, c.mode);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(Raw(dst.bm, 0, 0), c.wantMono[0]);
    EXPECT_EQ(Raw(dst.bm, 1, 0), c.wantMono[1]);
  }
}

TEST_P(gdiStretchMode, EnlargingRepeatsPixelsInEveryMode) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas src(2, 1), dst(5, 1);
  SetRaw(src.bm, 0, 0, 0x111111);
  SetRaw(src.bm, 1, 0, 0x222222);
  SetStretchBltMode(dst.dc, GetParam().mode);
  StretchBlt(dst.dc, 0, 0, 5, 1, src.dc, 0, 0, 2, 1, SRCCOPY);
  // Destination pixel i takes source pixel i * 2 / 5, rounded down: 0, 0, 0, 1, 1. The modes
  // differ only where several source pixels meet in one, so even HALFTONE must not blend here.
  const uint32_t want[5] = {0x111111, 0x111111, 0x111111, 0x222222, 0x222222};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Raw(dst.bm, i, 0), want[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, gdiStretchMode,
                         ::testing::Values(StretchCase{COLORONCOLOR, {0xFF0000, 0x0000FF}, {1, 1}},
                                           StretchCase{BLACKONWHITE, {0x000000, 0x0000FF}, {0, 1}},
                                           StretchCase{WHITEONBLACK, {0xFFFF00, 0xFFFFFF}, {1, 1}},
                                           StretchCase{HALFTONE, {0x7F7F00, 0x7F7FFF}, {0, 1}}));

TEST(gdiStretchBlt, RowsMirroringAndTheDefaultMode) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  Canvas src(3, 4), dst(3, 4);
  EXPECT_EQ(GetStretchBltMode(dst.dc), BLACKONWHITE);
  // Each value names its place, the row in the high four bits and the column in the low four, so a
  // wrong result tells which source pixel was read.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) SetRaw(src.bm, x, y, uint32_t(16 * y + x));
  SetStretchBltMode(dst.dc, COLORONCOLOR);
  // Rows shrink the same way as columns: rows 0 and 2 of 4.
  StretchBlt(dst.dc, 0, 0, 3, 2, src.dc, 0, 0, 3, 4, SRCCOPY);
  EXPECT_EQ(Raw(dst.bm, 1, 0), 1u);
  // 33 is 16 * 2 + 1: row 2, column 1 of the source.
  EXPECT_EQ(Raw(dst.bm, 1, 1), 33u);
  // Opposite signs mirror; equal signs do not.
  StretchBlt(dst.dc, 3, 2, -3, 1, src.dc, 0, 0, 3, 1, SRCCOPY);
  // Starting at 3 with width -3 covers columns 0 to 2 from the right, so column 0 receives source
  // column 2.
  EXPECT_EQ(Raw(dst.bm, 0, 2), 2u);
  EXPECT_EQ(Raw(dst.bm, 2, 2), 0u);
  // Both rectangles now run from right to left over columns 0 to 2, and the two reversals cancel
  // out.
  StretchBlt(dst.dc, 3, 3, -3, 1, src.dc, 3, 0, -3, 1, SRCCOPY);
  EXPECT_EQ(Raw(dst.bm, 0, 3), 0u);
  EXPECT_EQ(Raw(dst.bm, 2, 3), 2u);
  StretchBlt(dst.dc, 0, 2, 3, -1, src.dc, 0, 3, 3, 1, SRCCOPY);  // covers row 1, from source row 3
  // 48 is 16 * 3 + 0. It replaces the 32 that the first shrink left in this pixel.
  EXPECT_EQ(Raw(dst.bm, 0, 1), 48u);
}

// ---------------------------------------------------------------------------------------------
// Clipping.

TEST(gdiClipping, TransfersDrawOnlyWhatLiesInsideBothBitmaps) {
  // The guard bitmap is never a target of any call, so a change in it means that a transfer wrote
  // outside its own bitmap.
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  Canvas src(3, 3), dst(3, 3), guard(3, 3);
  // The value is 10 * y + x + 1. The added 1 keeps every source value different from the 0 that
  // BLACKNESS leaves.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) SetRaw(src.bm, x, y, uint32_t(10 * y + x + 1)), SetRaw(guard.bm, x, y, 77);
  // Destination partly outside: (0,0) receives source (1,1).
  PatBlt(dst.dc, 0, 0, 3, 3, BLACKNESS);
  BitBlt(dst.dc, -1, -1, 3, 3, src.dc, 0, 0, SRCCOPY);
  // 12 is 10 * 1 + 1 + 1, the source pixel (1,1). In the same way 23 below is (2,2), while
  // destination (2,2) would need source (3,3), which does not exist, and stays 0.
  EXPECT_EQ(Raw(dst.bm, 0, 0), 12u);
  EXPECT_EQ(Raw(dst.bm, 1, 1), 23u);
  EXPECT_EQ(Raw(dst.bm, 2, 2), 0u);
  // Source partly outside: destination pixels without a source pixel keep their values.
  PatBlt(dst.dc, 0, 0, 3, 3, BLACKNESS);
  BitBlt(dst.dc, 0, 0, 3, 1, src.dc, 2, 0, SRCCOPY);
  // Source column 2 holds 3. Destination column 1 would need source column 3, beyond the bitmap,
  // so it keeps its 0.
  EXPECT_EQ(Raw(dst.bm, 0, 0), 3u);
  EXPECT_EQ(Raw(dst.bm, 1, 0), 0u);
  // Extreme values never crash and never write elsewhere.
  const int vals[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  // All 49 pairs go through every drawing call. Neither return values nor the target's pixels are
  // checked, since the point is only that the calls come back and the guard survives.
  for (int v : vals)
    for (int w : vals) {
      BitBlt(dst.dc, v, w, w, v, src.dc, w, v, SRCCOPY);
      StretchBlt(dst.dc, v, v, w, w, src.dc, w, w, v, v, SRCCOPY);
      StretchBlt(dst.dc, 0, 0, v, w, src.dc, 0, 0, w, v, SRCCOPY);
      PatBlt(dst.dc, v, w, v, w, PATINVERT);
      Rectangle(dst.dc, v, w, w, v);
      RECT r{v, w, w, v};
      FillRect(dst.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      ScrollDC(dst.dc, v, w, nullptr, nullptr, nullptr, nullptr);
    }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Raw(guard.bm, x, y), 77u);
}

// A plain copy at the same size goes row by row; MERGECOPY with a white brush gives the same
// pixels through the per-pixel path. Both must agree for every depth, wherever the rectangles
// are clipped, for blits between bitmaps and for DIBs (both orientations).
TEST(gdiClipping, PlainCopiesAgreeWithThePixelByPixelPath) {
  // The value bits a pixel of each depth keeps (32-bit pixels keep their fourth byte at 0).
  auto maskOf = [](int depth) { return depth >= 24 ? 0xFFFFFFu : (1u << depth) - 1; };
  struct Rect {
    int dx, dy, w, h, sx, sy;
  };
  // Each rectangle is clipped in a different way on the 7 x 5 bitmaps: by the target's left and
  // top, by its right and bottom, by the source on either side, with negative extents, and down to
  // a single pixel (the last, where only (6,4) is inside). In {-5, 0, 20, 1, 0, 4} target columns
  // 0 and 1 receive source columns 5 and 6, and the rest has no source.
  const Rect rects[] = {{0, 0, 7, 5, 0, 0}, {-2, -1, 7, 5, 0, 0}, {3, 2, 7, 5, 1, 1},   {0, 0, 7, 5, -3, -2},
                        {1, 1, 4, 3, 5, 3}, {2, 1, -3, -2, 4, 3}, {-5, 0, 20, 1, 0, 4}, {6, 4, 3, 3, 0, 0}};
  // Returns whole scan lines, padding included, so the comparisons also notice a path that writes
  // past the last pixel of a row.
  auto bitsOf = [](HBITMAP bm) {
    std::vector<uint8_t> v(size_t(Info(bm).bmWidthBytes) * size_t(Info(bm).bmHeight));
    GetBitmapBits(bm, LONG(v.size()), v.data());
    return v;
  };
  for (int depth : kDepths) {
    ASSERT_TRUE(TwSetDisplayFormat(depth, 1));
    Canvas src(7, 5);
    // At depth 1 the mask leaves the lowest bit, which is 1 where x + y is even: a checkerboard,
    // so a shift by one pixel still shows.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) SetRaw(src.bm, x, y, uint32_t(x * 37 + y * 91 + 5) & maskOf(depth));
    for (const Rect& r : rects) {
      Canvas a(7, 5), b(7, 5);
      // Both targets start out identical and white, so pixels that clipping leaves alone compare
      // equal. The white brush makes MERGECOPY, which is pattern AND source, return the source
      // itself, as 255 & s does at 8 bits.
      for (Canvas* c : {&a, &b}) {
        PatBlt(c->dc, 0, 0, 7, 5, WHITENESS);
        SelectObject(c->dc, GetStockObject(WHITE_BRUSH));
      }
      BitBlt(a.dc, r.dx, r.dy, r.w, r.h, src.dc, r.sx, r.sy, SRCCOPY);
      BitBlt(b.dc, r.dx, r.dy, r.w, r.h, src.dc, r.sx, r.sy, MERGECOPY);
      EXPECT_EQ(bitsOf(a.bm), bitsOf(b.bm)) << "BitBlt, depth " << depth << " at " << r.dx << "," << r.dy;
      for (int bpp : {4, 8, 24, 32})
        for (bool topDown : {false, true}) {
          // A negative height marks a DIB whose first row in memory is the top one; a positive
          // height means bottom-up.
          DibHeader head(7, topDown ? -5 : 5, bpp);
          std::vector<uint8_t> dib(size_t(DibStride(7, bpp)) * 5);
          for (size_t i = 0; i < dib.size(); ++i) dib[i] = uint8_t(i * 53 + 11);
          // Only these depths look colours up in a table, 16 entries at 4 bits and 256 at 8. The
          // products wrap at 256, which is fine because both calls read the same table.
          if (bpp <= 8)
            for (int i = 0; i < (1 << bpp); ++i)
              head.colors[i] = RGBQUAD{uint8_t(i * 29), uint8_t(255 - i * 7), uint8_t(i * 83), 0};
          // The targets still hold the result of the previous blit; without a fresh start, a pixel
          // that one path failed to write could keep a matching old value.
          for (Canvas* c : {&a, &b}) PatBlt(c->dc, 0, 0, 7, 5, WHITENESS);
          // Source and target extents are equal, so nothing is scaled and the two calls differ
          // only in the raster operation.
          StretchDIBits(a.dc, r.dx, r.dy, r.w, r.h, r.sx, r.sy, r.w, r.h, dib.data(), head.bmi(),
                        DIB_RGB_COLORS, SRCCOPY);
          StretchDIBits(b.dc, r.dx, r.dy, r.w, r.h, r.sx, r.sy, r.w, r.h, dib.data(), head.bmi(),
                        DIB_RGB_COLORS, MERGECOPY);
          EXPECT_EQ(bitsOf(a.bm), bitsOf(b.bm)) << bpp << "-bit DIB" << (topDown ? " top-down" : "")
                                                << ", depth " << depth << " at " << r.dx << "," << r.dy;
        }
    }
  }
}

// The source must be read as it was before the call. Copying in place from left to right would
// spread the first pixel and give 1, 1, 1, 1 in place of 1, 1, 2, 3.
TEST(gdiClipping, OverlappingBlitOnOneBitmap) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas c(4, 1);
  for (int i = 0; i < 4; ++i) SetRaw(c.bm, i, 0, uint32_t(i + 1));
  BitBlt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY);
  const uint32_t want[4] = {1, 1, 2, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Raw(c.bm, i, 0), want[i]);
  EXPECT_EQ(SetPixel(c.dc, 4, 0, RGB(1, 1, 1)), CLR_INVALID);
  EXPECT_EQ(GetPixel(c.dc, -1, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(c.dc, 0, 1), CLR_INVALID);
}

// ---------------------------------------------------------------------------------------------
// Rectangle, FillRect, PatBlt extents, for every depth.

class gdiShapes : public ::testing::TestWithParam<int> {
 protected:
  // The format has to be in place before a test body creates its Canvas, whose bitmap takes the
  // depth of the display.
  void SetUp() override { ASSERT_TRUE(TwSetDisplayFormat(GetParam(), 1)); }
  // '#' black, '.' white, one string per row.
  static void Expect(Canvas& c, const std::vector<std::string>& rows) {
    // Reads through GetPixel and not raw values, so one drawing serves every depth. Any colour
    // other than pure black or white appears as '?' and fails the row.
    for (int y = 0; y < int(rows.size()); ++y) {
      std::string got;
      for (int x = 0; x < int(rows[size_t(y)].size()); ++x) {
        COLORREF p = GetPixel(c.dc, x, y);
        got += p == RGB(0, 0, 0) ? '#' : p == RGB(255, 255, 255) ? '.' : '?';
      }
      EXPECT_EQ(got, rows[size_t(y)]) << "row " << y;
    }
  }
};

// The right and bottom edges are exclusive, and a null pen loses one more pixel there: (1,1)-(4,4)
// fills columns and rows 1 to 2 only. That is why covering the whole 6 x 5 bitmap takes 7 and 6.
TEST_P(gdiShapes, RectangleWithNullPenFillsOneLessEachWay) {
  Canvas c(6, 5);
  PatBlt(c.dc, 0, 0, 6, 5, BLACKNESS);
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  EXPECT_TRUE(Rectangle(c.dc, 1, 1, 4, 4));
  Expect(c, {"######", "#..###", "#..###", "######", "######"});
  Rectangle(c.dc, 0, 0, 6 + 1, 5 + 1);  // the whole bitmap
  Expect(c, {"......", "......", "......", "......", "......"});
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  Rectangle(c.dc, 4, 3, 1, 1);  // corners in any order
  Expect(c, {"......", ".##...", "......", "......", "......"});
}

TEST_P(gdiShapes, RectangleWithPenOutlinesInsideAndFillsTheRest) {
  Canvas c(6, 5);
  PatBlt(c.dc, 0, 0, 6, 5, WHITENESS);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  // The outline runs along columns 0 and 4 and rows 0 and 3, just inside the exclusive edges. The
  // null brush leaves the interior as WHITENESS painted it.
  Rectangle(c.dc, 0, 0, 5, 4);
  Expect(c, {"#####.", "#...#.", "#...#.", "#####.", "......"});
  // A pen of width 2 grows inwards: two pixels on each side of 6 x 5 leave only columns 2 and 3 of
  // row 2.
  HPEN wide = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(c.dc, wide);
  PatBlt(c.dc, 0, 0, 6, 5, WHITENESS);
  Rectangle(c.dc, 0, 0, 6, 5);
  Expect(c, {"######", "######", "##..##", "######", "######"});
  SelectObject(c.dc, old);
  DeleteObject(wide);
  // White on white hides the outline, which takes columns and rows 1 and 4, so what shows is
  // exactly the area the brush fills: columns and rows 2 to 3.
  SelectObject(c.dc, GetStockObject(WHITE_PEN));
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  PatBlt(c.dc, 0, 0, 6, 5, WHITENESS);
  Rectangle(c.dc, 1, 1, 5, 5);
  Expect(c, {"......", "......", "..##..", "..##..", "......"});
}

TEST_P(gdiShapes, FillRectAndPatBltExtents) {
  Canvas c(6, 2);
  PatBlt(c.dc, 0, 0, 6, 2, WHITENESS);
  // FillRect leaves out the right and bottom edges, and without a pen nothing more is lost:
  // columns 1 and 2 of row 0.
  RECT r{1, 0, 3, 1};
  EXPECT_EQ(FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
  Expect(c, {".##...", "......"});
  EXPECT_EQ(FillRect(c.dc, &r, nullptr), 0);
  // Left equals right, so the rectangle has no width and must paint nothing, even though it is two
  // rows high.
  RECT empty{3, 0, 3, 2};
  FillRect(c.dc, &empty, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // Negative extents reach left and up from the given corner.
  PatBlt(c.dc, 6, 2, -2, -1, BLACKNESS);
  // From (6,2), width -2 and height -1 cover columns 4 and 5 of row 1; the corner itself is not
  // painted.
  Expect(c, {".##...", "....##"});
}

INSTANTIATE_TEST_SUITE_P(Depths, gdiShapes, ::testing::ValuesIn(kDepths));

// ---------------------------------------------------------------------------------------------
// ScrollDC, for every depth.

class gdiScroll : public ::testing::TestWithParam<int> {};

TEST_P(gdiScroll, MovesPixelsAndLeavesUncoveredOnesAlone) {
  const int depth = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(depth, 1));
  const uint32_t m = MaskOf(depth);
  // At depth 1 the pixels alternate 0, 1, 0, 1, so a shift by two looks like no shift at all;
  // there the case with dx 1 is the one that shows movement. The other depths give each of the six
  // pixels its own value.
  auto value = [&](int i) { return depth == 1 ? uint32_t(i & 1) : uint32_t(i + 1) & m; };
  struct Case {
    int dx, dy;
    RECT scroll, clip;
    std::vector<int> want;  // source index of each of the 6 pixels of row 0
    // The area ScrollDC reports as uncovered, which the caller is expected to repaint.
    RECT update;
  };
  // In the third case the clip ends at column 3, so only pixel 2 receives anything (from pixel 0).
  // In the fourth, columns 2 to 4 move right by one and pixel 5 is written although it lies
  // outside the scroll rectangle: the clip limits the target, not the scroll rectangle. A shift of
  // 9 moves nothing into view and uncovers everything.
  const Case cases[] = {
      {2, 0, {0, 0, 6, 1}, {0, 0, 6, 1}, {0, 1, 0, 1, 2, 3}, {0, 0, 2, 1}},
      {-2, 0, {0, 0, 6, 1}, {0, 0, 6, 1}, {2, 3, 4, 5, 4, 5}, {4, 0, 6, 1}},
      {2, 0, {0, 0, 6, 1}, {0, 0, 3, 1}, {0, 1, 0, 3, 4, 5}, {0, 0, 2, 1}},
      {1, 0, {2, 0, 5, 1}, {0, 0, 6, 1}, {0, 1, 2, 2, 3, 4}, {2, 0, 3, 1}},
      {9, 0, {0, 0, 6, 1}, {0, 0, 6, 1}, {0, 1, 2, 3, 4, 5}, {0, 0, 6, 1}},
      {0, 1, {0, 0, 6, 2}, {0, 0, 6, 2}, {0, 1, 2, 3, 4, 5}, {0, 0, 6, 1}},
  };
  for (const Case& c : cases) {
    Canvas cv(6, 2);
    // Both rows get the same values, so for the vertical case it is row 0 staying unchanged and
    // the update rectangle that are checked.
    for (int i = 0; i < 6; ++i) SetRaw(cv.bm, i, 0, value(i)), SetRaw(cv.bm, i, 1, value(i));
    // Starts with values no case expects, so a rectangle that was never filled in fails.
    RECT upd{-1, -1, -1, -1};
    EXPECT_TRUE(ScrollDC(cv.dc, c.dx, c.dy, &c.scroll, &c.clip, nullptr, &upd));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(Raw(cv.bm, i, 0), value(c.want[size_t(i)])) << c.dx << " pixel " << i;
    EXPECT_EQ(upd.left, c.update.left) << c.dx;
    EXPECT_EQ(upd.top, c.update.top) << c.dx;
    EXPECT_EQ(upd.right, c.update.right) << c.dx;
    EXPECT_EQ(upd.bottom, c.update.bottom) << c.dx;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, gdiScroll, ::testing::ValuesIn(kDepths));

}  // namespace
