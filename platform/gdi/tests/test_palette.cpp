// The system-palette model, logical palettes and colour-to-pixel conversion.
#include <array>
#include <memory>

#include "gdi_test_util.h"

using namespace gdi_test;

namespace {

// Checks the palette side of the GDI layer: what the system palette holds at each display depth,
// where realising a logical palette places its entries, and how a colour becomes a stored pixel
// and reads back. Tests set the display format first where depth matters, then create a canvas or
// DC, select a palette, realise it and look at raw pixels. The format and the system palette are
// shared state that outlives a DC, so the realisation tests reset to 8 bits before they count free
// slots. Expected slots follow from one layout: static colours at both ends of the 256 slots, and
// 10 to 245 free.
struct Rgb {
  int r, g, b;
};

// Entries 0 to 9 sit in system slots 0 to 9 and entries 10 to 19 in slots 246 to 255, so the order
// here is part of the expectation.
const Rgb kStatics[20] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                          {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                          {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                          {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                          {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
// At 4 bits the array index is the pixel value itself. The two greys differ from kStatics: here 7
// is (128,128,128) and 8 is (192,192,192).
const Rgb kVga[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                      {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                      {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// A logical palette from (r, g, b, flags) entries.
HPALETTE MakePalette(const std::vector<PALETTEENTRY>& e) {
  // LOGPALETTE already contains one entry, so the buffer is one entry larger than needed and stays
  // valid even for an empty list.
  std::vector<uint8_t> mem(sizeof(LOGPALETTE) + e.size() * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(mem.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = WORD(e.size());
  std::memcpy(lp->palPalEntry, e.data(), e.size() * sizeof(PALETTEENTRY));
  // The caller owns the handle and deletes it after selecting another palette into the DC. The
  // buffer is released on return.
  return CreatePalette(lp);
}

// The system slot a logical entry of the palette selected into canvas c maps to.
uint32_t SlotOf(Canvas& c, int index) {
  // Overwrites pixel (0,0) of the canvas, then reads the stored value back without any colour
  // conversion. On an 8-bit canvas that value is the slot.
  SetPixel(c.dc, 0, 0, PALETTEINDEX(index));
  return Raw(c.bm, 0, 0);
}

TEST(gdiSystemPalette, ContentsPerDepth) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  HDC dc = GetDC(nullptr);
  std::array<PALETTEENTRY, 256> e{};
  // With no buffer and a count of 0 the call reports the size of the palette.
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 0, nullptr), 256u);
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, e.data()), 256u);
  for (int i = 0; i < 20; ++i) {
    // The upper half is shifted to the end: i = 10 gives slot 246 and i = 19 gives slot 255.
    int slot = i < 10 ? i : 236 + i;
    EXPECT_EQ(e[size_t(slot)].peRed, kStatics[i].r) << slot;
    EXPECT_EQ(e[size_t(slot)].peGreen, kStatics[i].g) << slot;
    EXPECT_EQ(e[size_t(slot)].peBlue, kStatics[i].b) << slot;
  }
  // Before anything is realised the free slots are black; the OR of the three channels is 0 only
  // if each one is 0.
  for (int i = 10; i < 246; ++i)
    EXPECT_EQ(e[size_t(i)].peRed | e[size_t(i)].peGreen | e[size_t(i)].peBlue, 0) << i;
  // A range that runs over the end is cut short: from 250 only slots 250 to 255 remain. A start at
  // 256 yields nothing.
  EXPECT_EQ(GetSystemPaletteEntries(dc, 250, 100, e.data()), 6u);
  EXPECT_EQ(GetSystemPaletteEntries(dc, 256, 1, e.data()), 0u);
  ReleaseDC(nullptr, dc);

  ASSERT_TRUE(TwSetDisplayFormat(4, 1));
  dc = GetDC(nullptr);
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, e.data()), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(e[size_t(i)].peRed, kVga[i].r) << i;
    EXPECT_EQ(e[size_t(i)].peGreen, kVga[i].g) << i;
    EXPECT_EQ(e[size_t(i)].peBlue, kVga[i].b) << i;
  }
  ReleaseDC(nullptr, dc);

  ASSERT_TRUE(TwSetDisplayFormat(1, 1));
  dc = GetDC(nullptr);
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, e.data()), 2u);
  EXPECT_EQ(e[0].peRed + e[0].peGreen + e[0].peBlue, 0);
  // 765 is 3 * 255, so the sum alone proves that entry 1 is white.
  EXPECT_EQ(e[1].peRed + e[1].peGreen + e[1].peBlue, 765);
  ReleaseDC(nullptr, dc);

  // These depths store colours directly, so there is no system palette to report.
  for (int bpp : {16, 24, 32}) {
    ASSERT_TRUE(TwSetDisplayFormat(bpp, 1));
    dc = GetDC(nullptr);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, e.data()), 0u) << bpp;
    ReleaseDC(nullptr, dc);
  }
}

class gdiRealize : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TwSetDisplayFormat(8, 1)); }
  // Reads one slot through a screen DC of its own, so the result does not depend on the palette
  // selected into a test's canvas. The entry stays zeroed if nothing is read.
  PALETTEENTRY SysEntry(int i) {
    PALETTEENTRY e{};
    HDC dc = GetDC(nullptr);
    GetSystemPaletteEntries(dc, UINT(i), 1, &e);
    ReleaseDC(nullptr, dc);
    return e;
  }
};

TEST_F(gdiRealize, PlacementOfEachKindOfEntry) {
  struct Case {
    const char* what;
    std::vector<PALETTEENTRY> entries;
    // Expected system slot of each logical entry, in the same order as entries.
    std::vector<uint32_t> slots;
    // Expected return of the first realisation: how many entries took a new slot, not how many
    // were mapped. In the plain case five entries are mapped but only (1,2,3) and (9,9,9) need a
    // slot, which gives 2.
    UINT placed;
  };
  // Red matches static 13, hence slot 236 + 13 = 249. In the reserved case the plain (7,7,7) must
  // not share the reserved slot 10 although the colour is equal, so it takes 11. An explicit entry
  // carries the slot number in its red byte and takes up no slot.
  const Case cases[] = {
      {"no-collapse entries take free slots in order, even for static colours",
       {{255, 0, 0, PC_NOCOLLAPSE}, {1, 2, 3, PC_NOCOLLAPSE}, {255, 0, 0, PC_NOCOLLAPSE}},
       {10, 11, 12},
       3},
      {"plain entries reuse an exact match, else take a free slot",
       {{255, 0, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}, {9, 9, 9, 0}},
       {249, 10, 10, 0, 11},
       2},
      {"reserved entries take their own slots", {{7, 7, 7, PC_RESERVED}, {7, 7, 7, 0}}, {10, 11}, 2},
      {"explicit entries name a system slot",
       {{249, 0, 0, PC_EXPLICIT}, {3, 0, 0, PC_EXPLICIT}},
       {249, 3},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(TwSetDisplayFormat(8, 1));  // fresh system palette
    Canvas canvas(2, 2);
    HPALETTE pal = MakePalette(c.entries);
    ASSERT_NE(pal, nullptr);
    SelectPalette(canvas.dc, pal, FALSE);
    EXPECT_EQ(RealizePalette(canvas.dc), c.placed);
    for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(SlotOf(canvas, int(i)), c.slots[i]) << i;
    EXPECT_EQ(RealizePalette(canvas.dc), 0u);  // already realised: nothing changes
    // The stock palette replaces pal in the DC so that pal is no longer in use when it is deleted.
    SelectPalette(canvas.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(pal);
  }
}

TEST_F(gdiRealize, PlacedColoursShowInTheSystemPalette) {
  Canvas canvas(1, 1);
  HPALETTE pal = MakePalette({{10, 20, 30, PC_NOCOLLAPSE}, {40, 50, 60, 0}});
  SelectPalette(canvas.dc, pal, FALSE);
  RealizePalette(canvas.dc);
  // The no-collapse entry takes the first free slot, 10; (40,50,60) matches no colour present and
  // takes 11.
  PALETTEENTRY a = SysEntry(10), b = SysEntry(11);
  EXPECT_EQ(a.peRed, 10);
  EXPECT_EQ(a.peGreen, 20);
  EXPECT_EQ(a.peBlue, 30);
  EXPECT_EQ(b.peRed, 40);
  // A pixel of the slot reads back as the placed colour.
  SetPixel(canvas.dc, 0, 0, PALETTEINDEX(0));
  EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(10, 20, 30));
  SelectPalette(canvas.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
}

TEST_F(gdiRealize, FullSystemPaletteFallsBackToNearest) {
  std::vector<PALETTEENTRY> e;
  // No-collapse keeps reds 0 and 128 from merging with the static black and dark red, so entry i
  // lands in slot 10 + i while slots last.
  for (int i = 0; i < 240; ++i) e.push_back({BYTE(i), 0, 0, PC_NOCOLLAPSE});
  Canvas canvas(1, 1);
  HPALETTE pal = MakePalette(e);
  SelectPalette(canvas.dc, pal, FALSE);
  // Slots 10 to 245 are 236 places, so the last four of the 240 entries get none.
  EXPECT_EQ(RealizePalette(canvas.dc), 236u);
  EXPECT_EQ(SlotOf(canvas, 0), 10u);
  EXPECT_EQ(SlotOf(canvas, 235), 245u);
  EXPECT_EQ(SlotOf(canvas, 236), 245u);  // (236,0,0): nearest is (235,0,0) in slot 245
  // Red 239 is 4 away from the 235 in slot 245 but 16 away from the static red 255.
  EXPECT_EQ(SlotOf(canvas, 239), 245u);
  SelectPalette(canvas.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
}

TEST_F(gdiRealize, ForegroundTakesOverFreeSlotsBackgroundAppends) {
  Canvas one(1, 1), two(1, 1);
  // Three no-collapse entries fill slots 10 to 12, which leaves 13 as the next free one for b.
  HPALETTE a = MakePalette({{1, 1, 1, PC_NOCOLLAPSE}, {2, 2, 2, PC_NOCOLLAPSE}, {3, 3, 3, PC_NOCOLLAPSE}});
  HPALETTE b = MakePalette({{4, 4, 4, PC_NOCOLLAPSE}, {5, 5, 5, PC_NOCOLLAPSE}});
  SelectPalette(one.dc, a, FALSE);
  EXPECT_EQ(RealizePalette(one.dc), 3u);
  // Background: the remaining free slots.
  SelectPalette(two.dc, b, TRUE);
  EXPECT_EQ(RealizePalette(two.dc), 2u);
  EXPECT_EQ(SlotOf(two, 0), 13u);
  EXPECT_EQ(SlotOf(two, 1), 14u);
  // A background realisation leaves the slots of the other palette alone.
  EXPECT_EQ(SlotOf(one, 2), 12u);
  // Foreground: every non-static slot is given back first.
  SelectPalette(two.dc, b, FALSE);
  // c repeats the colours of b but has not been realised yet, so its realisation has to place both
  // entries anew.
  HPALETTE c = MakePalette({{4, 4, 4, PC_NOCOLLAPSE}, {5, 5, 5, PC_NOCOLLAPSE}});
  SelectPalette(two.dc, c, FALSE);
  EXPECT_EQ(RealizePalette(two.dc), 2u);
  EXPECT_EQ(SlotOf(two, 0), 10u);
  EXPECT_EQ(SlotOf(two, 1), 11u);
  // a lost its slots: it is mapped to the nearest colours present until realised again.
  EXPECT_EQ(SlotOf(one, 0), 0u);  // (1,1,1): static black
  // Realising a in the foreground frees the slots of c in turn. Entry 2 is back in 12; appended
  // after c it would be in 14.
  EXPECT_EQ(RealizePalette(one.dc), 3u);
  EXPECT_EQ(SlotOf(one, 2), 12u);
  for (Canvas* cv : {&one, &two})
    SelectPalette(cv->dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  for (HPALETTE p : {a, b, c}) EXPECT_TRUE(DeleteObject(p));
}

TEST_F(gdiRealize, ChangedEntriesTakeEffectAtTheNextRealisation) {
  Canvas canvas(1, 1);
  HPALETTE pal = MakePalette({{1, 2, 3, 0}});
  SelectPalette(canvas.dc, pal, FALSE);
  RealizePalette(canvas.dc);
  PALETTEENTRY red{255, 0, 0, 0};
  // By now the entry has occupied slot 10 as (1,2,3). Changing it makes the next realisation map
  // it again, so the 0 below means no new slot, not an unchanged mapping.
  EXPECT_EQ(SetPaletteEntries(pal, 0, 1, &red), 1u);
  EXPECT_EQ(RealizePalette(canvas.dc), 0u);  // an exact static match needs no slot
  EXPECT_EQ(SlotOf(canvas, 0), 249u);
  SelectPalette(canvas.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
}

TEST(gdiPaletteObjects, CreationAndEntryAccess) {
  // A version other than 0x300, an entry count of 0 and a null pointer are each refused with a
  // null handle.
  LOGPALETTE bad{0x200, 1, {{1, 2, 3, 0}}};
  EXPECT_EQ(CreatePalette(&bad), nullptr);
  LOGPALETTE none{0x300, 0, {{0, 0, 0, 0}}};
  EXPECT_EQ(CreatePalette(&none), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  HPALETTE pal = MakePalette({{1, 2, 3, PC_NOCOLLAPSE}, {4, 5, 6, 0}, {7, 8, 9, PC_RESERVED}});
  EXPECT_EQ(GetObjectType(pal), DWORD(OBJ_PAL));
  WORD n = 0;
  // For a palette GetObject delivers just the entry count, as a 2-byte WORD.
  EXPECT_EQ(GetObjectA(pal, sizeof n, &n), 2);
  EXPECT_EQ(n, 3);
  PALETTEENTRY e[4] = {};
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
  // Reading from entry 1 is cut to the two entries left, and e[0] then holds entry 1.
  EXPECT_EQ(GetPaletteEntries(pal, 1, 10, e), 2u);
  EXPECT_EQ(e[0].peRed, 4);
  EXPECT_EQ(e[1].peFlags, PC_RESERVED);
  EXPECT_EQ(GetPaletteEntries(pal, 3, 1, e), 0u);
  PALETTEENTRY repl[2] = {{11, 12, 13, 0}, {14, 15, 16, 0}};
  // Only entry 2 exists in the range, so the second replacement is dropped; writing does not grow
  // the palette.
  EXPECT_EQ(SetPaletteEntries(pal, 2, 2, repl), 1u);
  GetPaletteEntries(pal, 2, 1, e);
  EXPECT_EQ(e[0].peRed, 11);
  EXPECT_EQ(SetPaletteEntries(pal, 5, 1, repl), 0u);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectPalette(dc, pal, FALSE), GetStockObject(DEFAULT_PALETTE));
  // The failed calls leave the selection as it was: the later SelectPalette still returns pal as
  // the previous palette.
  EXPECT_EQ(SelectPalette(dc, nullptr, FALSE), nullptr);
  EXPECT_EQ(SelectObject(dc, pal), nullptr);  // palettes go through SelectPalette
  EXPECT_EQ(SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE), pal);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(pal));
}

TEST(gdiPaletteObjects, NearestPaletteIndex) {
  HPALETTE pal = MakePalette({{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}});
  // In summed squares (120,120,120) is 43200 from black, 47025 from red and 54675 from white. For
  // (128,128,128) white wins narrowly with 48387, against 48897 for red and 49152 for black.
  // PALETTEINDEX(3) is read as the colour (3,0,0), which is closest to black.
  struct Case {
    COLORREF c;
    UINT want;
  } cases[] = {{RGB(250, 10, 10), 2},  // first of two equal entries
               {RGB(120, 120, 120), 0},
               {RGB(128, 128, 128), 1},
               {PALETTEINDEX(3), 0},  // the value's flag byte is not consulted
               {RGB(255, 255, 255), 1}};
  for (const Case& c : cases) EXPECT_EQ(GetNearestPaletteIndex(pal, c.c), c.want) << std::hex << c.c;
  DeleteObject(pal);
  // The handle is stale after the deletion, and the lookup reports that with CLR_INVALID rather
  // than an index.
  EXPECT_EQ(GetNearestPaletteIndex(pal, 0), CLR_INVALID);
}

// Colour to stored pixel and back, for every depth.
struct ConvCase {
  int depth;
  COLORREF color;
  // The value as stored, with red in the highest byte at 24 and 32 bits, the reverse of a
  // COLORREF.
  uint32_t pixel;
  COLORREF back;
};

class gdiColorConversion : public ::testing::TestWithParam<ConvCase> {};

TEST_P(gdiColorConversion, SetPixelStoresAndGetPixelReads) {
  const ConvCase& c = GetParam();
  ASSERT_TRUE(TwSetDisplayFormat(c.depth, 1));
  // The middle pixel is used so that at depths below 8 bits the value is not at the start of its
  // byte.
  Canvas canvas(3, 1);
  // SetPixel returns the colour the display could store, not the one asked for; GetNearestColor
  // must predict the same one.
  EXPECT_EQ(SetPixel(canvas.dc, 1, 0, c.color), c.back);
  EXPECT_EQ(Raw(canvas.bm, 1, 0), c.pixel);
  EXPECT_EQ(GetPixel(canvas.dc, 1, 0), c.back);
  EXPECT_EQ(GetNearestColor(canvas.dc, c.color), c.back);
}

// At 4 bits (200,10,10) is 3225 from bright red and 5384 from dark red in summed squares, hence 9.
// At 8 bits PALETTEINDEX(12) is static 12 in slot 236 + 12 = 248, and an index beyond the palette
// falls back to 0. At 16 bits grey 128 becomes 16, 32, 16, which packs to 0x8410; widening gives
// 128 + 4 = 132 and 128 + 2 = 130. Palette indexes also work at the direct-colour depths, where
// the entry's colour is looked up and then converted.
INSTANTIATE_TEST_SUITE_P(Table, gdiColorConversion,
                         ::testing::Values(
                             // 1 bit: white when red + green + blue >= 383.
                             ConvCase{1, RGB(0, 0, 0), 0, RGB(0, 0, 0)},
                             ConvCase{1, RGB(128, 128, 127), 1, RGB(255, 255, 255)},
                             ConvCase{1, RGB(128, 127, 127), 0, RGB(0, 0, 0)},
                             ConvCase{1, RGB(255, 255, 255), 1, RGB(255, 255, 255)},
                             // 4 bits: nearest of the 16 colours.
                             ConvCase{4, RGB(255, 0, 0), 9, RGB(255, 0, 0)},
                             ConvCase{4, RGB(128, 128, 128), 7, RGB(128, 128, 128)},
                             ConvCase{4, RGB(192, 192, 192), 8, RGB(192, 192, 192)},
                             ConvCase{4, RGB(200, 10, 10), 9, RGB(255, 0, 0)},
                             ConvCase{4, RGB(100, 100, 100), 7, RGB(128, 128, 128)},
                             ConvCase{4, RGB(255, 255, 255), 15, RGB(255, 255, 255)},
                             // 8 bits, default palette: plain colours take the nearest static colour.
                             ConvCase{8, RGB(255, 0, 0), 249, RGB(255, 0, 0)},
                             ConvCase{8, RGB(192, 220, 192), 8, RGB(192, 220, 192)},
                             ConvCase{8, RGB(1, 1, 1), 0, RGB(0, 0, 0)},
                             ConvCase{8, RGB(250, 250, 250), 255, RGB(255, 255, 255)},
                             ConvCase{8, PALETTEINDEX(5), 5, RGB(128, 0, 128)},
                             ConvCase{8, PALETTEINDEX(12), 248, RGB(128, 128, 128)},
                             ConvCase{8, PALETTEINDEX(300), 0, RGB(0, 0, 0)},
                             // 16 bits: 5-6-5, widened back by repeating the top bits.
                             ConvCase{16, RGB(255, 0, 0), 0xF800, RGB(255, 0, 0)},
                             ConvCase{16, RGB(128, 128, 128), 0x8410, RGB(132, 130, 132)},
                             ConvCase{16, RGB(8, 4, 8), 0x0821, RGB(8, 4, 8)},
                             ConvCase{16, RGB(255, 255, 255), 0xFFFF, RGB(255, 255, 255)},
                             ConvCase{16, PALETTEINDEX(9), 0xA65E, RGB(165, 203, 247)},
                             // 24 and 32 bits: blue, green, red bytes; the fourth byte of 32 stays 0.
                             ConvCase{24, RGB(1, 2, 3), 0x010203, RGB(1, 2, 3)},
                             ConvCase{24, PALETTEINDEX(9), 0xA6CAF0, RGB(166, 202, 240)},
                             ConvCase{32, RGB(1, 2, 3), 0x010203, RGB(1, 2, 3)},
                             ConvCase{32, RGB(255, 255, 255), 0xFFFFFF, RGB(255, 255, 255)}));

TEST(gdiColorConversion8, PaletteRgbMatchesTheSelectedPalettePlainRgbTheStatics) {
  ASSERT_TRUE(TwSetDisplayFormat(8, 1));
  Canvas canvas(1, 1);
  // Realising puts (200,0,0) in slot 10 and (1,2,3) in slot 11.
  HPALETTE pal = MakePalette({{200, 0, 0, PC_NOCOLLAPSE}, {1, 2, 3, PC_NOCOLLAPSE}});
  SelectPalette(canvas.dc, pal, FALSE);
  RealizePalette(canvas.dc);
  SetPixel(canvas.dc, 0, 0, PALETTERGB(1, 2, 4));
  EXPECT_EQ(Raw(canvas.bm, 0, 0), 11u);
  // Plain RGB considers the static colours only, so it gives black although slot 11 is closer.
  SetPixel(canvas.dc, 0, 0, RGB(1, 2, 4));
  EXPECT_EQ(Raw(canvas.bm, 0, 0), 0u);
  // The reverse case: slot 249 holds exact red, but PALETTERGB stays within the selected palette
  // and settles for (200,0,0).
  SetPixel(canvas.dc, 0, 0, PALETTERGB(255, 0, 0));
  EXPECT_EQ(Raw(canvas.bm, 0, 0), 10u);
  EXPECT_EQ(GetNearestColor(canvas.dc, PALETTERGB(250, 0, 0)), RGB(200, 0, 0));
  SelectPalette(canvas.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteObject(pal);
}

}  // namespace
