// The whole rendering against ImageMagick and netpbm: BMP and GIF files that they write,
// decoded by netpbm, shown for every display depth, dither type and view, fed whole and in
// chunks of 1, 100 and 4096 bytes with a rendering after every chunk. True-colour displays
// must show the decoded picture exactly; palette displays must come close to netpbm's own
// error diffusion (pnmremap -fs) onto the same palette.
#include "test_render_support.h"

#include <unistd.h>

#include <map>

#include <tw_testing/bytes.h>
#include <tw_testing/corpus.h>
#include <tw_testing/pnm.h>
#include <tw_testing/tools.h>

#include "colour/MlwFixedPalettes.h"

using namespace render_test;
namespace fs = std::filesystem;

namespace {

struct View {
  const char* name;
  int windowWidth, windowHeight;  // 0: the picture's size
  double zoom;
  int panX, panY;
};

const View kViews[] = {
    {"whole picture", 0, 0, 1.0, 0, 0},
    {"small window, pan", 40, 30, 1.0, 9, 5},
    {"zoom 2, large window", 100, 80, 2.0, 3, 2},
    {"zoom 0.5, negative pan", 50, 50, 0.5, -4, 6},
    {"zoom 1.5", 70, 60, 1.5, 0, 0},
};

struct Format {
  const char* name;
  const char* make;    // shell command from src.ppm (in the folder) to the file
  const char* file;    // the file it writes
  const char* decode;  // netpbm decoder
  // A palette of more colours than the optimized palette holds (it must be reduced).
  bool largePalette = false;
};

const Format kFormats[] = {
    {"BMP 24 bits", "ppmtobmp -windows -bpp 24 src.ppm > f.bmp", "f.bmp", "bmptopnm"},
    {"BMP 8 bits", "pnmquant 200 src.ppm 2>/dev/null | ppmtobmp -windows -bpp 8 > f.bmp", "f.bmp",
     "bmptopnm"},
    {"BMP 4 bits", "convert src.ppm -colors 16 -compress None BMP3:f.bmp", "f.bmp", "bmptopnm"},
    {"BMP 1 bit", "ppmtopgm src.ppm | pgmtopbm | ppmtobmp -windows -bpp 1 > f.bmp", "f.bmp", "bmptopnm"},
    {"GIF", "convert src.ppm -colors 256 f.gif", "f.gif", "giftopnm", true},
    {"GIF interlaced", "convert src.ppm -colors 64 -interlace GIF f.gif", "f.gif", "giftopnm"},
};

Pixels FromPnm(const tw_testing::Pnm& p) {
  Pixels px(p.width, p.height);
  for (size_t i = 0; i < p.pixels.size(); i++)
    px.p[i] = Rgb{p.pixels[i].red, p.pixels[i].green, p.pixels[i].blue};
  return px;
}

// Whether window pixel (x, y) shows a picture pixel under a view, and which: the documented
// mapping, the window coordinate divided by the zoom and truncated, then the pan added.
bool Source(const Pixels& src, const View& v, int x, int y, int& sx, int& sy) {
  const long long px = (long long)(x / v.zoom) + v.panX, py = (long long)(y / v.zoom) + v.panY;
  sx = (int)px;
  sy = (int)py;
  return px >= 0 && px < src.w && py >= 0 && py < src.h;
}

// What the window shows of the picture under a view, white outside the picture.
Pixels Expected(const Pixels& src, const View& v) {
  const int w = v.windowWidth ? v.windowWidth : src.w, h = v.windowHeight ? v.windowHeight : src.h;
  Pixels out(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int sx, sy;
      out.at(x, y) = Source(src, v, x, y, sx, sy) ? src.at(sx, sy) : kWhite;
    }
  return out;
}

// The colours a 16-bit display keeps of a colour.
Rgb Through565(const Rgb& c) {
  const int r = c.r >> 3, g = c.g >> 2, b = c.b >> 3;
  return Rgb{(uint8_t)((r << 3) | (r >> 2)), (uint8_t)((g << 2) | (g >> 4)), (uint8_t)((b << 3) | (b >> 2))};
}

// The file fed in chunks of the given size (0: whole), with a rendering after each chunk
// once the header is known; the view is set as soon as it can be (zoom needs the header).
Pixels Render(const std::vector<unsigned char>& file, size_t chunk, int bpp, MlwDitherType dither,
              const View& v, int* paletteEntries = nullptr) {
  Display d(bpp);
  MarlowImage picture;
  picture.SetDither(dither);
  if (v.windowWidth) picture.SetWindow(v.windowWidth, v.windowHeight);
  bool viewSet = false;
  HBITMAP bitmap = nullptr;
  Push(picture, file, chunk ? chunk : file.size(), [&] {
    if (!viewSet) {
      picture.SetZoom(v.zoom);
      picture.SetPan(v.panX, v.panY);
      viewSet = true;
    }
    bitmap = picture.GetBitmap(d.md());
  });
  EXPECT_EQ(1, picture.IsDone());
  EXPECT_EQ(1, picture.IsValid());
  // What the host shows after its last request.
  Pixels got = ReadBack(bitmap);
  if (paletteEntries) *paletteEntries = picture.GetNumPalette();
  return got;
}

class imagelib_render_check : public testing::TestWithParam<int> {
 protected:
  fs::path dir;
  std::vector<unsigned char> file;
  Pixels decoded;
  std::map<std::string, double> netpbmPsnr;  // by view and palette

  void SetUp() override {
    for (const char* tool :
         {"convert", "ppmtobmp", "pnmquant", "pnmremap", "pnmcolormap", "bmptopnm", "giftopnm"})
      TW_REQUIRE_TOOL(tool);
    const Format& f = kFormats[GetParam()];
    dir =
        tw_testing::ScratchDir("render_check_" + std::to_string(GetParam()) + "_" + std::to_string(getpid()));
    WritePpm(dir / "src.ppm", Colourful(61, 47));
    ASSERT_TRUE(tw_testing::RunCommand("cd " + tw_testing::ShellQuote(dir.string()) + " && (" + f.make + ")"))
        << f.make;
    const tw_testing::Bytes bytes = tw_testing::ReadFileBytes(dir / f.file);
    file.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(tw_testing::RunCommand(std::string(f.decode) + " " +
                                       tw_testing::ShellQuote((dir / f.file).string()) + " > " +
                                       tw_testing::ShellQuote((dir / "ref.pnm").string()) + " 2>/dev/null"));
    const tw_testing::Pnm ref = tw_testing::ParsePnm(tw_testing::ReadFileBytes(dir / "ref.pnm"));
    ASSERT_TRUE(ref.ok);
    decoded = FromPnm(ref);
    ASSERT_EQ(61, decoded.w);
    ASSERT_EQ(47, decoded.h);
  }

  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // PSNR of netpbm's Floyd-Steinberg remapping of the view onto a palette ("default",
  // "cube", "vga", "bw", or "optimized": pnmcolormap's 236 colours of the whole picture, as
  // ours is made from the whole picture whatever the view).
  double NetpbmPsnr(const View& v, const Pixels& want, const std::string& palette) {
    const std::string key = std::string(v.name) + "/" + palette;
    if (auto it = netpbmPsnr.find(key); it != netpbmPsnr.end()) return it->second;
    const std::string pic = (dir / "view.ppm").string(), map = (dir / "map.ppm").string(),
                      out = (dir / "remapped.ppm").string();
    WritePpm(pic, want);
    if (palette == "optimized") {
      const std::string whole = (dir / "decoded.ppm").string();
      WritePpm(whole, decoded);
      EXPECT_TRUE(tw_testing::RunCommand("pnmcolormap 236 " + whole + " > " + map + " 2>/dev/null"));
    } else {
      MlwColor table[kMlwFixedCount];
      const MlwColor* colours = table;
      int n = kMlwFixedCount;
      if (palette == "default") MlwBuildDefaultTable(table);
      if (palette == "cube") MlwBuildCubeTable(table);
      if (palette == "vga") colours = kMlwVga16, n = kMlwVga16Count;
      if (palette == "bw") colours = kMlwBlackWhite, n = kMlwBlackWhiteCount;
      Pixels m(n, 1);
      for (int i = 0; i < n; i++) m.at(i, 0) = Rgb{colours[i].red, colours[i].green, colours[i].blue};
      WritePpm(map, m);
    }
    EXPECT_TRUE(
        tw_testing::RunCommand("pnmremap -fs -mapfile=" + map + " " + pic + " > " + out + " 2>/dev/null"));
    const double psnr = Psnr(want, ReadPpm(out));
    netpbmPsnr[key] = psnr;
    return psnr;
  }
};

// Displays of more than 8 bits show the decoded picture exactly (16 bits: as the display
// keeps each colour), for every dither type, view and way of feeding.
TEST_P(imagelib_render_check, TrueColourDisplaysShowTheDecodedPicture) {
  for (const View& v : kViews) {
    const Pixels want = Expected(decoded, v);
    for (int bpp : {16, 24, 32}) {
      Pixels wantHere = want;
      if (bpp == 16)
        for (Rgb& c : wantHere.p) c = Through565(c);
      for (MlwDitherType dither : {MlwDitherOptimized, MlwDitherFixed, MlwDitherCube}) {
        for (size_t chunk : {0, 1, 100, 4096}) {
          if (chunk == 1 && (bpp != 24 || dither != MlwDitherFixed))
            continue;  // one-byte chunks: once a view
          const Pixels got = Render(file, chunk, bpp, dither, v);
          ASSERT_TRUE(got == wantHere) << v.name << ", " << bpp << " bits, dither " << dither << ", chunk "
                                       << chunk << ": " << FirstDifference(got, wantHere);
        }
      }
    }
  }
}

// Palette displays: only palette colours, white outside the picture, and an error close to
// netpbm's diffusion onto the same palette, fed whole or in chunks. Pictures whose colours
// the optimized palette keeps show them exactly.
TEST_P(imagelib_render_check, PaletteDisplaysComeCloseToNetpbm) {
  struct Display {
    int bpp;
    MlwDitherType dither;
    const char* palette;
    double tolerance;  // dB below netpbm's diffusion that we allow
  } displays[] = {
      {8, MlwDitherFixed, "default", 2.5},
      {8, MlwDitherCube, "cube", 2.5},
      {8, MlwDitherOptimized, "optimized", 5.5},
      {4, MlwDitherFixed, "vga", 2.5},
      {1, MlwDitherFixed, "bw", 2.5},
  };
  MlwColor defaultTable[kMlwFixedCount], cubeTable[kMlwFixedCount];
  MlwBuildDefaultTable(defaultTable);
  MlwBuildCubeTable(cubeTable);
  for (const View& v : kViews) {
    const Pixels want = Expected(decoded, v);
    int distinct = 0;
    {
      std::map<uint32_t, int> seen;
      for (int y = 0; y < decoded.h; y++)
        for (int x = 0; x < decoded.w; x++) {
          const Rgb& c = decoded.at(x, y);
          seen[(uint32_t)c.r << 16 | c.g << 8 | c.b] = 1;
        }
      distinct = (int)seen.size();
    }
    for (const Display& disp : displays) {
      const double theirs = NetpbmPsnr(v, want, disp.palette);
      Pixels whole;
      for (size_t chunk : {0, 1, 100, 4096}) {
        if (chunk == 1 && disp.bpp != 8) continue;  // one-byte chunks on the 8-bit display
        SCOPED_TRACE(testing::Message()
                     << v.name << ", " << disp.bpp << " bits, " << disp.palette << ", chunk " << chunk);
        int entries = 0;
        const Pixels got = Render(file, chunk, disp.bpp, disp.dither, v, &entries);
        ASSERT_EQ(want.w, got.w);
        ASSERT_EQ(want.h, got.h);
        for (int y = 0; y < want.h; y++)
          for (int x = 0; x < want.w; x++) {
            int sx, sy;
            if (!Source(decoded, v, x, y, sx, sy)) {
              ASSERT_EQ(kWhite, got.at(x, y)) << "outside the picture at " << x << "," << y;
            }
          }
        const MlwColor* table = nullptr;
        int n = 0;
        if (std::string(disp.palette) == "default") table = defaultTable, n = kMlwFixedCount;
        if (std::string(disp.palette) == "cube") table = cubeTable, n = kMlwFixedCount;
        if (std::string(disp.palette) == "vga") table = kMlwVga16, n = kMlwVga16Count;
        if (std::string(disp.palette) == "bw") table = kMlwBlackWhite, n = kMlwBlackWhiteCount;
        for (const Rgb& c : got.p) {
          bool found = table == nullptr;
          for (int i = 0; i < n && !found; i++) found = c == Rgb{table[i].red, table[i].green, table[i].blue};
          ASSERT_TRUE(found) << c << " is not a colour of the palette";
        }
        if (disp.dither == MlwDitherOptimized) {
          EXPECT_LE(entries, 236);
          // A picture of fewer colours than the palette holds shows them exactly.
          if (distinct < 236) {
            EXPECT_TRUE(got == want) << FirstDifference(got, want);
          }
        }
        const double ours = Psnr(want, got);
        double tolerance = disp.tolerance;
        if (disp.dither == MlwDitherOptimized && kFormats[GetParam()].largePalette) {
          // The median cut works on 5-bit colour keys and gives each entry the middle of its
          // box, so a picture that already holds its best 256 colours loses them, while
          // pnmcolormap keeps 236 of them: measured 8.1 to 8.8 dB below it. It must still beat
          // the fixed table.
          tolerance = 9.5;
          EXPECT_GT(ours, Psnr(want, Render(file, 0, 8, MlwDitherFixed, v)));
        }
        RecordProperty(std::string(v.name) + " " + disp.palette + " chunk " + std::to_string(chunk),
                       std::to_string(ours));
        EXPECT_GT(ours, theirs - tolerance) << "ours " << ours << " dB, pnmremap -fs " << theirs << " dB";
        if (chunk == 0) {
          whole = got;
        } else if (disp.dither == MlwDitherOptimized || disp.bpp == 1) {
          // The optimized palette is made again from the whole picture, and the 1-bit
          // diffusion keeps no state between rows: fed in chunks, the picture ends as fed whole.
          EXPECT_TRUE(got == whole) << FirstDifference(got, whole);
        }
      }
    }
  }
}

// On displays other than 8 bits the dither type changes nothing.
TEST_P(imagelib_render_check, DitherTypeMattersOnlyOnEightBitDisplays) {
  const View& v = kViews[1];
  for (int bpp : {1, 4, 16, 24}) {
    const Pixels fixed = Render(file, 100, bpp, MlwDitherFixed, v);
    for (MlwDitherType dither : {MlwDitherOptimized, MlwDitherCube}) {
      const Pixels other = Render(file, 100, bpp, dither, v);
      EXPECT_TRUE(other == fixed) << bpp << " bits, dither " << dither << ": "
                                  << FirstDifference(other, fixed);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, imagelib_render_check, testing::Range(0, (int)std::size(kFormats)),
                         [](const testing::TestParamInfo<int>& info) {
                           std::string name = kFormats[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum((unsigned char)c)) c = '_';
                           return name;
                         });

}  // namespace
