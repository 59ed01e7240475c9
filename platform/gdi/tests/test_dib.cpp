// Device-independent transfers: SetDIBits, GetDIBits, SetDIBitsToDevice, StretchDIBits.
#include <climits>

#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

// Colours every DIB depth can carry exactly.
const COLORREF kColors[] = {RGB(0, 0, 0),   RGB(255, 255, 255), RGB(255, 0, 0),
                            RGB(0, 255, 0), RGB(0, 0, 255),     RGB(255, 255, 0)};

// A DIB of w x h whose top-down pixel (x, y) has colour pick(x, y) from kColors.
struct TestDib {
  DibHeader head;
  std::vector<uint8_t> bits;
  int w, h, bpp;
  bool topDown;
  TestDib(int width, int height, int bitCount, bool td, int (*pick)(int, int))
      : head(width, td ? -height : height, bitCount), w(width), h(height), bpp(bitCount), topDown(td) {
    int stride = DibStride(w, bpp);
    bits.assign(size_t(stride) * size_t(h), 0);
    int n = bpp == 1 ? 2 : 6;
    if (bpp <= 8) {
      head.h.biClrUsed = DWORD(n);
      for (int i = 0; i < n; ++i)
        head.colors[i] = RGBQUAD{GetBValue(kColors[i]), GetGValue(kColors[i]), GetRValue(kColors[i]), 0};
    }
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bits.data() + size_t(td ? y : h - 1 - y) * size_t(stride);
      for (int x = 0; x < w; ++x) {
        int i = pick(x, y) % n;
        COLORREF c = kColors[i];
        int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
        switch (bpp) {
          case 1: row[x >> 3] |= uint8_t(i << (7 - (x & 7))); break;
          case 4: row[x >> 1] |= uint8_t((x & 1) ? i : i << 4); break;
          case 8: row[x] = uint8_t(i); break;
          case 16: {
            uint16_t v = uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
            break;
          }
          case 24: row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r); break;
          default: row[4 * x] = uint8_t(b), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r); break;
        }
      }
    }
  }
  COLORREF At(int x, int y, int (*pick)(int, int)) const { return kColors[pick(x, y) % (bpp == 1 ? 2 : 6)]; }
};

int Diagonal(int x, int y) { return x + 2 * y; }

uint32_t Px24(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

struct DibCase {
  int bpp;
  bool topDown;
};

class gdiDibRoundTrip : public ::testing::TestWithParam<DibCase> {};

TEST_P(gdiDibRoundTrip, SetDIBitsPlacesEveryPixelAndGetDIBitsReadsItBack) {
  const DibCase& c = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  TestDib dib(5, 3, c.bpp, c.topDown, Diagonal);
  HBITMAP bm = CreateBitmap(5, 3, 1, 24, nullptr);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(SetDIBits(dc, bm, 0, 3, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Raw(bm, x, y), Px24(dib.At(x, y, Diagonal))) << x << "," << y;
  // Back into the same format: the same bits (the colour table is the depth's own).
  DibHeader back(5, c.topDown ? -3 : 3, c.bpp);
  std::vector<uint8_t> out(dib.bits.size(), 0xAA);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 3, out.data(), back.bmi(), DIB_RGB_COLORS), 3);
  EXPECT_EQ(back.h.biSizeImage, DWORD(dib.bits.size()));
  if (c.bpp > 8) {
    EXPECT_EQ(out, dib.bits);
  } else {
    // Compare colours through the returned table.
    TestDib again = dib;
    again.bits = out;
    again.head = back;
    HBITMAP bm2 = CreateBitmap(5, 3, 1, 24, nullptr);
    SetDIBits(dc, bm2, 0, 3, again.bits.data(), again.head.bmi(), DIB_RGB_COLORS);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(Raw(bm2, x, y), Raw(bm, x, y)) << x << "," << y;
    DeleteObject(bm2);
  }
  ReleaseDC(nullptr, dc);
  DeleteObject(bm);
}

INSTANTIATE_TEST_SUITE_P(Formats, gdiDibRoundTrip,
                         ::testing::Values(DibCase{1, false}, DibCase{1, true}, DibCase{4, false},
                                           DibCase{4, true}, DibCase{8, false}, DibCase{8, true},
                                           DibCase{16, false}, DibCase{16, true}, DibCase{24, false},
                                           DibCase{24, true}, DibCase{32, false}, DibCase{32, true}));

// One 24-bit DIB of the 16 standard colours into a bitmap of every depth.
struct DepthCase {
  int depth;
  std::vector<uint32_t> pixels;  // stored values of the 16 colours
};

class gdiDibIntoDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(gdiDibIntoDepth, StoresTheDepthsPixelValues) {
  const DepthCase& c = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(c.depth, 1));
  const COLORREF vga[16] = {RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
                            RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(128, 128, 128),
                            RGB(192, 192, 192), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
                            RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
  DibHeader head(16, 1, 24);
  std::vector<uint8_t> bits(48);
  for (int i = 0; i < 16; ++i) {
    bits[size_t(3 * i)] = GetBValue(vga[i]);
    bits[size_t(3 * i + 1)] = GetGValue(vga[i]);
    bits[size_t(3 * i + 2)] = GetRValue(vga[i]);
  }
  HBITMAP bm = CreateBitmap(16, 1, 1, UINT(c.depth), nullptr);
  HDC dc = GetDC(nullptr);
  ASSERT_EQ(SetDIBits(dc, bm, 0, 1, bits.data(), head.bmi(), DIB_RGB_COLORS), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Raw(bm, i, 0), c.pixels[size_t(i)]) << "colour " << i;
  ReleaseDC(nullptr, dc);
  DeleteObject(bm);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, gdiDibIntoDepth,
    ::testing::Values(DepthCase{1, {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1}},
                      DepthCase{4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      DepthCase{8, {0, 1, 2, 3, 4, 5, 6, 248, 7, 249, 250, 251, 252, 253, 254, 255}},
                      DepthCase{16,
                                {0, 0x8000, 0x0400, 0x8400, 0x0010, 0x8010, 0x0410, 0x8410, 0xC618, 0xF800,
                                 0x07E0, 0xFFE0, 0x001F, 0xF81F, 0x07FF, 0xFFFF}},
                      DepthCase{24,
                                {0, 0x800000, 0x8000, 0x808000, 0x80, 0x800080, 0x8080, 0x808080, 0xC0C0C0,
                                 0xFF0000, 0xFF00, 0xFFFF00, 0xFF, 0xFF00FF, 0xFFFF, 0xFFFFFF}},
                      DepthCase{32,
                                {0, 0x800000, 0x8000, 0x808000, 0x80, 0x800080, 0x8080, 0x808080, 0xC0C0C0,
                                 0xFF0000, 0xFF00, 0xFFFF00, 0xFF, 0xFF00FF, 0xFFFF, 0xFFFFFF}}));

TEST(gdiDibPalColors, IndexesNameEntriesOfTheDCsPalette) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  HDC mem = CreateCompatibleDC(nullptr);
  std::vector<uint8_t> lpmem(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(lpmem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  PALETTEENTRY e[3] = {{10, 20, 30, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}, {0, 0, 0, PC_NOCOLLAPSE}};
  std::memcpy(lp->palPalEntry, e, sizeof e);
  HPALETTE pal = CreatePalette(lp);
  SelectPalette(mem, pal, FALSE);
  RealizePalette(mem);
  DibHeader head(4, 1, 8);
  head.h.biClrUsed = 4;
  WORD idx[4] = {2, 1, 0, 7};  // 7 is past the palette: entry 0
  std::memcpy(head.indexes(), idx, sizeof idx);
  uint8_t bits[4] = {0, 1, 2, 3};
  HBITMAP bm = CreateBitmap(4, 1, 1, 8, nullptr);
  ASSERT_EQ(SetDIBits(mem, bm, 0, 1, bits, head.bmi(), DIB_PAL_COLORS), 1);
  EXPECT_EQ(Raw(bm, 0, 0), 12u);
  EXPECT_EQ(Raw(bm, 1, 0), 11u);
  EXPECT_EQ(Raw(bm, 2, 0), 10u);
  EXPECT_EQ(Raw(bm, 3, 0), 10u);
  // Into a monochrome bitmap the same indexes give the entries' colours in black and white.
  HBITMAP mono = CreateBitmap(4, 1, 1, 1, nullptr);
  ASSERT_EQ(SetDIBits(mem, mono, 0, 1, bits, head.bmi(), DIB_PAL_COLORS), 1);
  EXPECT_EQ(Raw(mono, 0, 0), 0u);
  EXPECT_EQ(Raw(mono, 1, 0), 1u);
  EXPECT_EQ(Raw(mono, 2, 0), 0u);
  EXPECT_EQ(SetDIBits(nullptr, bm, 0, 1, bits, head.bmi(), DIB_PAL_COLORS), 0);  // needs a DC
  SelectPalette(mem, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
  DeleteObject(bm);
  DeleteObject(mono);
  DeleteDC(mem);
}

TEST(gdiDibRows, ScanLinesMapFromTheDibsTopLeft) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  DibHeader head(2, 3, 8);  // bottom-up, 3 rows
  head.h.biClrUsed = 2;
  head.colors[0] = RGBQUAD{0, 0, 0, 0};
  head.colors[1] = RGBQUAD{0, 0, 255, 0};  // red
  uint8_t scan1[4] = {1, 1, 0, 0};         // one scan line of stride 4
  HBITMAP bm = CreateBitmap(2, 4, 1, 8, nullptr);
  std::vector<uint8_t> white(8, 255);
  SetBitmapBits(bm, 8, white.data());
  // Scan line 1 of a bottom-up DIB of height 3 is its middle row: bitmap row 1.
  EXPECT_EQ(SetDIBits(nullptr, bm, 1, 1, scan1, head.bmi(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(Raw(bm, 0, 0), 255u);
  EXPECT_EQ(Raw(bm, 0, 1), 249u);
  EXPECT_EQ(Raw(bm, 1, 1), 249u);
  EXPECT_EQ(Raw(bm, 0, 2), 255u);
  EXPECT_EQ(Raw(bm, 0, 3), 255u);
  // More lines asked for than the DIB has: only those it has.
  uint8_t all[12] = {1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0};
  EXPECT_EQ(SetDIBits(nullptr, bm, 1, 100, all, head.bmi(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(SetDIBits(nullptr, bm, 3, 1, all, head.bmi(), DIB_RGB_COLORS), 0);
  // Top-down: scan line s is row s.
  head.h.biHeight = -3;
  EXPECT_EQ(SetDIBits(nullptr, bm, 2, 1, scan1, head.bmi(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(Raw(bm, 0, 2), 249u);
  EXPECT_EQ(Raw(bm, 0, 3), 255u);
  DeleteObject(bm);
}

// A picture handed over a few scan lines per call, as a reader delivers it: each call changes
// exactly the rows of its lines, and the whole picture arrives, whatever the heights.
TEST(gdiDibRows, PictureDeliveredLineByLineLandsRowForRow) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  struct Case {
    int dibHeight, bitmapHeight;
    bool topDown;
    int linesPerCall;
    bool toDevice;  // SetDIBitsToDevice one row below the top, else SetDIBits
  };
  const Case cases[] = {
      {5, 3, false, 1, false}, {5, 3, true, 1, false},  {3, 5, false, 1, false}, {3, 5, true, 2, false},
      {4, 4, false, 3, false}, {7, 4, false, 2, false}, {5, 3, false, 1, true},  {5, 3, true, 2, true},
      {3, 6, false, 1, true},  {3, 6, true, 1, true},   {6, 4, false, 4, true},
  };
  auto byRow = [](int x, int y) { return 1 + y + x % 2; };
  const uint32_t white = 0xFFFFFF;
  for (const Case& c : cases) {
    const int w = 3, h = c.dibHeight, offset = c.toDevice ? 1 : 0;
    TestDib dib(w, h, 24, c.topDown, +byRow);
    const int stride = DibStride(w, 24);
    Canvas canvas(w, c.bitmapHeight);
    PatBlt(canvas.dc, 0, 0, w, c.bitmapHeight, WHITENESS);
    // Bitmap row y shows top-down DIB row y - offset, once its scan line has been given.
    auto scanOfRow = [&](int y) { return c.topDown ? y - offset : h - 1 - (y - offset); };
    auto check = [&](int scansGiven, const char* when) {
      for (int y = 0; y < c.bitmapHeight; ++y) {
        int row = y - offset;
        bool drawn = row >= 0 && row < h && scanOfRow(y) < scansGiven;
        for (int x = 0; x < w; ++x)
          EXPECT_EQ(Raw(canvas.bm, x, y), drawn ? Px24(dib.At(x, row, +byRow)) : white)
              << when << ": dib " << h << " bitmap " << c.bitmapHeight << (c.topDown ? " top-down" : "")
              << " lines " << c.linesPerCall << (c.toDevice ? " to device" : "") << " at " << x << "," << y;
      }
    };
    for (int scan = 0; scan < h; scan += c.linesPerCall) {
      if (scan == (h / 2 / c.linesPerCall) * c.linesPerCall && scan > 0) check(scan, "half way");
      const uint8_t* lines = dib.bits.data() + size_t(scan) * size_t(stride);
      int expected = std::min(c.linesPerCall, h - scan);
      if (c.toDevice)
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, offset, DWORD(w), DWORD(h), 0, 0, UINT(scan),
                                    UINT(c.linesPerCall), lines, dib.head.bmi(), DIB_RGB_COLORS),
                  expected);
      else
        EXPECT_EQ(SetDIBits(canvas.dc, canvas.bm, UINT(scan), UINT(c.linesPerCall), lines, dib.head.bmi(),
                            DIB_RGB_COLORS),
                  expected);
    }
    check(h, "at the end");
  }
}

// SetDIBits takes its own way from DIB rows to bitmap rows; SetDIBitsToDevice goes through the
// transfer engine. For every pair of depths they must store the same values.
TEST(gdiDibRows, SetDIBitsStoresWhatSetDIBitsToDeviceStores) {
  const int kDepths[] = {1, 4, 8, 16, 24, 32};
  for (int depth : kDepths) {
    ASSERT_TRUE(TwSetDisplayFormat(depth, 1));
    for (int bpp : kDepths)
      for (bool topDown : {false, true}) {
        TestDib dib(13, 3, bpp, topDown, Diagonal);
        Canvas viaDevice(11, 4, depth);
        HBITMAP viaBits = CreateBitmap(11, 4, 1, UINT(depth), nullptr);
        PatBlt(viaDevice.dc, 0, 0, 11, 4, WHITENESS);
        std::vector<uint8_t> white(size_t(Info(viaDevice.bm).bmWidthBytes) * 4);
        GetBitmapBits(viaDevice.bm, LONG(white.size()), white.data());
        SetBitmapBits(viaBits, DWORD(white.size()), white.data());
        EXPECT_EQ(SetDIBits(viaDevice.dc, viaBits, 0, 3, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS), 3);
        EXPECT_EQ(SetDIBitsToDevice(viaDevice.dc, 0, 0, 13, 3, 0, 0, 0, 3, dib.bits.data(), dib.head.bmi(),
                                    DIB_RGB_COLORS),
                  3);
        std::vector<uint8_t> a(white.size()), b(white.size());
        GetBitmapBits(viaBits, LONG(a.size()), a.data());
        GetBitmapBits(viaDevice.bm, LONG(b.size()), b.data());
        EXPECT_EQ(a, b) << bpp << "-bit DIB" << (topDown ? " top-down" : "") << " into " << depth << " bits";
        DeleteObject(viaBits);
      }
  }
  TwSetDisplayFormat(24, 1);
}

TEST(gdiDibRows, HostileHeadersAreRefusedAndWriteNothing) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  HBITMAP bm = CreateBitmap(4, 4, 1, 24, nullptr);
  std::vector<uint8_t> bits(4096, 0x5A);
  struct Case {
    const char* what;
    void (*edit)(DibHeader&);
    UINT usage;
  };
  const Case cases[] = {
      {"core header", [](DibHeader& d) { d.h.biSize = 12; }, DIB_RGB_COLORS},
      {"two planes", [](DibHeader& d) { d.h.biPlanes = 2; }, DIB_RGB_COLORS},
      {"2 bits", [](DibHeader& d) { d.h.biBitCount = 2; }, DIB_RGB_COLORS},
      {"run-length", [](DibHeader& d) { d.h.biBitCount = 8, d.h.biCompression = BI_RLE8; }, DIB_RGB_COLORS},
      {"bit fields on 8 bits", [](DibHeader& d) { d.h.biBitCount = 8, d.h.biCompression = BI_BITFIELDS; },
       DIB_RGB_COLORS},
      {"zero width", [](DibHeader& d) { d.h.biWidth = 0; }, DIB_RGB_COLORS},
      {"negative width", [](DibHeader& d) { d.h.biWidth = -4; }, DIB_RGB_COLORS},
      {"zero height", [](DibHeader& d) { d.h.biHeight = 0; }, DIB_RGB_COLORS},
      {"most negative height", [](DibHeader& d) { d.h.biHeight = INT_MIN; }, DIB_RGB_COLORS},
      {"huge width", [](DibHeader& d) { d.h.biWidth = 0x7FFFFFFF; }, DIB_RGB_COLORS},
      {"huge area", [](DibHeader& d) { d.h.biWidth = 1 << 20, d.h.biHeight = 1 << 20; }, DIB_RGB_COLORS},
      {"palette indexes for 24 bits", [](DibHeader&) {}, DIB_PAL_COLORS},
      {"unknown usage", [](DibHeader&) {}, 7},
  };
  HDC dc = GetDC(nullptr);
  for (const Case& c : cases) {
    DibHeader head(4, 4, 24);
    c.edit(head);
    EXPECT_EQ(SetDIBits(dc, bm, 0, 4, bits.data(), head.bmi(), c.usage), 0) << c.what;
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 4, bits.data(), head.bmi(), c.usage), 0) << c.what;
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, bits.data(), head.bmi(), c.usage, SRCCOPY), 0)
        << c.what;
    EXPECT_EQ(Raw(bm, 3, 3), 0u) << c.what;
  }
  // A huge colour count is capped at the depth's table size.
  DibHeader head(4, 1, 8);
  head.h.biClrUsed = 0xFFFFFFFF;
  EXPECT_EQ(SetDIBits(dc, bm, 0, 1, bits.data(), head.bmi(), DIB_RGB_COLORS), 1);
  ReleaseDC(nullptr, dc);
  DeleteObject(bm);
}

TEST(gdiGetDIBits, HeaderQueryAndEncodings) {
  ASSERT_TRUE(TwSetDisplayFormat(16, 1));
  Canvas c(3, 2);
  SetPixel(c.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(c.dc, 1, 0, RGB(0, 255, 0));
  SetPixel(c.dc, 2, 0, RGB(255, 255, 255));
  SelectObject(c.dc, c.old);  // GetDIBits wants the bitmap free
  DibHeader q(0, 0, 0);
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 2, nullptr, q.bmi(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(q.h.biWidth, 3);
  EXPECT_EQ(q.h.biHeight, 2);
  EXPECT_EQ(q.h.biBitCount, 16);
  EXPECT_EQ(q.h.biSizeImage, 16u);
  // 16 bits, plain: 5-5-5; top-down so row 0 comes first.
  DibHeader d555(3, -2, 16);
  uint16_t px[8] = {};
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 2, px, d555.bmi(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(px[0], 0x7C00);
  EXPECT_EQ(px[1], 0x03E0);
  EXPECT_EQ(px[2], 0x7FFF);
  // 16 bits with fields: 5-6-5 and the masks written after the header.
  DibHeader d565(3, -2, 16, BI_BITFIELDS);
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 1, px, d565.bmi(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(px[0], 0xF800);
  EXPECT_EQ(px[1], 0x07E0);
  DWORD masks[3];
  std::memcpy(masks, d565.colors, sizeof masks);
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[2], 0x001Fu);
  // 32 bits: blue, green, red, 0. Bottom-up: scan line 0 is the bottom row (black here).
  DibHeader d32(3, 2, 32);
  uint8_t b32[24];
  std::memset(b32, 0xEE, sizeof b32);
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 2, b32, d32.bmi(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(b32[0] | b32[1] | b32[2] | b32[3], 0);
  EXPECT_EQ(b32[12], 0);
  EXPECT_EQ(b32[13], 0);
  EXPECT_EQ(b32[14], 255);
  EXPECT_EQ(b32[15], 0);
  // 4 bits: nearest of the 16 standard colours, with that table.
  DibHeader d4(3, -1, 4);
  uint8_t b4[4] = {};
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 0, 1, b4, d4.bmi(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(b4[0], 0x9A);
  EXPECT_EQ(b4[1], 0xF0);
  EXPECT_EQ(d4.colors[9].rgbRed, 255);
  EXPECT_EQ(d4.colors[8].rgbRed, 192);
  // Rows past the end of the DIB are not read or written.
  EXPECT_EQ(GetDIBits(c.dc, c.bm, 5, 1, b4, d4.bmi(), DIB_RGB_COLORS), 0);
}

TEST(gdiGetDIBits, SameDepthKeepsStoredIndexes) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  HBITMAP bm = CreateBitmap(4, 1, 1, 8, nullptr);
  const uint8_t raw[4] = {0, 7, 200, 255};
  SetBitmapBits(bm, 4, raw);
  DibHeader d8(4, 1, 8);
  uint8_t out[4] = {};
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bm, 0, 1, out, d8.bmi(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(std::memcmp(out, raw, 4), 0);
  EXPECT_EQ(d8.colors[7].rgbRed, 192);
  EXPECT_EQ(d8.colors[255].rgbBlue, 255);
  ReleaseDC(nullptr, dc);
  DeleteObject(bm);
}

TEST(gdiGetDIBits, PaletteIndexesNameTheNearestEntryOfTheDCsPalette) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  Canvas c(3, 1);
  SetPixel(c.dc, 0, 0, RGB(12, 18, 33));
  SetPixel(c.dc, 1, 0, RGB(250, 250, 250));
  SetPixel(c.dc, 2, 0, RGB(5, 5, 5));
  SelectObject(c.dc, c.old);  // GetDIBits wants the bitmap free
  std::vector<uint8_t> lpmem(sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(lpmem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  PALETTEENTRY e[3] = {{10, 20, 30, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}};
  std::memcpy(lp->palPalEntry, e, sizeof e);
  HPALETTE pal = CreatePalette(lp);
  HPALETTE oldPal = SelectPalette(c.dc, pal, FALSE);
  for (int bpp : {8, 4}) {
    SCOPED_TRACE(bpp);
    DibHeader d(3, -1, bpp);
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(GetDIBits(c.dc, c.bm, 0, 1, out, d.bmi(), DIB_PAL_COLORS), 1);
    // The table holds the indexes 0, 1, 2, ... of the DC's palette.
    WORD idx[16];
    std::memcpy(idx, d.indexes(), sizeof idx);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(idx[i], i);
    if (bpp == 8) {
      EXPECT_EQ(out[0], 0);
      EXPECT_EQ(out[1], 1);
      EXPECT_EQ(out[2], 2);
      EXPECT_EQ(out[3], 0) << "the row's padding is cleared";
    } else {
      EXPECT_EQ(out[0], 0x01);
      EXPECT_EQ(out[1], 0x20);
    }
  }
  DibHeader d(3, -1, 8);
  uint8_t out[4];
  EXPECT_EQ(GetDIBits(nullptr, c.bm, 0, 1, out, d.bmi(), DIB_PAL_COLORS), 0) << "palette indexes need a DC";
  SelectPalette(c.dc, oldPal, FALSE);
  DeleteObject(pal);
}

TEST(gdiSetDIBitsToDevice, SourceRectangleCountsFromTheBottomOfBottomUpDibs) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  // 4 x 4 bottom-up DIB, top-down pixel (x, y) = colour index x + 2y.
  TestDib dib(4, 4, 24, false, Diagonal);
  Canvas c(4, 4);
  PatBlt(c.dc, 0, 0, 4, 4, BLACKNESS);
  // Source (1, 1) is lower-left: the 2 x 2 block covers top-down rows 1..2, columns 1..2.
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 2, 2, 1, 1, 0, 4, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS),
            4);
  EXPECT_EQ(Raw(c.bm, 0, 0), Px24(dib.At(1, 1, Diagonal)));
  EXPECT_EQ(Raw(c.bm, 1, 1), Px24(dib.At(2, 2, Diagonal)));
  EXPECT_EQ(Raw(c.bm, 2, 0), 0u);
  // Only the scan lines supplied are drawn: lines 0..1 (the bottom two rows).
  PatBlt(c.dc, 0, 0, 4, 4, BLACKNESS);
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 4, 4, 0, 0, 0, 2, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS),
            2);
  EXPECT_EQ(Raw(c.bm, 0, 1), 0u);
  EXPECT_EQ(Raw(c.bm, 0, 2), Px24(dib.At(0, 2, Diagonal)));
  EXPECT_EQ(Raw(c.bm, 3, 3), Px24(dib.At(3, 3, Diagonal)));
  // Huge sizes and offsets never write outside. Here the source rectangle reaches up from the
  // DIB's bottom row, so the DIB itself lands far below the bitmap: nothing is drawn.
  EXPECT_EQ(SetDIBitsToDevice(c.dc, -2, -2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 4, dib.bits.data(),
                              dib.head.bmi(), DIB_RGB_COLORS),
            4);
  EXPECT_EQ(Raw(c.bm, 0, 0), 0u);
  // With the source rectangle's bottom far below the DIB, the DIB's rows come first.
  EXPECT_EQ(SetDIBitsToDevice(c.dc, -2, -2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 4 - 0x7FFFFFFF, 0, 4, dib.bits.data(),
                              dib.head.bmi(), DIB_RGB_COLORS),
            4);
  EXPECT_EQ(Raw(c.bm, 0, 0), Px24(dib.At(2, 2, Diagonal)));
  EXPECT_EQ(SetDIBitsToDevice(c.dc, INT_MIN, INT_MAX, 10, 10, INT_MAX, INT_MIN, 0, 4, dib.bits.data(),
                              dib.head.bmi(), DIB_RGB_COLORS),
            4);
}

TEST(gdiStretchDIBits, EnlargesMirrorsAndClips) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  TestDib dib(2, 2, 8, false, Diagonal);  // top-down colours: (0,0)=0 (1,0)=1 (0,1)=2 (1,1)=3
  Canvas c(6, 4);
  SetStretchBltMode(c.dc, COLORONCOLOR);
  EXPECT_EQ(
      StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 2, 2, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS, SRCCOPY),
      2);
  const int want[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {2, 2, 3, 3}, {2, 2, 3, 3}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Raw(c.bm, x, y), Px24(kColors[want[y][x]])) << x << "," << y;
  // A negative destination width mirrors: columns 4..5 get source columns 1, 0.
  StretchDIBits(c.dc, 6, 0, -2, 2, 0, 0, 2, 2, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(Raw(c.bm, 4, 0), Px24(kColors[1]));
  EXPECT_EQ(Raw(c.bm, 5, 0), Px24(kColors[0]));
  // ySrc 0 with height 1 of a bottom-up DIB is its bottom row.
  StretchDIBits(c.dc, 0, 0, 1, 1, 0, 0, 1, 1, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(Raw(c.bm, 0, 0), Px24(kColors[2]));
  // Pattern-only operations need no bits.
  EXPECT_NE(StretchDIBits(c.dc, 0, 0, 1, 1, 0, 0, 1, 1, nullptr, nullptr, DIB_RGB_COLORS, BLACKNESS), 0);
  EXPECT_EQ(Raw(c.bm, 0, 0), 0u);
  // Extreme arguments never write outside and never crash.
  for (int v : {INT_MIN, -1, INT_MAX})
    StretchDIBits(c.dc, v, v, v, v, v, v, v, v, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS, SRCCOPY);
  StretchDIBits(c.dc, 0, 0, INT_MAX, INT_MAX, 0, 0, 1, 1, dib.bits.data(), dib.head.bmi(), DIB_RGB_COLORS,
                SRCCOPY);
  EXPECT_EQ(Raw(c.bm, 5, 3), Raw(c.bm, 0, 0));  // one source pixel spread over everything
}

}  // namespace
