// The BMP writer, checked against ImageMagick's reading of the file.
#include <sys/stat.h>
#include <tw_testing/corpus.h>

#include <cstdio>
#include <string>

#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

// The file's pixels as ImageMagick reads them: red, green, blue bytes, rows top-down.
std::vector<uint8_t> ReadWithImageMagick(const std::string& path) {
  std::string cmd = "convert '" + path + "' -depth 8 rgb:- 2>/dev/null";
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  // A failed start gives an empty result, as does a convert that prints nothing; callers must
  // check the size before they index into it.
  if (!p) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

TEST(gdiBitmapFile, ImageMagickReadsThePixelsWeShow) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  auto dir = tw_testing::ScratchDir("gdiBitmapFile");
  // An 8-bit picture through a realised palette, 5 x 3 (rows padded in the file).
  Canvas c(5, 3);
  // LOGPALETTE already contains one entry, so this leaves room for one more than the two used.
  std::vector<uint8_t> lpmem(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(lpmem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 2;
  // PC_NOCOLLAPSE asks for a palette slot of its own in place of a match with an existing colour,
  // so these two colours can be expected back exactly.
  lp->palPalEntry[0] = {10, 200, 30, PC_NOCOLLAPSE};
  lp->palPalEntry[1] = {250, 128, 7, PC_NOCOLLAPSE};
  HPALETTE pal = CreatePalette(lp);
  // Selecting and realising come before any drawing, because PALETTEINDEX colours refer to the
  // palette the DC holds at that moment.
  SelectPalette(c.dc, pal, FALSE);
  RealizePalette(c.dc);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      COLORREF colors[] = {PALETTEINDEX(0), PALETTEINDEX(1), RGB(255, 0, 0), RGB(0, 0, 255),
                           RGB(255, 255, 255)};
      SetPixel(c.dc, x, y, colors[(x + y) % 5]);
    }
  std::string path = (dir / "eight.bmp").string();
  ASSERT_TRUE(TwWriteBitmapFile(c.dc, path.c_str()));
  std::vector<uint8_t> rgb = ReadWithImageMagick(path);
  // Three bytes for each of 15 pixels. Stopping here also keeps the loop below from indexing an
  // empty result when the file could not be read.
  ASSERT_EQ(rgb.size(), size_t(5 * 3 * 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      COLORREF p = GetPixel(c.dc, x, y);
      size_t i = size_t(3 * (y * 5 + x));
      EXPECT_EQ(rgb[i], GetRValue(p)) << x << "," << y;
      EXPECT_EQ(rgb[i + 1], GetGValue(p)) << x << "," << y;
      EXPECT_EQ(rgb[i + 2], GetBValue(p)) << x << "," << y;
    }
  // Ties the comparison to a known colour: (1 + 0) % 5 selects PALETTEINDEX(1). Without it, file
  // and GetPixel could agree on a wrong colour.
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(250, 128, 7));
  // The header as written.
  auto bytes = tw_testing::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), size_t(54));
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(bytes.size(), size_t(54 + 16 * 3));  // rows of 15 bytes padded to 16
  // The bits per pixel field: the file is written with 24 although the bitmap has 8.
  EXPECT_EQ(bytes[28], 24);
  // The default palette goes back in first, so that the one about to be deleted is no longer
  // selected.
  SelectPalette(c.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
}

TEST(gdiBitmapFile, BitmapHandlesOfEveryDepthAndFailures) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  auto dir = tw_testing::ScratchDir("gdiBitmapFile2");
  for (int depth : kDepths) {
    ASSERT_TRUE(TwSetDisplayFormat(depth, 1));
    Canvas c(3, 2);
    PatBlt(c.dc, 0, 0, 3, 2, WHITENESS);
    SetPixel(c.dc, 0, 0, RGB(0, 0, 0));
    SetPixel(c.dc, 2, 1, RGB(0, 0, 0));
    // Colours whose channels differ, so that a channel out of place shows.
    SetPixel(c.dc, 2, 0, RGB(255, 0, 0));
    SetPixel(c.dc, 0, 1, RGB(10, 100, 250));
    std::string path = (dir / ("d" + std::to_string(depth) + ".bmp")).string();
    ASSERT_TRUE(TwWriteBitmapFile(c.bm, path.c_str())) << depth;
    std::vector<uint8_t> rgb = ReadWithImageMagick(path);
    // 3 x 2 pixels of three bytes. Below, bytes 0 to 2 are the black pixel (0,0), 3 to 5 the white
    // (1,0) with 3 * 255 = 765, and 15 to 17 the black (2,1).
    ASSERT_EQ(rgb.size(), size_t(18)) << depth;
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0) << depth;
    EXPECT_EQ(rgb[3] + rgb[4] + rgb[5], 765) << depth;
    EXPECT_EQ(rgb[15] + rgb[16] + rgb[17], 0) << depth;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        COLORREF p = GetPixel(c.dc, x, y);
        size_t i = size_t(3 * (y * 3 + x));
        // Low depths cannot hold 10, 100, 250 exactly, so the file is compared with what GetPixel
        // shows and not with the colour that was set.
        EXPECT_EQ(RGB(rgb[i], rgb[i + 1], rgb[i + 2]), p) << depth << " bits at " << x << "," << y;
      }
  }
  // Every failure must return FALSE: an object that is neither bitmap nor DC, no object, a
  // directory that does not exist, and no path.
  EXPECT_FALSE(TwWriteBitmapFile(GetStockObject(WHITE_BRUSH), (dir / "x.bmp").string().c_str()));
  EXPECT_FALSE(TwWriteBitmapFile(nullptr, (dir / "x.bmp").string().c_str()));
  HDC screen = GetDC(nullptr);
  EXPECT_FALSE(TwWriteBitmapFile(screen, (dir / "no" / "such" / "x.bmp").string().c_str()));
  EXPECT_FALSE(TwWriteBitmapFile(screen, nullptr));
  ReleaseDC(nullptr, screen);
}

// The file's bytes for what the DC shows: the 54-byte header, then rows bottom-up, blue,
// green, red, each padded with zeros to 4 bytes.
std::vector<uint8_t> ExpectedFile(HDC dc, int w, int h) {
  // Rounds a row up to a multiple of 4: five pixels are 15 bytes and take 16, four are 12 and stay
  // 12.
  const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> out(54 + stride * size_t(h), 0);
  // The header's numbers are little-endian, lowest byte first, whatever the byte order of the
  // machine.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, uint32_t(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  // A positive height declares the rows to be bottom-up, which matches the order in which they are
  // filled in below.
  put32(22, uint32_t(h));
  out[26] = 1;
  out[28] = 24;
  put32(34, uint32_t(stride * size_t(h)));
  put32(38, 3780);
  put32(42, 3780);
  for (int y = 0; y < h; ++y) {
    // Screen row 0 goes last: with h = 3 it starts two strides after the header.
    uint8_t* row = out.data() + 54 + stride * size_t(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      row[3 * x] = GetBValue(c), row[3 * x + 1] = GetGValue(c), row[3 * x + 2] = GetRValue(c);
    }
  }
  return out;
}

// Compares byte for byte with ExpectedFile, so unlike the tests above it does not need
// ImageMagick.
TEST(gdiBitmapFile, EveryRowPaddingAndFilesOfManyWritesAreExact) {
  auto dir = tw_testing::ScratchDir("gdiBitmapFile3");
  struct Case {
    int depth, w, h;
  };
  // 24 bits: each padding 0 to 3, and more rows than one call writes; 32 and 8 bits: more
  // than one buffer of converted rows, the last one part full.
  const Case cases[] = {{24, 4, 3},      {24, 5, 1500}, {24, 6, 2},     {24, 7, 1}, {24, 1001, 400},
                        {32, 1001, 400}, {32, 3, 5},    {8, 2049, 700}, {16, 9, 4}, {1, 13, 3}};
  for (const Case& c : cases) {
    ASSERT_TRUE(TwSetDisplayFormat(c.depth, 1));
    Canvas canvas(c.w, c.h);
    const BITMAP b = Info(canvas.bm);
    std::vector<uint8_t> bits(size_t(b.bmWidthBytes) * size_t(c.h));
    // The i / 509 term shifts the pattern as it goes on, so a block of rows written twice or out
    // of order does not look right by chance.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 13 + i / 509);
    ASSERT_EQ(SetBitmapBits(canvas.bm, DWORD(bits.size()), bits.data()), LONG(bits.size()));
    // All cases share one path, so the writer must also replace what is there: the 24054 bytes of
    // the 5 x 1500 case are followed by a file of 94.
    const std::string path = (dir / "rows.bmp").string();
    ASSERT_TRUE(TwWriteBitmapFile(canvas.bm, path.c_str())) << c.depth << " " << c.w << "x" << c.h;
    EXPECT_TRUE(tw_testing::ReadFileBytes(path) == ExpectedFile(canvas.dc, c.w, c.h))
        << c.depth << " bits, " << c.w << "x" << c.h;
  }
}

// /dev/full accepts an open and fails writes for lack of space. Cleaning up after a failed write
// must not remove the path when it names a device.
TEST(gdiBitmapFile, AFailedWriteToADeviceLeavesTheDevice) {
  struct stat before {};
  if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas c(100, 100);
  EXPECT_FALSE(TwWriteBitmapFile(c.bm, "/dev/full"));
  struct stat after {};
  EXPECT_EQ(stat("/dev/full", &after), 0) << "the device is still there";
  // Writing to a device is not refused as such: where the writes succeed, so does the call.
  EXPECT_TRUE(TwWriteBitmapFile(c.bm, "/dev/null"));
}

}  // namespace
