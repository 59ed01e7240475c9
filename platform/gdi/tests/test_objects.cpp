// Device contexts, device capabilities, object selection and lifetime.
#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

// Exercises how drawing objects are created, queried, selected and deleted, on a display whose
// depth and size are set through TwSetDisplayFormat and TwSetDisplaySize. That display setting is
// shared state, so a test that depends on a depth sets it before it asks for a context. The usual
// path is to get a context, select objects into it, check pixels or attributes, put the old
// objects back, and only then delete. The order matters because deleting a selected object is
// expected to fail. CapsCase holds one display format and the capability values that both a screen
// and a memory context must report for it.
struct CapsCase {
  int bpp, planes;
  bool palette;
  int sizePalette, numReserved, numColors;
};

class gdiDeviceCaps : public ::testing::TestWithParam<CapsCase> {};

// The memory context holds only its initial bitmap here, yet it must give the same answers as the
// screen: capabilities describe the device, not the selected bitmap.
TEST_P(gdiDeviceCaps, ReportsTheChosenFormat) {
  const CapsCase& c = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(c.bpp, c.planes));
  ASSERT_TRUE(TwSetDisplaySize(320, 200));
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  for (HDC dc : {screen, mem}) {
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bpp);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), c.planes);
    EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette);
    EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB, 0);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette);
    EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), c.numReserved);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColors);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 320);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 200);
  }
  DeleteDC(mem);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
}

// Bits and planes multiply, so 1 bit on 4 planes gives 16 colours, just as 4 bits on 1 plane does.
// At 8 bits the palette has 256 entries, but NUMCOLORS reports the 20 reserved ones. Above 8 bits
// there is no palette and NUMCOLORS is -1.
INSTANTIATE_TEST_SUITE_P(Formats, gdiDeviceCaps,
                         ::testing::Values(CapsCase{1, 1, false, 2, 0, 2}, CapsCase{4, 1, false, 16, 0, 16},
                                           CapsCase{1, 4, false, 16, 0, 16},
                                           CapsCase{8, 1, true, 256, 20, 20},
                                           CapsCase{16, 1, false, 0, 0, -1}, CapsCase{24, 1, false, 0, 0, -1},
                                           CapsCase{32, 1, false, 0, 0, -1}));

TEST(gdiDisplay, RejectsUnsupportedFormatsAndKeepsTheOldOne) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  // Checking only the product would not be enough: -8 times -1 is 8, which is a valid depth, yet
  // the pair must be refused.
  for (auto [bpp, planes] : {std::pair{2, 1}, {3, 1}, {0, 1}, {8, 0}, {3, 3}, {12, 1}, {-8, -1}, {64, 1}})
    EXPECT_FALSE(TwSetDisplayFormat(bpp, planes)) << bpp << "x" << planes;
  // A context fetched after all the refusals shows that the 8-bit format set at the start is still
  // in force.
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
  ReleaseDC(nullptr, dc);
  EXPECT_FALSE(TwSetDisplaySize(0, 10));
  // The width is acceptable here, so the refusal has to come from the height.
  EXPECT_FALSE(TwSetDisplaySize(10, 100000));
}

TEST(gdiDisplay, DeviceContextKinds) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  HDC screen = GetDC(nullptr);
  HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  EXPECT_EQ(CreateDCA("WINSPOOL", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetObjectType(screen), DWORD(OBJ_DC));
  EXPECT_EQ(GetObjectType(display), DWORD(OBJ_DC));
  EXPECT_EQ(GetObjectType(mem), DWORD(OBJ_MEMDC));
  // The return value 0 also means that nothing was freed: display is still drawn on below, and
  // both contexts are later deleted with success.
  EXPECT_EQ(ReleaseDC(nullptr, mem), 0);  // only GetDC's contexts are released
  EXPECT_EQ(ReleaseDC(nullptr, display), 0);
  // Handles fit in 31 bits.
  for (HDC dc : {screen, display, mem}) EXPECT_LT(reinterpret_cast<uintptr_t>(dc), uintptr_t(1) << 31);
  // The screen starts white and is shared by display contexts.
  EXPECT_EQ(GetPixel(screen, 5, 5), RGB(255, 255, 255));
  SetPixel(display, 5, 5, RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(screen, 5, 5), RGB(1, 2, 3));
  EXPECT_TRUE(DeleteDC(display));
  EXPECT_TRUE(DeleteDC(mem));
  // A second delete of the same handle must fail. No object is created in between, so the handle
  // cannot have been given to something new.
  EXPECT_FALSE(DeleteDC(mem));
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  // A type of 0 means the handle no longer names an object, so the release really ended this
  // context.
  EXPECT_EQ(GetObjectType(screen), 0u);
}

TEST(gdiBitmapSelection, NewMemoryDCHoldsOneMonochromePixel) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP first = static_cast<HBITMAP>(GetCurrentObject(mem, OBJ_BITMAP));
  BITMAP b = Info(first);
  EXPECT_EQ(b.bmWidth, 1);
  EXPECT_EQ(b.bmHeight, 1);
  // The display is 8 bits deep, but the initial bitmap has 1 bit regardless.
  EXPECT_EQ(b.bmBitsPixel, 1);
  // A compatible bitmap takes the selected bitmap's format: monochrome here.
  HBITMAP compat = CreateCompatibleBitmap(mem, 10, 4);
  EXPECT_EQ(Info(compat).bmBitsPixel, 1);
  HDC screen = GetDC(nullptr);
  HBITMAP compat2 = CreateCompatibleBitmap(screen, 10, 4);
  EXPECT_EQ(Info(compat2).bmBitsPixel, 8);
  // A zero dimension is not an error: the result is a one pixel wide monochrome bitmap, whatever
  // the depth of the context. A negative dimension, tried below, gives null.
  HBITMAP empty = CreateCompatibleBitmap(screen, 0, 4);
  EXPECT_EQ(Info(empty).bmWidth, 1);
  EXPECT_EQ(Info(empty).bmBitsPixel, 1);
  EXPECT_EQ(CreateCompatibleBitmap(screen, -1, 4), nullptr);
  for (HBITMAP bm : {compat, compat2, empty}) EXPECT_TRUE(DeleteObject(bm));
  ReleaseDC(nullptr, screen);
  DeleteDC(mem);
}

TEST(gdiBitmapSelection, OneContextAtATimeAndOnlyCompatibleFormats) {
  ASSERT_TRUE(TwSetDisplayFormat(16, 1));
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(4, 4, 1, 16, nullptr);
  HGDIOBJ firstA = SelectObject(a, bm);
  ASSERT_NE(firstA, nullptr);
  EXPECT_EQ(SelectObject(a, bm), bm);       // selecting again into the same DC: no change
  EXPECT_EQ(SelectObject(b, bm), nullptr);  // a second DC cannot have it
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(SelectObject(screen, bm), nullptr);  // nor a display DC
  HBITMAP wrong = CreateBitmap(4, 4, 1, 24, nullptr);
  EXPECT_EQ(SelectObject(b, wrong), nullptr);  // other colour depth than the device
  HBITMAP mono = CreateBitmap(4, 4, 1, 1, nullptr);
  HGDIOBJ firstB = SelectObject(b, mono);  // monochrome goes anywhere
  EXPECT_NE(firstB, nullptr);
  // Putting the initial bitmap back is what frees bm from the first context. Without this step the
  // next selection would fail as the earlier one did.
  EXPECT_EQ(SelectObject(a, firstA), bm);   // returns the previous bitmap
  EXPECT_NE(SelectObject(b, bm), nullptr);  // free again
  // Takes bm out of its context again, since a bitmap that is still selected cannot be deleted in
  // the loop below.
  SelectObject(b, firstB);
  for (HBITMAP x : {bm, wrong, mono}) EXPECT_TRUE(DeleteObject(x));
  DeleteDC(a);
  DeleteDC(b);
  ReleaseDC(nullptr, screen);
}

TEST(gdiObjectLifetime, DeletingSelectedObjectsFailsAndKeepsThemAlive) {
  ASSERT_TRUE(TwSetDisplayFormat(24, 1));
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(2, 2, 1, 24, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 1, 1));
  // LOGPALETTE has room for one entry in its declared array, so a one-colour palette needs no
  // extra memory.
  LOGPALETTE lp{0x300, 1, {{1, 2, 3, 0}}};
  HPALETTE pal = CreatePalette(&lp);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HPALETTE oldPal = SelectPalette(dc, pal, FALSE);
  EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
  EXPECT_EQ(oldPal, GetStockObject(DEFAULT_PALETTE));
  // A refused delete must not leave a pending one behind: the brush, pen and palette are deleted
  // with success later, and the bitmap outlives its context.
  for (HGDIOBJ o : {HGDIOBJ(bm), HGDIOBJ(brush), HGDIOBJ(pen), HGDIOBJ(pal)}) {
    EXPECT_FALSE(DeleteObject(o));
    EXPECT_NE(GetObjectType(o), 0u);
  }
  // Still usable after the failed delete.
  EXPECT_TRUE(PatBlt(dc, 0, 0, 2, 2, PATCOPY));
  // PATCOPY fills with the selected brush, so this one pixel shows that both the brush and the
  // bitmap still work.
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(10, 20, 30));
  // The brush, pen and palette are swapped out so they can be deleted. The bitmap stays selected
  // on purpose, to see what DeleteDC does with it.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectPalette(dc, oldPal, FALSE);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_EQ(GetObjectType(brush), 0u);
  // DeleteDC leaves the selected bitmap alive with its pixels.
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GetObjectType(bm), DWORD(OBJ_BITMAP));
  HDC dc2 = CreateCompatibleDC(nullptr);
  // Success here also proves that DeleteDC ended the old selection, because a bitmap held by
  // another context would be refused.
  ASSERT_NE(SelectObject(dc2, bm), nullptr);
  EXPECT_EQ(GetPixel(dc2, 1, 1), RGB(10, 20, 30));
  // oldBm came from the context deleted above, but it still serves to displace bm, which the next
  // delete relies on.
  SelectObject(dc2, oldBm);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm));
  DeleteDC(dc2);
}

// The process's count of drawing objects: what a caller can check to see that every object
// it made is gone. Stock objects and failed deletions do not change it.
TEST(gdiObjectLifetime, TheProcessCountFollowsCreationAndDeletion) {
  // The value -1 is the pseudo handle that GetCurrentProcess returns for the calling process.
  const HANDLE self = reinterpret_cast<HANDLE>(LONG_PTR(-1));
  // Other objects may already exist, so the checks compare against this starting count and not
  // against zero.
  const DWORD base = GetGuiResources(self, GR_GDIOBJECTS);
  GetStockObject(WHITE_BRUSH);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateBitmap(2, 2, 1, 24, nullptr);
  LOGPALETTE lp{0x300, 1, {{1, 2, 3, 0}}};
  HPALETTE pal = CreatePalette(&lp);
  // The three are the context, the bitmap and the palette. The bitmap that comes with a new memory
  // context is not counted.
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), base + 3);
  HGDIOBJ old = SelectObject(dc, bm);
  EXPECT_FALSE(DeleteObject(bm));
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), base + 3);
  // Deleting a stock object reports success, unlike deleting a selected one, but the count stays
  // the same in both cases.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), base + 3);
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), base);
  // A handle that names no known process yields 0, not the caller's own count.
  EXPECT_EQ(GetGuiResources(reinterpret_cast<HANDLE>(LONG_PTR(0x1234)), GR_GDIOBJECTS), 0u);
}

TEST(gdiStockObjects, KindsColoursAndHarmlessDeletion) {
  struct Case {
    int index;
    DWORD type;
    COLORREF color;
    UINT style;
  };
  const Case cases[] = {
      {WHITE_BRUSH, OBJ_BRUSH, RGB(255, 255, 255), BS_SOLID},
      {LTGRAY_BRUSH, OBJ_BRUSH, RGB(192, 192, 192), BS_SOLID},
      {GRAY_BRUSH, OBJ_BRUSH, RGB(128, 128, 128), BS_SOLID},
      {DKGRAY_BRUSH, OBJ_BRUSH, RGB(64, 64, 64), BS_SOLID},
      {BLACK_BRUSH, OBJ_BRUSH, RGB(0, 0, 0), BS_SOLID},
      {NULL_BRUSH, OBJ_BRUSH, 0, BS_NULL},
      {WHITE_PEN, OBJ_PEN, RGB(255, 255, 255), PS_SOLID},
      {BLACK_PEN, OBJ_PEN, RGB(0, 0, 0), PS_SOLID},
      {NULL_PEN, OBJ_PEN, 0, PS_NULL},
  };
  for (const Case& c : cases) {
    HGDIOBJ o = GetStockObject(c.index);
    ASSERT_NE(o, nullptr);
    // Asking twice must give the same handle, so stock objects are not created anew for each call.
    EXPECT_EQ(GetStockObject(c.index), o);
    EXPECT_EQ(GetObjectType(o), c.type);
    if (c.type == OBJ_BRUSH) {
      LOGBRUSH lb{};
      EXPECT_EQ(GetObjectA(o, sizeof lb, &lb), int(sizeof lb));
      EXPECT_EQ(lb.lbStyle, c.style);
      // The colour is compared only for solid styles; the 0 in the null brush and null pen rows is
      // just a filler.
      if (c.style == BS_SOLID) {
        EXPECT_EQ(lb.lbColor, c.color);
      }
    } else {
      LOGPEN lp{};
      EXPECT_EQ(GetObjectA(o, sizeof lp, &lp), int(sizeof lp));
      EXPECT_EQ(lp.lopnStyle, c.style);
      if (c.style == PS_SOLID) {
        EXPECT_EQ(lp.lopnColor, c.color);
      }
    }
    EXPECT_TRUE(DeleteObject(o));
    // The delete above returned success, yet the handle keeps its type, so it had no effect.
    EXPECT_EQ(GetObjectType(o), c.type);
  }
  HGDIOBJ pal = GetStockObject(DEFAULT_PALETTE);
  EXPECT_EQ(GetObjectType(pal), DWORD(OBJ_PAL));
  WORD n = 0;
  // For a palette, GetObjectA writes the number of entries as a WORD, hence 2 bytes returned and
  // 20 in n.
  EXPECT_EQ(GetObjectA(pal, sizeof n, &n), 2);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(GetStockObject(-1), nullptr);
  EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST(gdiBitmapCreation, FormatsStrideAndLimits) {
  struct Case {
    int w, h;
    UINT planes, bpp;
    int wantBpp, wantWidthBytes;
  };
  const Case cases[] = {
      {17, 2, 1, 1, 1, 4},   {3, 2, 1, 4, 4, 2},    {5, 2, 1, 8, 8, 6}, {3, 2, 1, 16, 16, 6},
      {3, 2, 1, 24, 24, 10}, {3, 2, 1, 32, 32, 12}, {3, 2, 4, 1, 4, 2}, {3, 2, 1, 2, 4, 2},
      {3, 2, 1, 15, 16, 6},  {3, 2, 8, 1, 8, 4},
  };
  // Planes are folded into one plane of planes times bpp bits, and the depth is rounded up to 1,
  // 4, 8, 16, 24 or 32: 2 becomes 4 and 15 becomes 16. Rows are padded to an even number of bytes:
  // 17 pixels of 1 bit need 3 bytes and take 4, and 3 pixels of 24 bits need 9 and take 10.
  for (const Case& c : cases) {
    HBITMAP bm = CreateBitmap(c.w, c.h, c.planes, c.bpp, nullptr);
    ASSERT_NE(bm, nullptr) << c.planes << "x" << c.bpp;
    BITMAP b = Info(bm);
    EXPECT_EQ(b.bmWidth, c.w);
    EXPECT_EQ(b.bmHeight, c.h);
    EXPECT_EQ(b.bmPlanes, 1);
    EXPECT_EQ(b.bmBitsPixel, c.wantBpp);
    EXPECT_EQ(b.bmWidthBytes, c.wantWidthBytes);
    // With no buffer the call returns the size needed, for example 4 x 2 = 8 bytes for the 17 by 2
    // monochrome case.
    EXPECT_EQ(GetBitmapBits(bm, 0, nullptr), c.wantWidthBytes * c.h);
    DeleteObject(bm);
  }
  EXPECT_EQ(CreateBitmap(-1, 5, 1, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, -1, 1, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, 5, 1, 33, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(5, 5, 0, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(0x7FFFFFFF, 0x7FFFFFFF, 1, 32, nullptr), nullptr);
  // This needs 240000 x 60000 = 14,400,000,000 bytes. Cut to 32 bits that would be 1,515,098,112,
  // which looks plausible, so the size has to be computed in a wider type.
  EXPECT_EQ(CreateBitmap(60000, 60000, 1, 32, nullptr), nullptr);
  // An empty size ignores the requested 24 bits and gives a monochrome bitmap.
  HBITMAP tiny = CreateBitmap(0, 0, 1, 24, nullptr);
  EXPECT_EQ(Info(tiny).bmBitsPixel, 1);
  DeleteObject(tiny);
  // GetObjectA sizes.
  HBITMAP bm = CreateBitmap(2, 2, 1, 8, nullptr);
  EXPECT_EQ(GetObjectA(bm, 0, nullptr), int(sizeof(BITMAP)));
  BITMAP part{};
  // The first 8 bytes of BITMAP are bmType and bmWidth, so the copy stops just before bmHeight,
  // which keeps its initial 0.
  EXPECT_EQ(GetObjectA(bm, 8, &part), 8);
  EXPECT_EQ(part.bmWidth, 2);
  EXPECT_EQ(part.bmHeight, 0);  // not copied
  DeleteObject(bm);
}

TEST(gdiBitmapCreation, InitialBitsAreCopiedAndReadBack) {
  const uint8_t bits[] = {0x12, 0x34, 0x56, 0x78};  // 2 x 2, 8 bits, rows of 2 bytes
  HBITMAP bm = CreateBitmap(2, 2, 1, 8, bits);
  EXPECT_EQ(Raw(bm, 0, 0), 0x12u);
  EXPECT_EQ(Raw(bm, 1, 1), 0x78u);
  uint8_t back[4] = {};
  EXPECT_EQ(GetBitmapBits(bm, 3, back), 3);  // only as much as asked for
  EXPECT_EQ(back[3], 0);
  const uint8_t more[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(SetBitmapBits(bm, sizeof more, more), 4);  // never past the bitmap
  EXPECT_EQ(Raw(bm, 1, 1), 4u);
  // Describes a 2 by 1 bitmap with 2 bytes per row, so only the first two bytes are used. The cast
  // is needed because bmBits is not a pointer to const.
  BITMAP desc{0, 2, 1, 2, 1, 8, const_cast<uint8_t*>(bits)};
  HBITMAP ind = CreateBitmapIndirect(&desc);
  EXPECT_EQ(Raw(ind, 1, 0), 0x34u);
  desc.bmWidthBytes = 3;  // does not match the row layout
  EXPECT_EQ(CreateBitmapIndirect(&desc), nullptr);
  DeleteObject(bm);
  DeleteObject(ind);
}

TEST(gdiAttributes, SettersReturnThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
  EXPECT_EQ(SetStretchBltMode(dc, COLORONCOLOR), BLACKONWHITE);
  // Modes run from 1 to 4, so 0 and 5 lie just outside. Both return 0 and leave the earlier mode
  // in place, as the getter then confirms.
  EXPECT_EQ(SetStretchBltMode(dc, 0), 0);
  EXPECT_EQ(SetStretchBltMode(dc, 5), 0);
  EXPECT_EQ(GetStretchBltMode(dc), COLORONCOLOR);
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
  EXPECT_EQ(GetBkColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(SetTextColor(dc, RGB(4, 5, 6)), RGB(0, 0, 0));
  EXPECT_EQ(GetTextColor(dc), RGB(4, 5, 6));
  DeleteDC(dc);
  // The variable still holds the deleted handle. Failure is reported as CLR_INVALID, because 0
  // would be a valid previous colour, black.
  EXPECT_EQ(SetBkColor(dc, 0), CLR_INVALID);
}

}  // namespace
