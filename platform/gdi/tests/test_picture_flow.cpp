// The sequence of calls a picture's display bitmap goes through: made white with a null-pen
// rectangle, rows written as palette indexes, partial rows stretched one to one, scrolled,
// then stretched onto a target through a shared palette. Checked for every display format.
#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

struct Format {
  int bpp, planes;
};

class gdiPictureFlow : public ::testing::TestWithParam<Format> {};

// The picture's four colours and how a row of each depth names them.
const COLORREF kPicture[4] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 0, 255)};

TEST_P(gdiPictureFlow, RowsReachTheTargetExactly) {
  const Format f = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(f.bpp, f.planes));
  HDC screen = GetDC(nullptr);
  const int bpp = GetDeviceCaps(screen, BITSPIXEL), planes = GetDeviceCaps(screen, PLANES);
  const int deviceBits = bpp * planes;
  const int w = 6, h = 3;
  HDC mem = CreateCompatibleDC(screen);
  const int rowBytes = (((w * deviceBits + 7) >> 3) + 3) & ~3;
  std::vector<uint8_t> buffer(size_t(rowBytes * h), 0x5A);
  HBITMAP bm = CreateBitmap(w, h, UINT(planes), UINT(bpp), buffer.data());
  ASSERT_NE(bm, nullptr);

  // Own palette: a copy of the system palette on 4-bit displays, black and white on 1-bit.
  HPALETTE own = nullptr;
  std::vector<uint8_t> lpmem(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(lpmem.data());
  lp->palVersion = 0x300;
  if (deviceBits == 4) {
    lp->palNumEntries = WORD(GetSystemPaletteEntries(mem, 0, 16, lp->palPalEntry));
    ASSERT_EQ(lp->palNumEntries, 16);
    own = CreatePalette(lp);
  } else if (deviceBits == 1) {
    lp->palNumEntries = 2;
    lp->palPalEntry[0] = {0, 0, 0, 0};
    lp->palPalEntry[1] = {255, 255, 255, 0};
    own = CreatePalette(lp);
  }
  HGDIOBJ oldBm = SelectObject(mem, bm);
  ASSERT_NE(oldBm, nullptr);
  if (own) {
    SelectPalette(mem, own, FALSE);
    RealizePalette(mem);
  }
  SelectObject(mem, GetStockObject(WHITE_BRUSH));
  SelectObject(mem, GetStockObject(NULL_PEN));
  Rectangle(mem, 0, 0, w + 1, h + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(GetPixel(mem, x, y), RGB(255, 255, 255)) << x << "," << y;
  SelectObject(mem, oldBm);

  // The rows' format follows the device: 24, 8, 4 or 1 bits.
  const int rowBits = deviceBits > 8 ? 24 : deviceBits >= 5 ? 8 : deviceBits >= 2 ? 4 : 1;
  // 8 bits: a palette of the picture's colours, every entry no-collapse.
  HPALETTE display = nullptr;
  if (rowBits == 8) {
    lp->palNumEntries = 4;
    for (int i = 0; i < 4; ++i)
      lp->palPalEntry[i] = {GetRValue(kPicture[i]), GetGValue(kPicture[i]), GetBValue(kPicture[i]),
                            PC_NOCOLLAPSE};
    display = CreatePalette(lp);
    SelectPalette(mem, display, FALSE);
    RealizePalette(mem);
  }
  // The value naming colour i in a row: an index of the selected palette (8 bits), of the
  // 16 standard colours (4 bits), black/white (1 bit), or the colour itself (24 bits).
  auto code = [&](int i) -> uint32_t {
    switch (rowBits) {
      case 8: return uint32_t(i);
      case 4: return i == 0 ? 0u : i == 1 ? 15u : i == 2 ? 9u : 12u;
      case 1: return uint32_t(i & 1);
      default:
        return (uint32_t(GetBValue(kPicture[i])) | uint32_t(GetGValue(kPicture[i])) << 8 |
                uint32_t(GetRValue(kPicture[i])) << 16);
    }
  };
  const int colours = rowBits == 1 ? 2 : 4;
  auto colourAt = [&](int x, int y) { return (x + 2 * y) % colours; };
  const int stride = DibStride(w, rowBits);
  DibHeader head(w, h, rowBits);
  head.h.biSizeImage = DWORD(stride * h);
  const UINT usage = rowBits <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
  if (rowBits <= 8) {
    head.h.biClrUsed = DWORD(1 << rowBits);
    for (int i = 0; i < (1 << rowBits); ++i) head.indexes()[i] = WORD(i);
  }
  auto makeRow = [&](int y, int x0, int n) {
    std::vector<uint8_t> row(size_t(stride), 0);
    for (int x = 0; x < n; ++x) {
      uint32_t v = code(colourAt(x0 + x, y));
      switch (rowBits) {
        case 1: row[size_t(x >> 3)] |= uint8_t(v << (7 - (x & 7))); break;
        case 4: row[size_t(x >> 1)] |= uint8_t((x & 1) ? v : v << 4); break;
        case 8: row[size_t(x)] = uint8_t(v); break;
        default:
          row[size_t(3 * x)] = uint8_t(v), row[size_t(3 * x + 1)] = uint8_t(v >> 8),
                         row[size_t(3 * x + 2)] = uint8_t(v >> 16);
      }
    }
    return row;
  };
  // Rows 0 and 2 whole, while the bitmap is in no DC; scan lines count from the bottom.
  for (int y : {0, 2}) {
    auto row = makeRow(y, 0, w);
    ASSERT_EQ(SetDIBits(mem, bm, UINT(h - 1 - y), 1, row.data(), head.bmi(), usage), 1);
  }
  // Row 1 in two pieces, stretched one to one with the bitmap selected.
  SelectObject(mem, bm);
  for (auto [x0, n] : {std::pair{0, 4}, std::pair{4, 2}}) {
    auto row = makeRow(1, x0, n);
    DibHeader piece = head;
    piece.h.biWidth = n;
    piece.h.biHeight = 1;
    piece.h.biSizeImage = DWORD((n * rowBits + 7) >> 3);
    ASSERT_NE(StretchDIBits(mem, x0, 1, n, 1, 0, 0, n, 1, row.data(), piece.bmi(), usage, SRCCOPY), 0);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(GetPixel(mem, x, y), kPicture[colourAt(x, y)]) << x << "," << y;

  // Scroll left by 2: the two right columns keep their old pixels.
  RECT all{0, 0, w, h};
  ASSERT_TRUE(ScrollDC(mem, -2, 0, &all, &all, nullptr, nullptr));
  auto shown = [&](int x, int y) { return x < w - 2 ? colourAt(x + 2, y) : colourAt(x, y); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(GetPixel(mem, x, y), kPicture[shown(x, y)]) << x << "," << y;
  SelectObject(mem, oldBm);

  // Draw twice the size onto a target through a palette of the same colours.
  HDC target = CreateCompatibleDC(screen);
  HBITMAP tbm = CreateCompatibleBitmap(screen, 2 * w, 2 * h);
  HGDIOBJ oldT = SelectObject(target, tbm);
  HPALETTE shared = nullptr, previous = nullptr;
  if (rowBits == 8) {
    shared = CreatePalette(lp);
    previous = SelectPalette(target, shared, FALSE);
    RealizePalette(target);
  }
  HDC src = CreateCompatibleDC(target);
  SetStretchBltMode(target, COLORONCOLOR);
  SetStretchBltMode(src, COLORONCOLOR);
  SetBkMode(src, TRANSPARENT);
  HGDIOBJ oldS = SelectObject(src, bm);
  ASSERT_TRUE(StretchBlt(target, 0, 0, 2 * w, 2 * h, src, 0, 0, w, h, SRCCOPY));
  SelectObject(src, oldS);
  DeleteDC(src);
  if (shared) SelectPalette(target, previous, FALSE);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x)
      EXPECT_EQ(GetPixel(target, x, y), kPicture[shown(x / 2, y / 2)]) << x << "," << y;

  SelectObject(target, oldT);
  DeleteDC(target);
  SelectPalette(mem, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteDC(mem);
  for (HGDIOBJ o : {HGDIOBJ(bm), HGDIOBJ(tbm)}) EXPECT_TRUE(DeleteObject(o));
  for (HPALETTE p : {own, display, shared})
    if (p) {
      EXPECT_TRUE(DeleteObject(p));
    }
  ReleaseDC(nullptr, screen);
}

INSTANTIATE_TEST_SUITE_P(Displays, gdiPictureFlow,
                         ::testing::Values(Format{1, 1}, Format{4, 1}, Format{1, 4}, Format{8, 1},
                                           Format{16, 1}, Format{24, 1}, Format{32, 1}));

TEST(gdiPictureFlow, MaskRowsInRgbColours) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  std::vector<uint8_t> buffer(8, 0);
  HBITMAP mask = CreateBitmap(5, 2, 1, 1, buffer.data());
  DibHeader head(5, 2, 1);
  head.h.biClrUsed = 2;
  head.colors[0] = RGBQUAD{0, 0, 0, 0};
  head.colors[1] = RGBQUAD{255, 255, 255, 0};
  uint8_t row[4] = {0xA8, 0, 0, 0};                                           // 1 0 1 0 1
  ASSERT_EQ(SetDIBits(mem, mask, 1, 1, row, head.bmi(), DIB_RGB_COLORS), 1);  // top row
  const uint32_t want[5] = {1, 0, 1, 0, 1};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(Raw(mask, x, 0), want[x]);
    EXPECT_EQ(Raw(mask, x, 1), 0u);
  }
  DeleteObject(mask);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

}  // namespace
