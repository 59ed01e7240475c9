// Direct drawing: block placement, every depth at the picture's own size on a 24-bit
// display, grey ramps, the stretch mode, 64-bit placement, rows not loaded, and
// mlwrender --print against ImageMagick's -sample.
#include <gtest/gtest.h>
#include <tw/twgdi.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "colour/MlwMultiplePalette.h"
#include "test_output_support.h"
#include "tw_testing/corpus.h"

namespace fs = std::filesystem;
using outtest::Bytes;
using tw_testing::RunCommand;
using tw_testing::ShellQuote;

namespace {

// A 24-bit memory context of w x h pixels, white.
struct Surface {
  Surface(int w, int h) : width(w), height(h) {
    TwSetDisplayFormat(24, 1);
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
    PatBlt(dc, 0, 0, w, h, WHITENESS);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  unsigned Pixel(int x, int y) const {
    COLORREF c = GetPixel(dc, x, y);
    return unsigned(GetRValue(c)) << 16 | unsigned(GetGValue(c)) << 8 | GetBValue(c);
  }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

unsigned Rgb(const MlwColor& c) { return unsigned(c.red) << 16 | unsigned(c.green) << 8 | c.blue; }

struct PlacementCase {
  int y, height;
  std::vector<std::pair<int, int>> bands;  // first and last target row of each block
};

class imagelib_draw_placement : public ::testing::TestWithParam<PlacementCase> {};

// A 24-bit picture 545 pixels wide has 1636 row bytes and 40 rows a block: 100 rows are
// blocks of 40, 40 and 20. Each block has a colour of its own.
TEST_P(imagelib_draw_placement, BlocksLandWhereTheirRowsScale) {
  const PlacementCase& c = GetParam();
  const unsigned colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  MarlowImageP p;
  outtest::Fill(p, 545, 100, 24, {}, [&](int, int y) { return colours[y / 40]; });
  ASSERT_EQ(p.GetStore()->m_rowsPerBlock, 40);
  ASSERT_EQ(p.GetStore()->m_blockCount, 3);
  Surface s(8, 250);
  p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, c.y, 8, c.height);
  for (int row = 0; row < s.height; ++row) {
    unsigned want = 0xFFFFFF;
    for (int b = 0; b < 3; ++b)
      if (row >= c.bands[size_t(b)].first && row <= c.bands[size_t(b)].second) want = colours[b];
    EXPECT_EQ(s.Pixel(3, row), want) << "target row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_draw, imagelib_draw_placement,
                         ::testing::Values(PlacementCase{10, 50, {{10, 29}, {30, 49}, {50, 59}}},
                                           PlacementCase{0, 100, {{0, 39}, {40, 79}, {80, 99}}},
                                           PlacementCase{5, 200, {{5, 84}, {85, 164}, {165, 204}}},
                                           // 40 x 7 / 100 = 2, 80 x 7 / 100 = 5
                                           PlacementCase{0, 7, {{0, 1}, {2, 4}, {5, 6}}}));

struct DepthCase {
  const char* name;
  int depth;
  int paletteCount;
};

class imagelib_draw_depth : public ::testing::TestWithParam<DepthCase> {};

// At the picture's own size every pixel shows its colour: the palette entry (entry 0 for
// values beyond the palette), the grey ramp of pictures without a palette (2-bit ones too).
TEST_P(imagelib_draw_depth, OwnSizeShowsEveryPixel) {
  const DepthCase& c = GetParam();
  std::vector<MlwColor> pal;
  for (int i = 0; i < c.paletteCount; ++i)
    pal.push_back(MlwColor{static_cast<unsigned char>(i * 29 + 3), static_cast<unsigned char>(200 - i * 3),
                           static_cast<unsigned char>(i * 91)});
  std::mt19937 rng(7);
  MarlowImageP p;
  const int w = 37, h = 23;
  outtest::Fill(p, w, h, c.depth, pal, [&](int, int) { return unsigned(rng()); });
  Surface s(w, h);
  p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, 0, w, h);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned want = Rgb(outtest::ColourOf(*p.GetStore(), outtest::Value(*p.GetStore(), x, y)));
      if (s.Pixel(x, y) != want && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << s.Pixel(x, y) << " not " << want;
    }
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(
    imagelib_draw, imagelib_draw_depth,
    ::testing::Values(DepthCase{"bit1_no_palette", 1, 0}, DepthCase{"bit1_palette", 1, 2},
                      DepthCase{"bit2_no_palette", 2, 0}, DepthCase{"bit2_palette", 2, 4},
                      DepthCase{"bit2_short_palette", 2, 3}, DepthCase{"bit4_no_palette", 4, 0},
                      DepthCase{"bit4_palette", 4, 16}, DepthCase{"bit4_short_palette", 4, 6},
                      DepthCase{"bit8_no_palette", 8, 0}, DepthCase{"bit8_palette", 8, 256},
                      DepthCase{"bit8_short_palette", 8, 40}, DepthCase{"rgb24", 24, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer copies plainly (a shrink takes the first covered pixel rather than mixing
// them), whatever the context's mode, and leaves the context's mode as it found it.
TEST(imagelib_draw, StretchModeSetForTheTransferAndRestored) {
  for (int mode : {BLACKONWHITE, WHITEONBLACK, HALFTONE, COLORONCOLOR}) {
    MarlowImageP p;
    outtest::Fill(p, 2, 1, 24, {}, [](int x, int) { return x == 0 ? 0xFF0000u : 0x00FFFFu; });
    Surface s(1, 1);
    SetStretchBltMode(s.dc, mode);
    p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, 0, 1, 1);
    EXPECT_EQ(s.Pixel(0, 0), 0xFF0000u) << "mode " << mode;
    EXPECT_EQ(GetStretchBltMode(s.dc), mode);
  }
}

// Block placement products beyond 32 bits: 80 rows x a target height of 2^30.
TEST(imagelib_draw, PlacementIn64Bits) {
  const unsigned colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  MarlowImageP p;
  outtest::Fill(p, 545, 100, 24, {}, [&](int, int y) { return colours[y / 40]; });
  const int height = 1 << 30;
  const int y = -static_cast<int>(80LL * height / 100);  // block 2 starts at target row 0
  Surface s(4, 16);
  p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, y, 4, height);
  for (int row = 0; row < s.height; ++row) EXPECT_EQ(s.Pixel(1, row), colours[2]) << "row " << row;
}

// Rows the store never received are not drawn: the context keeps what it had there.
TEST(imagelib_draw, RowsNotLoadedAreNotDrawn) {
  MarlowImageP p;
  outtest::Fill(p, 3, 6, 8, {}, [](int, int) { return 100u; });
  p.GetStore()->m_firstLoadedRow = 2;
  p.GetStore()->m_loadedRowCount = 3;
  p.GetStore()->m_complete = 0;
  Surface s(3, 6);
  p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, 0, 3, 6);
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(s.Pixel(1, row), row >= 2 && row <= 4 ? 0x646464u : 0xFFFFFFu) << "row " << row;
}

TEST(imagelib_draw, NoStoreDrawsNothingAndTheSharedTableEndsAtTheCube) {
  Surface s(2, 2);
  MarlowImageP empty;
  empty.PrintToDisplay(MlwPrintInfo{s.dc}, 0, 0, 2, 2);
  EXPECT_EQ(s.Pixel(0, 0), 0xFFFFFFu);
  MlwSharedMultiplePalette().SetDither(2);
  MarlowImageP p;
  outtest::Fill(p, 2, 2, 8, {}, [](int, int) { return 0u; });
  p.PrintToDisplay(MlwPrintInfo{s.dc}, 0, 0, 2, 2);
  EXPECT_EQ(MlwSharedMultiplePalette().GetDither(), 3);
  EXPECT_EQ(s.Pixel(0, 0), 0u);
  MlwSharedMultiplePalette().SetDither(2);
}

// mlwrender --print at the picture's own size equals the picture; at half and double size
// it equals ImageMagick's -sample where the size divides evenly, and stays within 25 dB of
// it otherwise (the transfer takes the first covered pixel of each block, -sample the one at
// the middle, so single rows and columns shift).
TEST(imagelib_draw_tools, PrintAgainstImageMagickSample) {
  TW_REQUIRE_CORPUS("gif");
  TW_REQUIRE_CORPUS("jpeg");
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("convert");
  TW_REQUIRE_TOOL("compare");
  auto dir = tw_testing::ScratchDir("draw_tools");
  auto bmp24 = dir / "testorig.bmp";
  ASSERT_TRUE(RunCommand("convert " + ShellQuote(tw_testing::CorpusDir() / "jpeg" / "testorig.ppm") +
                         " BMP3:" + ShellQuote(bmp24)));
  struct Source {
    std::string name;
    fs::path picture, reference;
    bool even;  // the half size divides evenly
  };
  auto gifs = tw_testing::CorpusDir() / "gif";
  std::vector<Source> sources = {{"hat", gifs / "hat.gif", dir / "hat.pnm", true},
                                 {"hibiscus", gifs / "hibiscus.regular.gif", dir / "hibiscus.pnm", true},
                                 {"bricks_grey", gifs / "bricks-gray.gif", dir / "bricks.pnm", true},
                                 {"rgb24", bmp24, tw_testing::CorpusDir() / "jpeg" / "testorig.ppm", false}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    if (s.picture.extension() == ".gif") {
      ASSERT_TRUE(
          RunCommand("giftopnm " + ShellQuote(s.picture) + " >" + ShellQuote(s.reference) + " 2>/dev/null"));
    }
    int w = 0, h = 0;
    ASSERT_FALSE(outtest::PnmRgb(s.reference, &w, &h).empty());
    struct Size {
      const char* name;
      int w, h;
    } sizes[] = {{"own", w, h}, {"half", w / 2, h / 2}, {"double", 2 * w, 2 * h}};
    for (const Size& z : sizes) {
      SCOPED_TRACE(z.name);
      const std::string size = std::to_string(z.w) + "x" + std::to_string(z.h);
      auto out = dir / (s.name + "." + z.name + ".bmp");
      ASSERT_TRUE(RunCommand(ShellQuote(MLWRENDER_FILE) + " " + ShellQuote(s.picture) + " --print " + size +
                             " " + ShellQuote(out) + " >/dev/null"));
      auto got = dir / (s.name + "." + z.name + ".ppm");
      auto want = dir / (s.name + "." + z.name + ".sample.ppm");
      ASSERT_TRUE(RunCommand("convert " + ShellQuote(out) + " ppm:" + ShellQuote(got)));
      ASSERT_TRUE(
          RunCommand("convert " + ShellQuote(s.reference) + " -sample " + size + "! " + ShellQuote(want)));
      const bool exact = std::string(z.name) != "half" || s.even;
      if (exact) {
        EXPECT_TRUE(outtest::PnmRgb(got) == outtest::PnmRgb(want));
      } else {
        EXPECT_GE(outtest::Psnr(want, got), 25.0);
      }
    }
  }
}

}  // namespace
