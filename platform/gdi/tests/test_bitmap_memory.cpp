// Pixel memory of bitmaps and of the screen: small bitmaps and bitmaps large enough to be
// mapped on their own (around and above 2 MiB), at odd widths, all black when new, every byte
// reachable, copies for overlapping blits, and the white screen of each depth.
#include <cstdint>
#include <vector>

#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

struct SizeCase {
  int w, h, bpp;
};

// Sizes below, at and above 2 MiB of pixels, and small ones; odd widths throughout.
const SizeCase kSizes[] = {
    {1, 1, 24},      {3, 2, 24},      {7, 5, 1},       {4001, 3, 24},   {1023, 683, 24},  {1024, 683, 24},
    {1025, 683, 24}, {2048, 1024, 8}, {2049, 1024, 8}, {1001, 701, 32}, {3001, 1001, 16}, {12345, 341, 4},
};

int64_t BytesOf(HBITMAP bm) { return GetBitmapBits(bm, 0, nullptr); }

TEST(gdiBitmapMemory, NewBitmapsAreBlackAndEveryByteHoldsWhatIsSet) {
  for (const SizeCase& c : kSizes) {
    HBITMAP bm = CreateBitmap(c.w, c.h, 1, UINT(c.bpp), nullptr);
    ASSERT_NE(bm, nullptr) << c.w << "x" << c.h << "x" << c.bpp;
    const BITMAP b = Info(bm);
    const int64_t bytes = int64_t(b.bmWidthBytes) * b.bmHeight;
    ASSERT_EQ(BytesOf(bm), bytes);
    std::vector<uint8_t> bits(size_t(bytes), 0xAA);
    ASSERT_EQ(GetBitmapBits(bm, LONG(bytes), bits.data()), LONG(bytes));
    size_t nonZero = 0;
    for (uint8_t v : bits) nonZero += v != 0;
    EXPECT_EQ(nonZero, 0u) << c.w << "x" << c.h << "x" << c.bpp << ": a new bitmap is black";
    // A pattern over the whole buffer comes back whole, the last byte included.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(SetBitmapBits(bm, DWORD(bytes), bits.data()), LONG(bytes));
    std::vector<uint8_t> back(size_t(bytes), 0);
    ASSERT_EQ(GetBitmapBits(bm, LONG(bytes), back.data()), LONG(bytes));
    EXPECT_TRUE(back == bits) << c.w << "x" << c.h << "x" << c.bpp;
    EXPECT_TRUE(DeleteObject(bm));
  }
}

TEST(gdiBitmapMemory, OverlappingBlitsOnLargeBitmapsReadTheOldPixels) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  // 3 MiB of pixels: the copy the blit reads from is as large.
  Canvas c(1025, 1023);
  const int w = c.w, h = c.h;
  const BITMAP b = Info(c.bm);
  std::vector<uint8_t> bits(size_t(b.bmWidthBytes) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x)
      bits[size_t(y) * size_t(b.bmWidthBytes) + size_t(x)] = uint8_t(x * 3 + y * 5);
  ASSERT_EQ(SetBitmapBits(c.bm, DWORD(bits.size()), bits.data()), LONG(bits.size()));
  ASSERT_TRUE(BitBlt(c.dc, 3, 2, w - 3, h - 2, c.dc, 0, 0, SRCCOPY));
  // Each moved pixel shows the one 3 left and 2 up in the pattern as it was.
  for (int y : {2, 500, h - 1})
    for (int x : {3, 700, w - 1}) {
      const uint8_t* p = bits.data() + size_t(y - 2) * size_t(b.bmWidthBytes) + size_t(3 * (x - 3));
      EXPECT_EQ(Raw(c.bm, x, y), uint32_t(p[0] | (p[1] << 8) | (p[2] << 16))) << x << "," << y;
    }
  // ScrollDC moves within the surface the same way.
  RECT all{0, 0, w, h};
  ASSERT_TRUE(ScrollDC(c.dc, -3, -2, &all, &all, nullptr, nullptr));
  for (int y : {0, 500, h - 3})
    for (int x : {0, 700, w - 4}) {
      const uint8_t* p = bits.data() + size_t(y) * size_t(b.bmWidthBytes) + size_t(3 * x);
      EXPECT_EQ(Raw(c.bm, x, y), uint32_t(p[0] | (p[1] << 8) | (p[2] << 16))) << x << "," << y;
    }
}

TEST(gdiBitmapMemory, TheScreenStartsWhiteInEveryPixelAndDepth) {
  ASSERT_TRUE(TwSetDisplaySize(1001, 3));
  for (int depth : kDepths) {
    ASSERT_TRUE(TwSetDisplayFormat(depth, 1));
    HDC screen = GetDC(nullptr);
    int notWhite = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 1001; ++x) notWhite += GetPixel(screen, x, y) != RGB(255, 255, 255);
    EXPECT_EQ(notWhite, 0) << depth;
    EXPECT_EQ(GetPixel(screen, 1001, 2), CLR_INVALID);
    ReleaseDC(nullptr, screen);
  }
  ASSERT_TRUE(TwSetDisplaySize(1024, 768));
}

}  // namespace
