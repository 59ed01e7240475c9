// Display rendering: every display depth, zoom and pan, rendering while a picture loads,
// masks, palettes, and views that no bitmap can show.
#include "test_render_support.h"

#include <cmath>
#include <limits>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwImagePalette.h"
#include "display/MlwImagePicture.h"
#include "colour/MlwMultiplePalette.h"

using namespace render_test;

namespace {

std::vector<Rgb> Palette(const MlwColor* table, int n) {
  std::vector<Rgb> p(n);
  for (int i = 0; i < n; i++) p[i] = Rgb{table[i].red, table[i].green, table[i].blue};
  return p;
}

std::vector<Rgb> DefaultTable() {
  MlwColor t[kMlwFixedCount];
  MlwBuildDefaultTable(t);
  return Palette(t, kMlwFixedCount);
}

std::vector<Rgb> Vga16() { return Palette(kMlwVga16, kMlwVga16Count); }

// A picture read from a file in one piece and rendered once.
Pixels RenderFile(const std::vector<unsigned char>& file, const Display& d,
                  const std::function<void(MarlowImage&)>& view = nullptr) {
  MarlowImage picture;
  Push(picture, file, file.size());
  EXPECT_EQ(1, picture.IsDone());
  if (view) view(picture);
  return ReadBack(picture.GetBitmap(d.md()));
}

int HashValue(int x, int y, int mod) { return (x * 7 + y * 13 + (x * y) % 5) % mod; }

// On displays of more than 8 bits the display shows the decoded picture exactly, whatever
// its depth or row order.
TEST(imagelib_render, TrueColourDisplaysShowThePictureExactly) {
  const Pixels colourful = Colourful(37, 23);
  std::vector<Rgb> pal256(256), pal16(16);
  for (int i = 0; i < 256; i++) pal256[i] = Rgb{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)};
  for (int i = 0; i < 16; i++) pal16[i] = Rgb{(uint8_t)(i * 16), (uint8_t)(i * 9), (uint8_t)(255 - i * 5)};
  const std::vector<Rgb> pal2 = {{10, 20, 30}, {200, 100, 50}};
  auto v256 = [](int x, int y) { return HashValue(x, y, 256); };
  auto v16 = [](int x, int y) { return HashValue(x, y, 16); };
  auto v2 = [](int x, int y) { return HashValue(x, y, 2); };
  struct Case {
    const char* name;
    std::vector<unsigned char> file;
    Pixels expected;
  } cases[] = {
      {"24-bit", Bmp24(colourful), colourful},
      {"24-bit top-down", Bmp24(colourful, true), colourful},
      {"8-bit", Bmp(37, 23, 8, pal256, v256, nullptr), Expand(37, 23, pal256, v256)},
      {"4-bit", Bmp(37, 23, 4, pal16, v16, nullptr), Expand(37, 23, pal16, v16)},
      {"1-bit", Bmp(37, 23, 1, pal2, v2, nullptr), Expand(37, 23, pal2, v2)},
  };
  for (int bpp : {24, 32}) {
    Display d(bpp);
    for (const Case& c : cases) {
      Pixels got = RenderFile(c.file, d);
      EXPECT_TRUE(got == c.expected) << bpp << "-bit display, " << c.name << ": "
                                     << FirstDifference(got, c.expected);
    }
  }
  // 16 bits keep 5, 6 and 5 bits of each channel.
  Display d16(16);
  Pixels got = RenderFile(cases[0].file, d16);
  ASSERT_EQ(colourful.p.size(), got.p.size());
  for (size_t i = 0; i < got.p.size(); i++) {
    ASSERT_LE(std::abs(got.p[i].r - colourful.p[i].r), 8) << i;
    ASSERT_LE(std::abs(got.p[i].g - colourful.p[i].g), 4) << i;
    ASSERT_LE(std::abs(got.p[i].b - colourful.p[i].b), 8) << i;
  }
}

// Pictures whose colours are entries of the display's palette come out exactly.
TEST(imagelib_render, PaletteDisplaysShowTheirOwnColoursExactly) {
  const std::vector<Rgb> table = DefaultTable();
  auto v216 = [](int x, int y) { return HashValue(x, y, 216); };
  {
    Display d(8);
    MarlowImage picture;
    Push(picture, Bmp(29, 17, 8, table, v216, nullptr), 1 << 20);
    Pixels got = ReadBack(picture.GetBitmap(d.md()));
    Pixels want = Expand(29, 17, table, v216);
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
    EXPECT_EQ(216, picture.GetNumPalette());
    EXPECT_NE(nullptr, picture.GetPalette());
    EXPECT_EQ(1, picture.NeedDither() == 0);
  }
  {
    // The cube for dither type 3; a 24-bit picture of cube colours.
    MlwColor cube[kMlwFixedCount];
    MlwBuildCubeTable(cube);
    const std::vector<Rgb> cubePal = Palette(cube, kMlwFixedCount);
    Pixels px = Expand(31, 9, cubePal, v216);
    Display d(8);
    MarlowImage picture;
    picture.SetDither(MlwDitherCube);
    Push(picture, Bmp24(px), 1 << 20);
    Pixels got = ReadBack(picture.GetBitmap(d.md()));
    EXPECT_TRUE(got == px) << FirstDifference(got, px);
    EXPECT_EQ(1, picture.NeedDither());
  }
  {
    // VGA colours on a 4-bit display, from an 8-bit and from a 24-bit picture.
    const std::vector<Rgb> vga = Vga16();
    auto v16 = [](int x, int y) { return HashValue(x, y, 16); };
    Display d(4);
    Pixels want = Expand(21, 11, vga, v16);
    Pixels got8 = RenderFile(Bmp(21, 11, 8, vga, v16, nullptr), d);
    EXPECT_TRUE(got8 == want) << FirstDifference(got8, want);
    Pixels got24 = RenderFile(Bmp24(want), d);
    EXPECT_TRUE(got24 == want) << FirstDifference(got24, want);
    MarlowImage picture;
    Push(picture, Bmp24(want), 1 << 20);
    picture.GetBitmap(d.md());
    EXPECT_EQ(16, picture.GetNumPalette());
  }
  {
    const std::vector<Rgb> bw = {{0, 0, 0}, {255, 255, 255}};
    auto v2 = [](int x, int y) { return HashValue(x, y, 2); };
    Display d(1);
    Pixels want = Expand(19, 7, bw, v2);
    Pixels got = RenderFile(Bmp(19, 7, 1, bw, v2, nullptr), d);
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
    Pixels got24 = RenderFile(Bmp24(want), d);
    EXPECT_TRUE(got24 == want) << FirstDifference(got24, want);
  }
}

// Window rows and columns that the picture does not reach show white, on every display.
TEST(imagelib_render, OutsideThePictureIsWhite) {
  const Pixels px = Colourful(20, 10);
  for (int bpp : {1, 4, 8, 24}) {
    Display d(bpp);
    Pixels got = RenderFile(Bmp24(px), d, [](MarlowImage& p) { p.SetWindow(30, 16); });
    ASSERT_EQ(30, got.w);
    ASSERT_EQ(16, got.h);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 30; x++)
        if (x >= 20 || y >= 10) {
          ASSERT_EQ(kWhite, got.at(x, y)) << bpp << " " << x << "," << y;
        }
    // Panned so that the whole window lies left of the picture.
    Pixels left = RenderFile(Bmp24(px), d, [](MarlowImage& p) { p.SetPan(-40, 0); });
    for (const Rgb& c : left.p) ASSERT_EQ(kWhite, c) << bpp;
  }
}

// The picture column a window column shows under a zoom, worked out by hand for each case.
struct ZoomCase {
  double zoom;
  int (*map)(int);
};

const ZoomCase kZooms[] = {
    {2.0, [](int a) { return a / 2; }},
    {4.0, [](int a) { return a / 4; }},
    {3.0, [](int a) { return a / 3; }},
    {0.5, [](int a) { return a * 2; }},
    {0.25, [](int a) { return a * 4; }},
    {1.5, [](int a) { return (int)(a / 1.5); }},
    {0.48, [](int a) { return (int)(a / 0.48); }},
    {0.3, [](int a) { return (int)(a / 0.3); }},
    {1.004, [](int a) { return a; }},
};

TEST(imagelib_render, ZoomMapsWindowPixelsToPicturePixels) {
  Display d(24);
  const Pixels colourful = Colourful(60, 40);
  const std::vector<Rgb> pal16 = Vga16();
  auto v16 = [](int x, int y) { return HashValue(x, y, 16); };
  const std::vector<Rgb> pal2 = {{0, 0, 0}, {255, 255, 255}};
  auto v2 = [](int x, int y) { return HashValue(x, y, 2); };
  struct Source {
    const char* name;
    std::vector<unsigned char> file;
    Pixels picture;
  } sources[] = {
      {"24-bit", Bmp24(colourful), colourful},
      {"4-bit", Bmp(60, 40, 4, pal16, v16, nullptr), Expand(60, 40, pal16, v16)},
      {"1-bit", Bmp(60, 40, 1, pal2, v2, nullptr), Expand(60, 40, pal2, v2)},
  };
  for (const Source& s : sources) {
    for (const ZoomCase& z : kZooms) {
      for (int pan : {0, 3}) {
        const int ww = 70, wh = 45;
        Pixels got = RenderFile(s.file, d, [&](MarlowImage& p) {
          p.SetZoom(z.zoom);
          p.SetWindow(ww, wh);
          p.SetPan(pan, pan);
        });
        ASSERT_EQ(ww, got.w);
        for (int y = 0; y < wh; y++) {
          for (int x = 0; x < ww; x++) {
            const int px = z.map(x) + pan, py = z.map(y) + pan;
            const Rgb want = px < 60 && py < 40 ? s.picture.at(px, py) : kWhite;
            ASSERT_EQ(want, got.at(x, y))
                << s.name << " zoom " << z.zoom << " pan " << pan << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// After a pan the display picture scrolls and only the exposed strips are rendered; the
// result equals a picture rendered afresh with the same view.
TEST(imagelib_render, PanByScrollingEqualsFreshRendering) {
  Display d(24);
  const Pixels colourful = Colourful(80, 60);
  const std::vector<Rgb> pal16 = Vga16();
  auto v16 = [](int x, int y) { return HashValue(x, y, 16); };
  const std::vector<std::vector<unsigned char>> files = {Bmp24(colourful),
                                                         Bmp(80, 60, 4, pal16, v16, nullptr)};
  struct Step {
    int panX, panY, windowW, windowH;
  } steps[] = {
      {10, 0, 50, 40}, {7, 13, 50, 40}, {3, 5, 50, 40}, {60, 5, 50, 40},   {-9, -4, 50, 40},
      {5, 5, 65, 44},  {9, 2, 40, 30},  {1, 1, 40, 30}, {-100, 0, 40, 30}, {0, 0, 90, 70},
  };
  for (double zoom : {1.0, 2.0}) {
    for (const auto& file : files) {
      MarlowImage scrolled;
      Push(scrolled, file, file.size());
      scrolled.SetZoom(zoom);
      scrolled.SetWindow(50, 40);
      scrolled.GetBitmap(d.md());
      for (const Step& s : steps) {
        scrolled.SetWindow(s.windowW, s.windowH);
        scrolled.SetPan(s.panX, s.panY);
        Pixels a = ReadBack(scrolled.GetBitmap(d.md()));
        Pixels b = RenderFile(file, d, [&](MarlowImage& p) {
          p.SetZoom(zoom);
          p.SetWindow(s.windowW, s.windowH);
          p.SetPan(s.panX, s.panY);
        });
        ASSERT_TRUE(a == b) << "zoom " << zoom << " pan " << s.panX << "," << s.panY << " window "
                            << s.windowW << "x" << s.windowH << ": " << FirstDifference(a, b);
      }
    }
  }
}

// Renderings do only the work that changed: nothing when nothing changed, the exposed strip
// after a pan.
TEST(imagelib_render, RenderingsRedrawOnlyWhatChanged) {
  Display d(24);
  const Pixels px = Colourful(40, 30);
  MarlowImage picture;
  Push(picture, Bmp24(px), 1 << 20);
  // The first request renders everything, the rows that arrived with it included; the
  // second has nothing new to render.
  HBITMAP bitmap = picture.GetBitmap(d.md());
  const Rgb black{0, 0, 0};
  Paint(bitmap, black);
  EXPECT_EQ(bitmap, picture.GetBitmap(d.md()));
  for (const Rgb& c : ReadBack(bitmap).p) ASSERT_EQ(black, c);

  picture.SetPan(10, 0);
  Pixels got = ReadBack(picture.GetBitmap(d.md()));
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      const Rgb want = x < 30 ? black : (x + 10 < 40 ? px.at(x + 10, y) : kWhite);
      ASSERT_EQ(want, got.at(x, y)) << x << "," << y;
    }

  // A rebuild renders everything.
  picture.RebuildImage();
  got = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_EQ(px.at(10, 0), got.at(0, 0));
}

// While a picture loads, a request renders the rows that arrived since the last one.
TEST(imagelib_render, LoadingRendersOnlyTheNewRows) {
  Display d(24);
  const Pixels px = Colourful(20, 100);
  const std::vector<unsigned char> file = Bmp24(px, true);
  const size_t row = 60, header = 54;
  MarlowImage picture;
  picture.ReadImage(const_cast<unsigned char*>(file.data()), (unsigned)(header + 40 * row));
  picture.GetBitmap(d.md());  // everything: 40 rows of picture, the rest white
  HBITMAP bitmap = picture.GetBitmap(d.md());
  const Rgb black{0, 0, 0};
  Paint(bitmap, black);
  picture.ReadImage(const_cast<unsigned char*>(file.data() + header + 40 * row), (unsigned)(30 * row));
  EXPECT_EQ(40, picture.GetUpdateStart());
  EXPECT_EQ(30, picture.GetUpdateHeight());
  Pixels got = ReadBack(picture.GetBitmap(d.md()));
  for (int y = 0; y < 100; y++) ASSERT_EQ(y >= 40 && y < 70 ? px.at(5, y) : black, got.at(5, y)) << y;
  // Nothing new: nothing rendered.
  Paint(bitmap, black);
  got = ReadBack(picture.GetBitmap(d.md()));
  for (const Rgb& c : got.p) ASSERT_EQ(black, c);
}

// A picture rendered after every chunk while it arrives equals one rendered when done, for
// rows arriving bottom-up (plain BMP) and top-down, at several zooms.
TEST(imagelib_render, RenderingWhileLoadingEqualsRenderingWhenDone) {
  const Pixels px = Colourful(45, 33);
  const std::vector<Rgb> table = DefaultTable();
  auto v216 = [](int x, int y) { return HashValue(x, y, 216); };
  struct Case {
    int bpp;
    std::vector<unsigned char> file;
  } cases[] = {
      {24, Bmp24(px)},
      {24, Bmp24(px, true)},
      {8, Bmp(45, 33, 8, table, v216, nullptr)},
      {8, Bmp(45, 33, 8, table, v216, nullptr, true)},
  };
  for (const Case& c : cases) {
    for (double zoom : {1.0, 2.0, 0.5, 1.5}) {
      for (size_t chunk : {97, 500, 4096}) {
        Display d(c.bpp);
        Pixels done = RenderFile(c.file, d, [&](MarlowImage& p) { p.SetZoom(zoom); });
        MarlowImage loading;
        bool zoomed = false;
        Push(loading, c.file, chunk, [&] {
          if (!zoomed) {
            loading.SetZoom(zoom);
            zoomed = true;
          }
          loading.GetBitmap(d.md());
        });
        Pixels got = ReadBack(loading.GetBitmap(d.md()));
        ASSERT_TRUE(got == done) << c.bpp << "-bit display, zoom " << zoom << ", chunk " << chunk << ": "
                                 << FirstDifference(got, done);
      }
    }
  }
}

// A copy made while the picture loads follows the rows the first picture stores.
TEST(imagelib_render, CopyRendersRowsAsTheyArrive) {
  Display d(24);
  const Pixels px = Colourful(30, 20);
  const std::vector<unsigned char> file = Bmp24(px);
  Pixels done = RenderFile(file, d);
  MarlowImage first;
  Push(first, std::vector<unsigned char>(file.begin(), file.begin() + 54 + 90 * 5), 1 << 20);
  ASSERT_EQ(1, first.IsInfoValid());
  MarlowImage copy(first);
  Pixels partial = ReadBack(copy.GetBitmap(d.md()));
  // The five rows stored so far are the bottom five of a bottom-up file.
  EXPECT_EQ(px.at(3, 19), partial.at(3, 19));
  EXPECT_EQ(kWhite, partial.at(3, 0));
  first.ReadImage(const_cast<unsigned char*>(file.data() + 54 + 90 * 5),
                  (unsigned)(file.size() - 54 - 90 * 5));
  ASSERT_EQ(1, copy.IsDone());
  copy.RebuildImage();
  Pixels got = ReadBack(copy.GetBitmap(d.md()));
  EXPECT_TRUE(got == done) << FirstDifference(got, done);
}

// A change of window, zoom or pan while the picture loads shows in the next rendering.
TEST(imagelib_render, ViewChangeWhileLoadingShowsAtOnce) {
  Display d(24);
  const Pixels px = Colourful(50, 40);
  const std::vector<unsigned char> file = Bmp24(px, true);
  const size_t half = 54 + 152 * 20;
  MarlowImage picture;
  Push(picture, std::vector<unsigned char>(file.begin(), file.begin() + half), 1 << 20);
  picture.GetBitmap(d.md());
  picture.SetWindow(30, 25);
  picture.SetPan(4, 6);
  Pixels got = ReadBack(picture.GetBitmap(d.md()));
  ASSERT_EQ(30, got.w);
  ASSERT_EQ(25, got.h);
  for (int y = 0; y < 25; y++)
    for (int x = 0; x < 30; x++) {
      const Rgb want = y + 6 < 20 ? px.at(x + 4, y + 6) : kWhite;
      ASSERT_EQ(want, got.at(x, y)) << x << "," << y;
    }
  picture.SetZoom(2.0);
  got = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_EQ(px.at(4 + 7 / 2, 6 + 9 / 2), got.at(7, 9));
  Push(picture, std::vector<unsigned char>(file.begin() + half, file.end()), 1000,
       [&] { picture.GetBitmap(d.md()); });
  got = ReadBack(picture.GetBitmap(d.md()));
  Pixels done = RenderFile(file, d, [](MarlowImage& p) {
    p.SetZoom(2.0);
    p.SetWindow(30, 25);
    p.SetPan(4, 6);
  });
  EXPECT_TRUE(got == done) << FirstDifference(got, done);
}

TEST(imagelib_render, MaskRows) {
  auto transparent = [](int x, int y) { return (x + y) % 3 == 0 ? 1 : 0; };
  auto p = Synthetic(
      21, 13, 8, {{10, 10, 10}}, [](int, int) { return 0; }, nullptr, transparent);
  Display d(8);
  HBITMAP mask = p->GetMask(d.md());
  ASSERT_NE(nullptr, mask);
  Pixels got = ReadBack(mask);
  ASSERT_EQ(21, got.w);
  for (int y = 0; y < 13; y++)
    for (int x = 0; x < 21; x++) ASSERT_EQ(transparent(x, y) ? kWhite : Rgb{}, got.at(x, y)) << x << "," << y;

  // Mask rows go only as far as the window's height; the rest stays white.
  auto q = Synthetic(
      21, 13, 8, {{10, 10, 10}}, [](int, int) { return 0; }, nullptr, [](int, int) { return 0; });
  q->SetWindow(10, 5);
  got = ReadBack(q->GetMask(d.md()));
  for (int y = 0; y < 13; y++) ASSERT_EQ(y < 5 ? Rgb{} : kWhite, got.at(3, y)) << y;

  // No mask store: no mask bitmap.
  auto none = Synthetic(4, 4, 8, {{1, 2, 3}}, [](int, int) { return 0; });
  EXPECT_EQ(nullptr, none->GetMask(d.md()));
  // A picture without a store has neither bitmap nor mask.
  MarlowImage empty;
  EXPECT_EQ(nullptr, empty.GetBitmap(d.md()));
  EXPECT_EQ(nullptr, empty.GetMask(d.md()));
}

// Pictures of 2 bits (no reader gives them) and pixel values that the palette does not name.
TEST(imagelib_render, TwoBitPicturesAndValuesBeyondThePalette) {
  const std::vector<Rgb> pal4 = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
  auto v4 = [](int x, int y) { return HashValue(x, y, 4); };
  {
    Display d(24);
    auto p = Synthetic(23, 9, 2, pal4, v4);
    p->SetPan(1, 0);  // an odd shift of 2-bit pixels
    Pixels got = ReadBack(p->GetBitmap(d.md()));
    for (int y = 0; y < 9; y++)
      for (int x = 0; x < 23; x++)
        ASSERT_EQ(x + 1 < 23 ? pal4[v4(x + 1, y)] : kWhite, got.at(x, y)) << x << "," << y;
    auto grey = Synthetic(23, 9, 2, {}, v4);
    got = ReadBack(grey->GetBitmap(d.md()));
    EXPECT_EQ(pal4[v4(5, 5)], got.at(5, 5));
  }
  // An 8-bit picture with a 3-entry palette and values up to 255: shown as black, nothing
  // read outside the palette or a map, on every display and palette mode.
  const std::vector<Rgb> pal3 = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  auto wild = [](int x, int y) { return (x * 37 + y * 11) % 256; };
  for (int bpp : {1, 4, 8, 24}) {
    for (MlwDitherType dither : {MlwDitherOptimized, MlwDitherFixed, MlwDitherCube}) {
      Display d(bpp);
      auto p = Synthetic(40, 8, 8, pal3, wild);
      p->SetDither(dither);
      Pixels got = ReadBack(p->GetBitmap(d.md()));
      ASSERT_EQ(40, got.w);
      if (bpp == 24) {
        for (int x = 0; x < 40; x++) {
          const int v = wild(x, 2);
          ASSERT_EQ(v < 3 ? pal3[v] : Rgb{}, got.at(x, 2)) << x;
        }
      }
    }
  }
}

// Zooms and windows that no bitmap can show are refused and leave the picture as it was.
TEST(imagelib_render, AbsurdViewsAreRefused) {
  Display d(24);
  const Pixels px = Colourful(16, 12);
  MarlowImage picture;
  Push(picture, Bmp24(px), 1 << 20);
  for (double z : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), 1e-300, 1e300, 1e-6, 1e6}) {
    picture.SetZoom(z);
    EXPECT_EQ(1.0, picture.GetZoom()) << z;
  }
  picture.SetWindow(-5, 10);
  EXPECT_EQ(16, picture.GetWindowWidth());
  picture.SetWindow(1 << 30, 1 << 30);
  EXPECT_EQ(16, picture.GetWindowWidth());
  Pixels got = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_TRUE(got == px) << FirstDifference(got, px);

  // The extremes that are accepted render without harm.
  picture.SetZoom(1.0 / 65536);
  picture.SetWindow(200, 3);
  EXPECT_NE(nullptr, picture.GetBitmap(d.md()));
  picture.SetZoom(65536);
  got = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_EQ(px.at(0, 0), got.at(199, 2));
  picture.SetPan(std::numeric_limits<int>::max(), std::numeric_limits<int>::min());
  got = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_EQ(kWhite, got.at(0, 0));
}

TEST(imagelib_render, ClosestColourAndPaletteHandles) {
  MarlowImage picture;
  EXPECT_EQ(207, picture.GetClosestColor(255, 255, 255));
  EXPECT_EQ(192, picture.GetClosestColor(0, 0, 0));
  EXPECT_EQ(200, picture.GetClosestColor(128, 128, 128));
  EXPECT_EQ(picture.GetClosestColor(10, 0, 0), picture.GetClosestColor(266, 0, 0));
  picture.SetDither(MlwDitherCube);
  EXPECT_EQ(215, picture.GetClosestColor(255, 255, 255));
  EXPECT_EQ(72, picture.GetClosestColor(126, 0, 0));
  EXPECT_EQ(108, picture.GetClosestColor(127, 0, 0));

  Display d(8);
  MlwMultiplePalette& shared = MlwSharedMultiplePalette();
  auto entries = [](HPALETTE p) {
    std::vector<PALETTEENTRY> e(256);
    e.resize(GetPaletteEntries(p, 0, 256, e.data()));
    return e;
  };
  // Repeated requests share one palette per table instead of piling up new ones.
  HPALETTE cube = picture.GetMultiplePalette(d.md());
  const int kept = shared.m_paletteCount;
  for (int i = 0; i < 50; i++) EXPECT_EQ(cube, picture.GetMultiplePalette(d.md()));
  EXPECT_EQ(kept, shared.m_paletteCount);
  EXPECT_EQ(216, picture.GetNumMultiplePalette());
  std::vector<PALETTEENTRY> e = entries(cube);
  ASSERT_EQ(216u, e.size());
  EXPECT_EQ(255, e[215].peRed);
  EXPECT_EQ(PC_NOCOLLAPSE, e[0].peFlags);
  picture.SetDither(MlwDitherFixed);
  HPALETTE fixed = picture.GetMultiplePalette(d.md());
  EXPECT_NE(cube, fixed);
  EXPECT_EQ(192, entries(fixed)[208].peRed);
  // Another dither type leaves the table as it was last set.
  picture.SetDither((MlwDitherType)7);
  EXPECT_EQ(fixed, picture.GetMultiplePalette(d.md()));

  // The table itself still hands out a new palette for every NewPalette.
  HPALETTE a = shared.NewPalette(d.md()), b = shared.NewPalette(d.md());
  EXPECT_NE(a, b);
  std::vector<PALETTEENTRY> ea = entries(a), eb = entries(b);
  ASSERT_EQ(ea.size(), eb.size());
  EXPECT_EQ(0, std::memcmp(ea.data(), eb.data(), ea.size() * sizeof(PALETTEENTRY)));

  // A picture on a display of more than 8 bits has no palette of its own.
  Display d24(24);
  MarlowImage p24;
  Push(p24, Bmp24(Colourful(4, 4)), 1 << 20);
  p24.GetBitmap(d24.md());
  EXPECT_EQ(nullptr, p24.GetPalette());
  EXPECT_EQ(0, p24.NeedDither());
}

// A dither change remakes the palettes; after DestroyBitmap the new bitmap gets them again.
TEST(imagelib_render, DitherChangeAndDestroyBitmap) {
  Display d(8);
  const Pixels px = Colourful(33, 21);
  MarlowImage picture;
  Push(picture, Bmp24(px), 1 << 20);
  Pixels fixed = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_EQ(216, picture.GetNumPalette());
  picture.SetDither(MlwDitherOptimized);
  Pixels optimized = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_LE(picture.GetNumPalette(), 236);
  EXPECT_GT(picture.GetNumPalette(), 16);
  EXPECT_GT(Psnr(px, optimized), Psnr(px, fixed));
  picture.DestroyBitmap();
  Pixels again = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_TRUE(again == optimized) << FirstDifference(again, optimized);
  picture.SetDither(MlwDitherFixed);
  again = ReadBack(picture.GetBitmap(d.md()));
  EXPECT_TRUE(again == fixed) << FirstDifference(again, fixed);
}

// Every drawing object a picture lets go of is deleted: palettes only after they have left
// the context that held them (the drawing services refuse to delete a selected object). The
// process's count of drawing objects shows what a picture still holds.
TEST(imagelib_render, DrawingObjectsAreDeletedWhenReleased) {
  const HANDLE self = reinterpret_cast<HANDLE>(LONG_PTR(-1));
  auto objects = [&] { return GetGuiResources(self, GR_GDIOBJECTS); };
  const Pixels px = Colourful(24, 16);
  {
    Display d(8);
    const DWORD base = objects();
    auto p = Synthetic(24, 16, 24, {}, nullptr, &px);
    ASSERT_NE(nullptr, p->GetBitmap(d.md()));
    HPALETTE returned = p->GetPalette();
    EXPECT_EQ((DWORD)OBJ_PAL, GetObjectType(returned));
    const DWORD shown = objects();
    EXPECT_GT(shown, base);
    // A dither change remakes the palettes and deletes the ones it replaces.
    p->SetDither(MlwDitherCube);
    ASSERT_NE(nullptr, p->GetBitmap(d.md()));
    EXPECT_EQ(0u, GetObjectType(returned));
    EXPECT_EQ(shown, objects());
    // Replacing the display picture for a bigger window deletes the old one and its context.
    HBITMAP before = p->GetBitmap(d.md());
    p->SetWindow(40, 30);
    HBITMAP after = p->GetBitmap(d.md());
    EXPECT_NE(before, after);
    EXPECT_EQ(0u, GetObjectType(before));
    EXPECT_EQ(shown, objects());
    p.reset();
    EXPECT_EQ(0u, GetObjectType(after));
    EXPECT_EQ(base, objects());
  }
  {
    // A returned palette that the host still has selected waits until it is let go.
    Display d(8);
    const DWORD base = objects();
    auto p = Synthetic(24, 16, 24, {}, nullptr, &px);
    p->GetBitmap(d.md());
    HPALETTE returned = p->GetPalette();
    HDC host = CreateCompatibleDC(d.dc);
    HPALETTE previous = SelectPalette(host, returned, FALSE);
    p->SetDither(MlwDitherCube);
    p->GetBitmap(d.md());
    EXPECT_EQ((DWORD)OBJ_PAL, GetObjectType(returned));
    SelectPalette(host, previous, FALSE);
    p->SetDither(MlwDitherFixed);
    p->GetBitmap(d.md());
    EXPECT_EQ(0u, GetObjectType(returned));
    DeleteDC(host);
    p.reset();
    EXPECT_EQ(base, objects());
  }
  {
    // A 4-bit display picture's own copy of the system palette goes with the picture:
    // making and destroying it again and again holds nothing more.
    Display d(4);
    const DWORD base = objects();
    auto p = Synthetic(24, 16, 24, {}, nullptr, &px);
    ASSERT_NE(nullptr, p->GetBitmap(d.md()));
    p->DestroyBitmap();
    const DWORD kept = objects();  // the palettes kept for the next bitmap
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_NE(nullptr, p->GetBitmap(d.md()));
      EXPECT_EQ(kept + 3, objects()) << "the bitmap, its context and its own palette";
      p->DestroyBitmap();
      EXPECT_EQ(kept, objects());
    }
    p.reset();
    EXPECT_EQ(base, objects());
  }
}

// Device pictures: the row format follows the display, a new picture is white, rows land
// where they are told.
TEST(imagelib_render, DevicePictures) {
  struct Case {
    int bpp, rowBits, colours;
    bool ownPalette;
  } cases[] = {{32, 24, 0, false}, {24, 24, 0, false}, {16, 24, 0, false},
               {8, 8, 256, false}, {4, 4, 16, true},   {1, 1, 2, true}};
  for (const Case& c : cases) {
    Display d(c.bpp);
    MlwImagePicture picture(13, 7, d.md(), MlwImagePicture::kDisplay);
    ASSERT_EQ(1, picture.IsValid()) << c.bpp;
    EXPECT_EQ(c.rowBits, picture.m_rowBits) << c.bpp;
    EXPECT_EQ(c.colours, picture.m_colorCount) << c.bpp;
    EXPECT_EQ(c.ownPalette, picture.m_ownPalette != nullptr) << c.bpp;
    for (const Rgb& px : ReadBack(picture.GetBitmap()).p) ASSERT_EQ(kWhite, px) << c.bpp;
    if (c.bpp == 4) {
      // Row values are VGA numbers; the colour table names the device's entry of each,
      // whatever order the device lists them in.
      std::vector<PALETTEENTRY> own(16);
      ASSERT_EQ(16u, GetPaletteEntries(picture.m_ownPalette, 0, 16, own.data()));
      for (int v = 0; v < 16; v++) {
        const PALETTEENTRY& e = own[picture.m_colorTable[v]];
        EXPECT_EQ(kMlwVga16[v].red, e.peRed) << v;
        EXPECT_EQ(kMlwVga16[v].green, e.peGreen) << v;
        EXPECT_EQ(kMlwVga16[v].blue, e.peBlue) << v;
      }
    }
  }
  // Rows: y at the height writes nothing; x 0 with a larger width writes the whole row.
  Display d(24);
  MlwImagePicture picture(4, 3, d.md(), MlwImagePicture::kDisplay);
  const unsigned char red[3 * 8] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255,
                                    0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};
  picture.DrawRow(red, 3, 0, 4);
  picture.DrawRow(red, -1, 0, 4);
  picture.DrawRow(red, 1, 0, 8);
  picture.DrawRow(red, 2, 2, 1);
  Pixels got = ReadBack(picture.GetBitmap());
  const Rgb r{255, 0, 0};
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(y == 1 || (y == 2 && x == 2) ? r : kWhite, got.at(x, y)) << x << "," << y;
  // A mask picture is 1 bit a pixel whatever the display.
  MlwImagePicture mask(9, 2, d.md(), MlwImagePicture::kMask);
  EXPECT_EQ(1, mask.m_rowBits);
  EXPECT_EQ((UINT)DIB_RGB_COLORS, mask.m_colorUsage);
  // Sizes no bitmap can have leave the picture invalid, and drawing into it does nothing.
  MlwImagePicture huge(1 << 20, 1 << 20, d.md(), MlwImagePicture::kDisplay);
  EXPECT_EQ(0, huge.IsValid());
  huge.DrawRow(red, 0, 0, 4);
  huge.Scroll(1, 1);
  MlwImagePicture empty(0, 5, d.md(), MlwImagePicture::kDisplay);
  EXPECT_EQ(0, empty.IsValid());
}

}  // namespace

// The optimized palette of a picture rendered while it arrives is made again as the picture
// grows and once it is complete: the last rendering equals that of the picture fed whole.
TEST(imagelib_render, OptimizedPaletteWhileLoadingEndsAsTheWholePicture) {
  // Colours that change from row to row: the first rows alone make a poor palette.
  Pixels px(96, 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 96; x++)
      px.at(x, y) = Rgb{(uint8_t)(y * 4), (uint8_t)(255 - y * 3 - x / 3), (uint8_t)((x * 8 + y * 2) & 255)};
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    size_t chunk;
  } cases[] = {
      {"bottom-up, 4096", Bmp24(px), 4096},
      {"bottom-up, 100", Bmp24(px), 100},
      {"bottom-up, 1", Bmp24(px), 1},
      {"top-down, 100", Bmp24(px, true), 100},
  };
  Display d(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarlowImage whole;
    whole.SetDither(MlwDitherOptimized);
    Push(whole, c.file, c.file.size());
    const Pixels want = ReadBack(whole.GetBitmap(d.md()));
    // Asked again, the whole picture is not diffused once more over what is shown.
    EXPECT_TRUE(ReadBack(whole.GetBitmap(d.md())) == want);
    MarlowImage loading;
    loading.SetDither(MlwDitherOptimized);
    Push(loading, c.file, c.chunk, [&] { loading.GetBitmap(d.md()); });
    ASSERT_EQ(1, loading.IsDone());
    const Pixels got = ReadBack(loading.GetBitmap(d.md()));
    EXPECT_EQ(whole.GetNumPalette(), loading.GetNumPalette());
    EXPECT_TRUE(got == want) << FirstDifference(got, want) << "; PSNR " << Psnr(px, got) << " against "
                             << Psnr(px, want);
  }
}

// A display of another depth gets palettes of its own depth, whether or not the host
// dropped the bitmap in between: the rendering equals one made afresh for that display.
TEST(imagelib_render, DisplayOfAnotherDepthGetsItsOwnPalettes) {
  const Pixels px = Colourful(40, 30);
  const std::vector<unsigned char> file = Bmp24(px);
  struct Case {
    int from, to;
    MlwDitherType dither;
    bool destroy;  // DestroyBitmap before the request on the new display
  } cases[] = {
      {4, 8, MlwDitherFixed, true},      {4, 8, MlwDitherFixed, false},    {8, 4, MlwDitherFixed, true},
      {8, 24, MlwDitherFixed, true},     {1, 8, MlwDitherCube, true},      {24, 8, MlwDitherFixed, false},
      {8, 4, MlwDitherOptimized, false}, {4, 8, MlwDitherOptimized, true}, {8, 1, MlwDitherOptimized, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " bits, dither " << c.dither
                                    << (c.destroy ? ", bitmap destroyed" : ""));
    MarlowImage picture;
    picture.SetDither(c.dither);
    Push(picture, file, file.size());
    {
      Display first(c.from);
      picture.GetBitmap(first.md());
    }
    Display second(c.to);
    if (c.destroy) picture.DestroyBitmap();
    const Pixels got = ReadBack(picture.GetBitmap(second.md()));
    MarlowImage fresh;
    fresh.SetDither(c.dither);
    Push(fresh, file, file.size());
    const Pixels want = ReadBack(fresh.GetBitmap(second.md()));
    EXPECT_EQ(fresh.GetNumPalette(), picture.GetNumPalette());
    EXPECT_EQ(fresh.GetPalette() == nullptr, picture.GetPalette() == nullptr);
    EXPECT_EQ(fresh.NeedDither(), picture.NeedDither());
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
  }
}

// A new display picture is white in every row, also when it is whitened band by band.
TEST(imagelib_render, LargeNewPicturesAreWhiteInEveryRow) {
  struct Case {
    int bpp, width, height;
  } cases[] = {{24, 2000, 701}, {32, 1999, 523}, {16, 3001, 350}, {24, 1, 3}};
  for (const Case& c : cases) {
    Display d(c.bpp);
    MlwImagePicture picture(c.width, c.height, d.md(), MlwImagePicture::kDisplay);
    ASSERT_EQ(1, picture.IsValid()) << c.bpp;
    const Pixels got = ReadBack(picture.GetBitmap());
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x += 97)
        ASSERT_EQ(kWhite, got.at(x, y)) << c.bpp << " bits at " << x << "," << y;
    for (int y = 0; y < c.height; y++)
      ASSERT_EQ(kWhite, got.at(c.width - 1, y)) << c.bpp << " bits, row " << y;
  }
}

// Whole unzoomed rows on true-colour displays are drawn from the store (24 bits) or expanded
// straight from it; the result is the picture, and the same as the rows that go through the
// scratch row (a wider window, a pan), for every store depth, palettes that do not cover
// every value, grey pictures and widths that end inside a byte.
TEST(imagelib_render, WholeRowsFromTheStoreEqualTheScratchRows) {
  const std::vector<Rgb> pal2 = {{10, 20, 30}, {200, 100, 50}};
  const std::vector<Rgb> pal4 = {{1, 2, 3}, {90, 80, 70}, {250, 5, 128}, {7, 255, 9}};
  std::vector<Rgb> pal16(16), pal256(256);
  for (int i = 0; i < 16; i++) pal16[i] = Rgb{(uint8_t)(i * 16), (uint8_t)(i * 9), (uint8_t)(255 - i * 5)};
  for (int i = 0; i < 256; i++) pal256[i] = Rgb{(uint8_t)i, (uint8_t)(255 - i), (uint8_t)(i * 3)};
  const std::vector<Rgb> pal3 = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  struct Case {
    const char* name;
    int depth;
    std::vector<Rgb> palette;  // empty: grey levels
  } cases[] = {
      {"1-bit", 1, pal2},    {"1-bit grey", 1, {}}, {"2-bit", 2, pal4},
      {"2-bit grey", 2, {}}, {"4-bit", 4, pal16},   {"4-bit grey", 4, {}},
      {"8-bit", 8, pal256},  {"8-bit grey", 8, {}}, {"8-bit, 3 colours", 8, pal3},
      {"24-bit", 24, {}},
  };
  for (const Case& c : cases) {
    const int values = 1 << std::min(c.depth, 8);
    auto value = [values](int x, int y) { return (x * 37 + y * 11 + (x * y) % 7) % values; };
    std::vector<Rgb> shown(values);
    for (int v = 0; v < values; v++) {
      if (!c.palette.empty())
        shown[v] = v < (int)c.palette.size() ? c.palette[v] : Rgb{};
      else
        shown[v] = Rgb{(uint8_t)(v * 255 / (values - 1)), (uint8_t)(v * 255 / (values - 1)),
                       (uint8_t)(v * 255 / (values - 1))};
    }
    for (int w : {1, 7, 8, 9, 13, 37}) {
      const int h = 5;
      const Pixels colourful = Colourful(w, h);
      const Pixels want = c.depth == 24 ? colourful : Expand(w, h, shown, value);
      auto make = [&] { return Synthetic(w, h, c.depth, c.palette, value, &colourful); };
      for (int bpp : {24, 32, 16}) {
        SCOPED_TRACE(testing::Message() << c.name << ", width " << w << ", " << bpp << "-bit display");
        Display d(bpp);
        auto plainPicture = make();
        const Pixels plain = ReadBack(plainPicture->GetBitmap(d.md()));
        if (bpp != 16) {
          EXPECT_TRUE(plain == want) << FirstDifference(plain, want);
        }
        auto wider = make();
        wider->SetWindow(w + 3, h);
        const Pixels wide = ReadBack(wider->GetBitmap(d.md()));
        auto panned = make();
        panned->SetWindow(w + 2, h);
        panned->SetPan(-2, 0);
        const Pixels shifted = ReadBack(panned->GetBitmap(d.md()));
        ASSERT_EQ(w + 3, wide.w);
        ASSERT_EQ(w + 2, shifted.w);
        for (int y = 0; y < h; y++) {
          for (int x = 0; x < w; x++) {
            ASSERT_EQ(plain.at(x, y), wide.at(x, y)) << x << "," << y;
            ASSERT_EQ(plain.at(x, y), shifted.at(x + 2, y)) << x << "," << y;
          }
          for (int x = w; x < w + 3; x++) ASSERT_EQ(kWhite, wide.at(x, y)) << x << "," << y;
          for (int x = 0; x < 2; x++) ASSERT_EQ(kWhite, shifted.at(x, y)) << x << "," << y;
        }
      }
    }
  }
}

// A new display picture is drawn whole at once: rows that have not arrived, and the window
// beyond the picture, are white in every pixel on true-colour displays, not left as the new
// bitmap was.
TEST(imagelib_render, FirstRenderingWhileLoadingIsWhiteWhereNothingArrived) {
  const int w = 301, h = 203;
  const Pixels px = Colourful(w, h);
  const std::vector<unsigned char> file = Bmp24(px);
  const size_t pushed = file.size() * 2 / 5;
  // Whole rows after the 54-byte header, rows of 904 bytes, bottom row first.
  const int arrived = (int)((pushed - 54) / 904);
  for (int bpp : {24, 32, 16}) {
    Display d(bpp);
    MarlowImage picture;
    picture.SetWindow(w + 10, h + 10);
    picture.ReadImage(const_cast<unsigned char*>(file.data()), (unsigned)pushed);
    ASSERT_EQ(1, picture.IsInfoValid());
    const Pixels got = ReadBack(picture.GetBitmap(d.md()));
    ASSERT_EQ(w + 10, got.w);
    for (int y = 0; y < h + 10; y++)
      for (int x = 0; x < w + 10; x++) {
        const bool shown = x < w && y < h && y >= h - arrived;
        if (!shown) {
          ASSERT_EQ(kWhite, got.at(x, y)) << bpp << " bits at " << x << "," << y;
        } else if (bpp != 16) {
          ASSERT_EQ(px.at(x, y), got.at(x, y)) << bpp << " bits at " << x << "," << y;
        }
      }
  }
}
