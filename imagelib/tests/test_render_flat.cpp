// The plain functions: open a picture file by name, draw it into a rectangle, close it.
#include "test_render_support.h"

#include <MlwImg.h>
#include <dlfcn.h>
#include <tw_testing/corpus.h>

#include "colour/MlwFixedPalettes.h"
#include "colour/MlwMultiplePalette.h"

using namespace render_test;

namespace {

std::string WriteFile(const std::string& dir, const std::string& name,
                      const std::vector<unsigned char>& bytes) {
  auto path = tw_testing::ScratchDir(dir) / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return path.string();
}

// Draws a picture through ImgDrawImage into a fresh bitmap of w x h on the display.
Pixels Draw(MarlowImage* picture, const Display& d, int w, int h, RECT r) {
  HDC dc = CreateCompatibleDC(d.dc);
  HBITMAP target = CreateCompatibleBitmap(d.dc, w, h);
  HGDIOBJ old = SelectObject(dc, target);
  PatBlt(dc, 0, 0, w, h, WHITENESS);
  EXPECT_EQ(1, ImgDrawImage(picture, dc, &r, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  Pixels px = ReadBack(target);
  DeleteObject(target);
  return px;
}

TEST(imagelib_render_flat, OpenDrawInfoClose) {
  const Pixels px = Colourful(30, 20);
  const std::string path = WriteFile("render_flat_open", "picture.bmp", Bmp24(px));
  ImgInit(0, 0);
  MarlowImage* picture = ImgOpenSolo(path.c_str(), 0);
  ASSERT_NE(nullptr, picture);
  EXPECT_EQ(1, picture->IsDone());
  EXPECT_EQ(MlwImageBmp, picture->GetType());

  BITMAPINFOHEADER info;
  std::memset(&info, 0xAB, sizeof info);
  info.biSize = 0;
  EXPECT_EQ(0, ImgGetInfo(picture, &info));
  EXPECT_EQ(40u, info.biSize);
  EXPECT_EQ(30, info.biWidth);
  EXPECT_EQ(20, info.biHeight);
  EXPECT_EQ(1, info.biPlanes);
  EXPECT_EQ(8, info.biBitCount);  // whatever the picture's depth
  EXPECT_EQ(0u, info.biCompression);
  EXPECT_EQ(0u, info.biSizeImage);
  EXPECT_EQ(0, info.biXPelsPerMeter);
  EXPECT_EQ(0u, info.biClrUsed);
  EXPECT_EQ(0u, info.biClrImportant);

  // Stretched into a rectangle twice its size: each picture pixel covers 2 x 2.
  Display d(24);
  Pixels got = Draw(picture, d, 70, 45, RECT{5, 3, 65, 43});
  for (int y = 0; y < 45; y++)
    for (int x = 0; x < 70; x++) {
      const bool inside = x >= 5 && x < 65 && y >= 3 && y < 43;
      const Rgb want = inside ? px.at((x - 5) / 2, (y - 3) / 2) : kWhite;
      ASSERT_EQ(want, got.at(x, y)) << x << "," << y;
    }
  // The same size: the picture itself.
  got = Draw(picture, d, 30, 20, RECT{0, 0, 30, 20});
  EXPECT_TRUE(got == px) << FirstDifference(got, px);
  ImgClose(picture);
  ImgClose(nullptr);
  ImgTerm();
}

// Drawing a picture many times does not pile up palettes in the shared table.
TEST(imagelib_render_flat, RepeatedDrawingKeepsPalettesBounded) {
  MlwColor t[kMlwFixedCount];
  MlwBuildDefaultTable(t);
  std::vector<Rgb> table(kMlwFixedCount);
  for (int i = 0; i < kMlwFixedCount; i++) table[i] = Rgb{t[i].red, t[i].green, t[i].blue};
  auto v = [](int x, int y) { return (x * 11 + y * 17) % kMlwFixedCount; };
  const std::string path =
      WriteFile("render_flat_palettes", "picture.bmp", Bmp(24, 16, 8, table, v, nullptr));
  Display d(8);
  MarlowImage* picture = ImgOpenSolo(path.c_str(), 0);
  ASSERT_NE(nullptr, picture);
  Pixels first = Draw(picture, d, 24, 16, RECT{0, 0, 24, 16});
  const int palettes = MlwSharedMultiplePalette().m_paletteCount;
  for (int i = 0; i < 100; i++) Draw(picture, d, 24, 16, RECT{0, 0, 24, 16});
  EXPECT_EQ(palettes, MlwSharedMultiplePalette().m_paletteCount);
  // The shared palette selected into the target shows the picture's table colours.
  Pixels want = Expand(24, 16, table, v);
  EXPECT_TRUE(first == want) << FirstDifference(first, want);
  ImgClose(picture);
}

TEST(imagelib_render_flat, FilesThatDoNotOpen) {
  EXPECT_EQ(nullptr, ImgOpenSolo("/no/such/folder/picture.bmp", 0));
  EXPECT_EQ(nullptr, ImgOpenSolo(nullptr, 0));
  std::vector<unsigned char> junk(10000, 'x');
  EXPECT_EQ(nullptr, ImgOpenSolo(WriteFile("render_flat_junk", "junk.bmp", junk).c_str(), 0));
  // A file that ends after its header and a few rows opens with the rows it had.
  const Pixels px = Colourful(20, 10);
  std::vector<unsigned char> file = Bmp24(px);
  file.resize(54 + 60 * 3);
  MarlowImage* partial = ImgOpenSolo(WriteFile("render_flat_short", "short.bmp", file).c_str(), 0);
  ASSERT_NE(nullptr, partial);
  EXPECT_EQ(0, partial->IsDone());
  EXPECT_EQ(20, partial->GetWidth());
  ImgClose(partial);

  // ImgGetInfo leaves the record alone for a picture without a header.
  MarlowImage empty;
  BITMAPINFOHEADER info{};
  info.biWidth = 1234;
  EXPECT_EQ(0, ImgGetInfo(&empty, &info));
  EXPECT_EQ(0u, info.biSize);
  EXPECT_EQ(1234, info.biWidth);
}

// The six functions are exported by their plain names.
TEST(imagelib_render_flat, ExportedByName) {
  void* lib = dlopen(IMAGELIB_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  for (const char* name : {"ImgInit", "ImgTerm", "ImgOpenSolo", "ImgDrawImage", "ImgClose", "ImgGetInfo"})
    EXPECT_NE(nullptr, dlsym(lib, name)) << name;
  dlclose(lib);
}

}  // namespace
