// Colour reduction against netpbm: Floyd-Steinberg remapping to the same fixed palettes
// (pnmremap -fs) and median-cut quantisation (pnmcolormap). The pixels differ by design;
// the size of the error must not.
#include "test_render_support.h"

#include <tw_testing/corpus.h>
#include <tw_testing/pixel_rows.h>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwOptimizedPalette.h"

using namespace render_test;

namespace {

bool HaveNetpbm() {
  return std::system("pnmremap -version >/dev/null 2>&1") == 0 &&
         std::system("pnmcolormap -version >/dev/null 2>&1") == 0;
}

#define REQUIRE_NETPBM()                                         \
  do {                                                           \
    if (!HaveNetpbm()) {                                         \
      if (tw_testing::RunningInCI()) FAIL() << "netpbm missing"; \
      GTEST_SKIP() << "netpbm is not installed";                 \
    }                                                            \
  } while (0)

Pixels Table(const MlwColor* t, int n) {
  Pixels p(n, 1);
  for (int i = 0; i < n; i++) p.at(i, 0) = Rgb{t[i].red, t[i].green, t[i].blue};
  return p;
}

Pixels RunTool(const std::string& command, const std::filesystem::path& out) {
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return ReadPpm(out);
}

// The display bitmap of a 24-bit picture for a display depth and dither type.
Pixels Render(const Pixels& px, int bpp, MlwDitherType dither, int* paletteSize = nullptr) {
  Display d(bpp);
  MarlowImage picture;
  picture.SetDither(dither);
  Push(picture, Bmp24(px), 1 << 22);
  Pixels got = ReadBack(picture.GetBitmap(d.md()));
  if (paletteSize) *paletteSize = picture.GetNumPalette();
  return got;
}

TEST(imagelib_render_netpbm, FixedPaletteDiffusionMatchesPnmremap) {
  REQUIRE_NETPBM();
  const auto dir = tw_testing::ScratchDir("render_netpbm_fixed");
  const Pixels px = Colourful(160, 120);
  WritePpm(dir / "picture.ppm", px);
  MlwColor table[kMlwFixedCount];
  struct Case {
    const char* name;
    int bpp;
    MlwDitherType dither;
    Pixels map;
  } cases[] = {
      {"default table", 8, MlwDitherFixed, Pixels()},
      {"cube", 8, MlwDitherCube, Pixels()},
      {"VGA 16", 4, MlwDitherFixed, Table(kMlwVga16, kMlwVga16Count)},
      {"black and white", 1, MlwDitherFixed, Table(kMlwBlackWhite, kMlwBlackWhiteCount)},
  };
  MlwBuildDefaultTable(table);
  cases[0].map = Table(table, kMlwFixedCount);
  MlwBuildCubeTable(table);
  cases[1].map = Table(table, kMlwFixedCount);
  for (const Case& c : cases) {
    WritePpm(dir / "map.ppm", c.map);
    Pixels ref =
        RunTool("pnmremap -fs -mapfile=" + (dir / "map.ppm").string() + " " + (dir / "picture.ppm").string() +
                    " > " + (dir / "ref.ppm").string() + " 2>/dev/null",
                dir / "ref.ppm");
    ASSERT_EQ(px.p.size(), ref.p.size());
    Pixels ours = Render(px, c.bpp, c.dither);
    // Every pixel is a palette colour.
    for (const Rgb& q : ours.p) {
      bool found = false;
      for (const Rgb& m : c.map.p) found = found || m == q;
      ASSERT_TRUE(found) << c.name << " " << q;
    }
    const double a = Psnr(px, ours), b = Psnr(px, ref);
    RecordProperty(std::string(c.name) + " PSNR ours", std::to_string(a));
    RecordProperty(std::string(c.name) + " PSNR pnmremap", std::to_string(b));
    EXPECT_NEAR(a, b, 2.0) << c.name << ": ours " << a << " dB, pnmremap -fs " << b << " dB";
  }
}

TEST(imagelib_render_netpbm, OptimizedPaletteMatchesPnmcolormap) {
  REQUIRE_NETPBM();
  const auto dir = tw_testing::ScratchDir("render_netpbm_optimized");
  const Pixels px = Colourful(160, 120);
  WritePpm(dir / "picture.ppm", px);
  const std::string pic = (dir / "picture.ppm").string(), map = (dir / "map.ppm").string();
  EXPECT_EQ(0, std::system(("pnmcolormap 236 " + pic + " > " + map + " 2>/dev/null").c_str()));
  Pixels refFs =
      RunTool("pnmremap -fs -mapfile=" + map + " " + pic + " > " + (dir / "fs.ppm").string() + " 2>/dev/null",
              dir / "fs.ppm");
  Pixels refNearest = RunTool(
      "pnmremap -nofs -mapfile=" + map + " " + pic + " > " + (dir / "nofs.ppm").string() + " 2>/dev/null",
      dir / "nofs.ppm");

  // The palette alone, each pixel to the entry its inverse map names.
  tw_testing::BgrRows bgr(px.h, std::vector<unsigned char>(px.w * 3 + 4));
  for (int y = 0; y < px.h; y++)
    for (int x = 0; x < px.w; x++) {
      bgr[y][3 * x] = px.at(x, y).b;
      bgr[y][3 * x + 1] = px.at(x, y).g;
      bgr[y][3 * x + 2] = px.at(x, y).r;
    }
  MlwPixelRows rows = tw_testing::TrueColourRows(bgr, px.w);
  MlwOptimizedPalette op(rows, 236);
  EXPECT_EQ(236, op.m_count);
  Pixels nearest(px.w, px.h);
  for (size_t i = 0; i < px.p.size(); i++) {
    const MlwColor& c = op.m_palette[op.EntryForColor(px.p[i].r, px.p[i].g, px.p[i].b)];
    nearest.p[i] = Rgb{c.red, c.green, c.blue};
  }
  // The display with dither type 1: the same palette with error diffusion.
  int entries = 0;
  Pixels shown = Render(px, 8, MlwDitherOptimized, &entries);
  EXPECT_LE(entries, 236);
  EXPECT_GT(entries, 200);

  const double ourNearest = Psnr(px, nearest), theirNearest = Psnr(px, refNearest);
  const double ourFs = Psnr(px, shown), theirFs = Psnr(px, refFs);
  RecordProperty("PSNR nearest ours", std::to_string(ourNearest));
  RecordProperty("PSNR nearest pnmcolormap", std::to_string(theirNearest));
  RecordProperty("PSNR diffused ours", std::to_string(ourFs));
  RecordProperty("PSNR diffused pnmcolormap", std::to_string(theirFs));
  // The cut weighs distinct colours, not pixels, and the map measures to the low corner of
  // a colour's cell: a few dB below netpbm's pixel-weighted cut (measured on this picture:
  // 23.8 against 26.4 dB mapped to the nearest entry). The diffusion passes 19/16 of each
  // error to the next row and takes 3/16 back from the next pixel, which costs another
  // 2 dB (21.5 against 25.3 dB for pnmremap -fs with netpbm's palette).
  EXPECT_GT(ourNearest, theirNearest - 4.0) << ourNearest << " vs " << theirNearest;
  EXPECT_GT(ourFs, theirFs - 5.5) << ourFs << " vs " << theirFs;
  // ...and the optimized palette still beats the fixed table on the same picture.
  EXPECT_GT(ourFs, Psnr(px, Render(px, 8, MlwDitherFixed)));
}

// A picture with fewer colours than the palette holds keeps them all.
TEST(imagelib_render_netpbm, FewColoursAreKeptExactly) {
  Pixels px(40, 30);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++)
      px.at(x, y) = Rgb{(uint8_t)(x / 4 * 25), (uint8_t)(y / 6 * 50), (uint8_t)((x + y) % 2 * 200)};
  int entries = 0;
  Pixels shown = Render(px, 8, MlwDitherOptimized, &entries);
  EXPECT_EQ(10 * 5 * 2 + 1, entries);  // the colours and white
  EXPECT_TRUE(shown == px) << FirstDifference(shown, px);
}

}  // namespace
