// GIF reader: screen and image descriptors, colour tables, transparency, extensions,
// interlaced delivery, damaged data, any split of the input; files written by other tools
// and the public test files compared with giftopnm.
#include <gtest/gtest.h>

#include <MarlowImage.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "readers/MlwGifImage.h"
#include "test_gif_support.h"
#include "tw_testing/corpus.h"

namespace {

using namespace giftest;
namespace fs = std::filesystem;

// Fills the test picture row by row. The x*y term gives neighbouring rows different steps, so a
// row shifted or delivered twice is noticed: with modulo 8, row 0 starts 0, 3, 6, 1 and row 1
// starts 5, 1, 5, 1. The modulo must not exceed 256, since each value is stored in one byte.
Bytes Pattern(int width, int height, int modulo) {
  Bytes p(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p[size_t(y) * size_t(width) + size_t(x)] = static_cast<unsigned char>((x * 3 + y * 5 + x * y) % modulo);
  return p;
}

// Compares the finished picture with the expected indexes, which must hold at least width * height
// of the recorded picture since nothing here checks their size. The mask is applied to the
// expected value alone: with 0x0F an expected 0x12 has to be read back as 2.
void ExpectPixels(const Recording& r, const Bytes& pixels, int valueMask = 255) {
  // A failed ASSERT returns from this helper, not from the test that called it, so the lines after
  // the call still run.
  ASSERT_TRUE(r.header);
  // Mismatches are counted and reported once; a picture that is wrong throughout gives one failure
  // instead of one per pixel.
  int bad = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (r.Index(x, y) != (pixels[size_t(y) * size_t(r.width) + size_t(x)] & valueMask)) ++bad;
  EXPECT_EQ(bad, 0);
}

// The same calls to the owner for the whole file, one byte at a time and other splits.
void ExpectSameForEverySplit(const Bytes& gif, const Recording& whole) {
  // One-byte pieces put a boundary inside each field of the file. 255 and 256 lie at and just past
  // the longest sub-block a GIF can hold, and the small odd sizes drift against the file's own
  // structure.
  for (size_t piece : {1u, 2u, 3u, 7u, 13u, 255u, 256u, 4096u})
    EXPECT_TRUE(Decode(gif, piece) == whole) << "pieces of " << piece;
  // The seed is printed with a failure so that the same irregular split can be run again.
  for (uint32_t seed : {1u, 2u, 3u}) EXPECT_TRUE(DecodeIrregular(gif, seed) == whole) << "irregular " << seed;
}

// The length decides how much of the signature is compared: "GIX" is still a possible GIF after 2
// bytes and is refused at the third. The signature must start at the first byte, so "XGIF" is
// refused.
TEST(imagelib_gif, IsGifComparesOnlyTheBytesPresent) {
  const unsigned char g[] = {'G', 'I', 'F', '8', '7', 'a'};
  const unsigned char other[] = {'G', 'I', 'X'};
  const unsigned char late[] = {'X', 'G', 'I', 'F'};
  EXPECT_EQ(MlwGifImage::IsGif(g, 1), 1);
  EXPECT_EQ(MlwGifImage::IsGif(g, 2), 1);
  EXPECT_EQ(MlwGifImage::IsGif(g, 6), 1);
  EXPECT_EQ(MlwGifImage::IsGif(other, 3), 0);
  EXPECT_EQ(MlwGifImage::IsGif(other, 2), 1);
  EXPECT_EQ(MlwGifImage::IsGif(late, 4), 0);
  // Zero bytes contradict nothing, yet the answer must be no; otherwise empty input would count as
  // a GIF.
  EXPECT_EQ(MlwGifImage::IsGif(g, 0), 0);
}

TEST(imagelib_gif, DispatcherPicksTheReaderFromOneByte) {
  GifSpec s;
  s.globalBits = 2;
  // Width and height are not set here, so these 16 pixels have to agree with the spec's default
  // size.
  s.pixels = Pattern(4, 4, 4);
  Bytes gif = BuildGif(s);
  ReaderRecorder r;
  // A single 'G' has to be enough to create the reader, and that byte must not be lost: the next
  // call goes on from the second byte.
  r.Feed(gif.data(), 1);
  EXPECT_TRUE(r.rec.readerCreated);
  EXPECT_EQ(r.rec.type, MlwImageGif);
  EXPECT_EQ(r.IsValid(), 0);  // not valid before the header is read
  r.Feed(gif.data() + 1, gif.size() - 1);
  Recording rec = r.Finish();
  EXPECT_EQ(rec.valid, 1);
  EXPECT_EQ(rec.done, 1);
  ExpectPixels(rec, s.pixels);
}

// One colour table size and the picture format it must lead to. The table has 1 << bits colours,
// the palette 1 << depth entries: 3 bits give 8 colours, which are stored as 4-bit pixels with 16
// palette entries.
struct DepthCase {
  int bits;
  int depth;
  int paletteCount;
};
// GoogleTest finds this overload through the namespace of its argument and uses it to print the
// parameter in failure messages, so it has to stay in the same namespace as the struct.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.bits << "-bit table"; }

class imagelib_gif_depth : public ::testing::TestWithParam<DepthCase> {};

// Follows one table size through to depth, palette, pixels and the sequence of calls, then repeats
// the decoding for the other splits.
TEST_P(imagelib_gif_depth, TableSizeGivesDepthAndAPaletteForEveryPixelValue) {
  const auto& c = GetParam();
  GifSpec s;
  s.globalBits = c.bits;
  // 13 pixels do not fill whole bytes at 1 or 4 bits per pixel, so the end of a packed row is
  // exercised too.
  s.width = 13;
  s.height = 5;
  // The modulo keeps each pixel inside the colour table; indexes beyond it have their own tests
  // further down.
  s.pixels = Pattern(s.width, s.height, 1 << c.bits);
  Bytes gif = BuildGif(s);
  Recording r = Decode(gif);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.depth, c.depth);
  EXPECT_EQ(r.paletteCount, c.paletteCount);
  EXPECT_EQ(r.width, 13);
  EXPECT_EQ(r.topDown, 1);
  EXPECT_EQ(r.hasMask, 0);
  // This has to be an ASSERT, because the loop below indexes the palette up to paletteCount.
  ASSERT_EQ(r.palette.size(), size_t(c.paletteCount));
  for (int i = 0; i < c.paletteCount; ++i) {
    // The first argument of TableColor selects the table, 0 for the global one and 1 for the local
    // one. Entries past the table are black: with 3 bits, 0 to 7 come from the file and 8 to 15
    // are filled in.
    MlwColor e = i < (1 << c.bits) ? TableColor(0, i) : MlwColor{0, 0, 0};
    EXPECT_TRUE(r.palette[size_t(i)].red == e.red && r.palette[size_t(i)].green == e.green &&
                r.palette[size_t(i)].blue == e.blue)
        << "entry " << i;
  }
  ExpectPixels(r, s.pixels);
  EXPECT_EQ(r.done, 1);
  // A picture that is not interlaced gives one 'R' for each of its 5 rows and no 'S'.
  EXPECT_EQ(r.calls, std::string(5, 'R'));
  ExpectSameForEverySplit(gif, r);
}

// Table sizes between two output depths go up to the next one: 2 and 3 bits become 4, and 5 to 7
// bits become 8. Nothing becomes 2 bits deep. The lambda's result becomes part of the test name,
// which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(imagelib_gif, imagelib_gif_depth,
                         ::testing::Values(DepthCase{1, 1, 2}, DepthCase{2, 4, 16}, DepthCase{3, 4, 16},
                                           DepthCase{4, 4, 16}, DepthCase{5, 8, 256}, DepthCase{6, 8, 256},
                                           DepthCase{7, 8, 256}, DepthCase{8, 8, 256}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.bits); });

// The local table decides the depth as well as the colours. Its 2 bits give depth 4, although the
// global table's 8 bits would give depth 8.
TEST(imagelib_gif, LocalTableReplacesTheGlobalOne) {
  GifSpec s;
  s.globalBits = 8;
  s.localBits = 2;
  s.width = 9;
  s.height = 3;
  s.pixels = Pattern(9, 3, 4);
  Recording r = Decode(BuildGif(s));
  EXPECT_EQ(r.depth, 4);
  ASSERT_EQ(r.paletteCount, 16);
  for (int i = 0; i < 16; ++i) {
    MlwColor e = i < 4 ? TableColor(1, i) : MlwColor{0, 0, 0};
    EXPECT_EQ(r.palette[size_t(i)].red, e.red) << i;
    EXPECT_EQ(r.palette[size_t(i)].blue, e.blue) << i;
  }
  ExpectPixels(r, s.pixels);

  // A local table with the same palette size: no global colour survives.
  s.globalBits = 4;
  // The spec is reused, so the size stays 9 by 3. Both tables now lead to 16 palette entries, and
  // a reader that copied the local colours over the global ones would leave entries 8 to 15
  // behind.
  s.localBits = 3;
  s.pixels = Pattern(9, 3, 8);
  r = Decode(BuildGif(s));
  ASSERT_EQ(r.paletteCount, 16);
  EXPECT_EQ(r.palette[7].red, TableColor(1, 7).red);
  // Entry 8 is the first one past the 8 local colours, so it must be black although the global
  // table has a colour there.
  EXPECT_EQ(r.palette[8].red, 0);
  EXPECT_EQ(r.palette[15].blue, 0);
  ExpectPixels(r, s.pixels);
}

// A file without any table is still a complete picture: depth 1 and two palette entries, both
// there so that pixel values 0 and 1 can be looked up.
TEST(imagelib_gif, NoColourTableGivesABlackPalette) {
  GifSpec s;
  s.pixels = Pattern(4, 4, 2);
  // 2 is the smallest code size the GIF format uses, even for pictures with two colours.
  s.minCodeSize = 2;
  Recording r = Decode(BuildGif(s));
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.depth, 1);
  ASSERT_EQ(r.paletteCount, 2);
  EXPECT_EQ(r.palette[1].red, 0);
  EXPECT_EQ(r.done, 1);
}

TEST(imagelib_gif, FourBitIndexesAboveFifteenStayInTheirPixel) {
  // A 16-colour picture whose code stream carries 8-bit values.
  GifSpec s;
  // The depth comes from the 4-bit table while the codes carry whole bytes, so the reader has to
  // cut each index to its low nibble before packing.
  s.globalBits = 4;
  s.minCodeSize = 8;
  s.width = 7;
  s.height = 2;
  s.pixels = {0xFF, 0x01, 0x12, 0xF0, 0x0F, 0x80, 0xA5, 0x31, 0x02, 0x23, 0x04, 0x45, 0x66, 0x77};
  Recording r = Decode(BuildGif(s));
  ASSERT_EQ(r.depth, 4);
  // Row 0 is cut to F, 1, 2, 0, F, 0, 5 and packs into the bytes F1 20 F0 50. An uncut high nibble
  // would change the pixel next to it.
  ExpectPixels(r, s.pixels, 0x0F);
  // The padding nibble of the odd last pixel stays 0.
  EXPECT_EQ(r.rows[0][3] & 0x0F, 0);
}

// At depth 1 an index is not cut to its low bit as at depth 4: index 2 has a low bit of 0 but must
// still give a set pixel.
TEST(imagelib_gif, OneBitPixelIsSetForEveryNonZeroIndex) {
  GifSpec s;
  s.globalBits = 1;
  s.minCodeSize = 2;
  s.width = 10;
  s.height = 1;
  s.pixels = {0, 1, 2, 3, 0, 0, 3, 0, 1, 2};
  Recording r = Decode(BuildGif(s));
  ASSERT_EQ(r.depth, 1);
  // The leftmost pixel is the highest bit. Indexes 0, 1, 2, 3, 0, 0, 3, 0 give the bits 0, 1, 1,
  // 1, 0, 0, 1, 0.
  EXPECT_EQ(r.rows[0][0], 0x72);  // 0111 0010
  EXPECT_EQ(r.rows[0][1], 0xC0);  // 11 and zero padding
}

// Indexes 9, 15 and 12 have no colour in the 8-entry table but fit in 4 bits. They are kept as
// they are, and the palette is filled up to 16 entries so that a lookup with them stays inside it.
TEST(imagelib_gif, IndexesBeyondTheTableHaveAPaletteEntry) {
  GifSpec s;
  s.globalBits = 3;  // 8 colours, 4-bit rows
  s.minCodeSize = 4;
  s.width = 4;
  s.height = 1;
  s.pixels = {3, 9, 15, 12};
  Recording r = Decode(BuildGif(s));
  ASSERT_EQ(r.paletteCount, 16);
  for (int x = 0; x < 4; ++x) EXPECT_LT(r.Index(x, 0), r.paletteCount);
  EXPECT_EQ(r.palette[15].red, 0);
  ExpectPixels(r, s.pixels);
}

// --- transparency and extensions ------------------------------------------------------------

struct MaskCase {
  // Becomes part of the test name, so it is limited to letters and digits.
  std::string name;
  // Complete blocks, written in this order ahead of the image; the order matters where two graphic
  // controls compete.
  std::vector<Bytes> extensions;
  int hasMask;
  int transparent;  // index that becomes the background and is masked
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

// Builds a comment extension with a text of the given length. A sub-block holds at most 255 bytes,
// so 1000 bytes need at least four of them, while length 0 is a comment without text.
Bytes Comment(size_t length) {
  Bytes b{0x21, 0xFE};
  Bytes text(length, 'c');
  Bytes sb = SubBlocks(text);
  b.insert(b.end(), sb.begin(), sb.end());
  return b;
}

// An application extension: an identifier sub-block of 11 bytes, a sub-block of 3 bytes and the
// zero that ends the chain. The reader has to follow these lengths to find the next block.
Bytes Application() {
  Bytes b{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  return b;
}

// Bit 0 of the graphic control's flags says whether the index counts: 0x01 and 0x05 set it, 0x08
// and 0x00 do not. A later control with the bit set replaces the index, and one without it leaves
// the earlier index in force. The optional third argument is the block's stated size.
std::vector<MaskCase> MaskCases() {
  return {
      {"NoExtension", {}, 0, -1},
      {"TransparentFlag", {GraphicControl(0x01, 5)}, 1, 5},
      {"NoTransparentFlag", {GraphicControl(0x08, 5)}, 0, -1},
      {"SecondControlReplacesIndex", {GraphicControl(0x01, 5), GraphicControl(0x05, 9)}, 1, 9},
      {"ControlWithoutFlagKeepsEarlier", {GraphicControl(0x01, 5), GraphicControl(0x00, 9)}, 1, 5},
      // Blocks skipped by their own size: longer ones carry extra bytes, shorter ones
      // no transparency fields at all.
      {"LongerControlBlock", {GraphicControl(0x01, 6, 7)}, 1, 6},
      {"ShortControlBlock", {GraphicControl(0x01, 6, 2)}, 0, -1},
      {"EmptyControlBlock", {GraphicControl(0x01, 6, 0)}, 0, -1},
      {"CommentsAndApplication",
       {Comment(0), Comment(1000), Application(), GraphicControl(0x01, 2), Comment(254)},
       1,
       2},
      {"PlainTextAndUnknownLabel",
       {Bytes{0x21, 0x01, 12, 0, 0, 0, 0, 1, 0, 1, 0, 8, 8, 1, 0, 2, 'h', 'i', 0}, Bytes{0x21, 0x42, 0}},
       0,
       -1},
  };
}

class imagelib_gif_mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(imagelib_gif_mask, TransparencyAndSkippedExtensions) {
  const auto& c = GetParam();
  GifSpec s;
  s.globalBits = 4;
  // The pattern also contains index 14 itself. Such pixels keep their value and stay unmasked, so
  // the mask alone tells them from transparent pixels that were turned into 14.
  s.background = 14;
  s.width = 11;
  s.height = 6;
  s.extensions = c.extensions;
  s.pixels = Pattern(s.width, s.height, 16);
  Bytes gif = BuildGif(s);
  Recording r = Decode(gif);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.hasMask, c.hasMask);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      int index = s.pixels[size_t(y) * size_t(s.width) + size_t(x)];
      // -1 equals no pixel index, so in the cases without transparency each pixel must come
      // through unchanged and unmasked.
      bool t = index == c.transparent;
      EXPECT_EQ(r.Index(x, y), t ? 14 : index) << x << "," << y;
      EXPECT_EQ(r.Masked(x, y), t ? 1 : 0) << x << "," << y;
    }
  // The mask rows are looked at only when the reader says there is a mask.
  if (c.hasMask) {
    // Padding bits of the mask row are 0.
    EXPECT_EQ(r.mask[0][1] & 0x1F, 0);
    // The 11 pixels take one whole byte and the top 3 bits of the second. The third byte is
    // padding altogether.
    EXPECT_EQ(r.mask[0][2], 0);
  }
  ExpectSameForEverySplit(gif, r);
}

INSTANTIATE_TEST_SUITE_P(imagelib_gif, imagelib_gif_mask, ::testing::ValuesIn(MaskCases()),
                         [](const auto& info) { return info.param.name; });

// Transparent pixels are replaced by the background index, which also has to be cut to 4 bits.
// 0xF3 becomes 3, so the row 1, 2, 1, 5 reads 3, 2, 3, 5; an uncut F would land in a neighbouring
// pixel.
TEST(imagelib_gif, BackgroundBeyondFourBitsDoesNotSpill) {
  GifSpec s;
  s.globalBits = 4;
  s.background = 0xF3;
  s.extensions = {GraphicControl(0x01, 1)};
  s.width = 4;
  s.height = 1;
  s.pixels = {1, 2, 1, 5};
  Recording r = Decode(BuildGif(s));
  EXPECT_EQ(r.Index(0, 0), 3);
  EXPECT_EQ(r.Index(1, 0), 2);
  EXPECT_EQ(r.Index(2, 0), 3);
  EXPECT_EQ(r.Index(3, 0), 5);
}

// --- interlace -------------------------------------------------------------------------------

TEST(imagelib_gif, InterlacedTwentyRowsComeInBands) {
  GifSpec s;
  s.globalBits = 8;
  s.width = 3;
  s.height = 20;
  s.interlaced = true;
  s.pixels.resize(60);
  // Each pixel names its own place, row * 10 + column, up to 192 in the last row, so it fits in a
  // byte and a misplaced row is recognised by its value.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 3; ++x) s.pixels[size_t(y * 3 + x)] = static_cast<unsigned char>(y * 10 + x);
  Bytes gif = BuildGif(s);
  Recording r = Decode(gif);
  // Each of the four passes walks through all 20 positions. 'R' is a position that receives a row
  // and 'S' one that is passed over, which makes 80 calls. The second pass starts at row 4 with
  // bands of 4, the third at row 2 with bands of 2, and the last takes single odd rows.
  const std::string expected = std::string(20, 'R') +  // rows 0, 8, 16 as bands of 8
                               "SSSS"
                               "RRRRSSSS"
                               "RRRRSSSS" +  // rows 4, 12
                               "SS"
                               "RRSS"
                               "RRSS"
                               "RRSS"
                               "RRSS"
                               "RR" +                   // rows 2, 6, 10, 14, 18
                               "SRSRSRSRSRSRSRSRSRSR";  // odd rows
  EXPECT_EQ(r.calls, expected);
  // The first pass shows every 8th row as a band.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(r.rows[size_t(k)][0], (k / 8) * 80) << k;
  // Later passes write over the repeated rows of earlier bands. Position 4 first shows row 0 and
  // then gets its own row in the second pass, so the final picture must be exact.
  ExpectPixels(r, s.pixels);
  EXPECT_EQ(r.done, 1);
  ExpectSameForEverySplit(gif, r);
}

TEST(imagelib_gif, InterlacedTwoRows) {
  GifSpec s;
  s.globalBits = 2;
  s.width = 5;
  s.height = 2;
  s.interlaced = true;
  s.pixels = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  Recording r = Decode(BuildGif(s));
  // Row 0 fills both positions in the first pass. The passes that start at rows 4 and 2 find no
  // row in a picture this low but still step over both positions, giving "SSSS". The last pass
  // skips row 0 and delivers row 1.
  EXPECT_EQ(r.calls, "RRSSSSSR");
  EXPECT_EQ(r.done, 1);
  ExpectPixels(r, s.pixels);
}

TEST(imagelib_gif, InterlacedEveryHeightEndsExact) {
  // The heights cover each remainder of 8 several times, so the bands are cut off at the bottom in
  // each possible way. Heights 1 to 4 leave one or more of the later passes without a row.
  for (int h = 1; h <= 41; ++h) {
    GifSpec s;
    s.globalBits = 8;
    s.width = 2;
    s.height = h;
    s.interlaced = true;
    s.pixels.resize(size_t(2 * h));
    // The highest value is 81 at height 41, so no two pixels of a picture are equal and a swapped
    // row cannot go unnoticed.
    for (int i = 0; i < 2 * h; ++i) s.pixels[size_t(i)] = static_cast<unsigned char>(i);
    Recording r = Decode(BuildGif(s));
    EXPECT_EQ(r.done, 1) << h;
    EXPECT_EQ(r.calls.size(), size_t(4 * h)) << h;  // four passes of height positions
    ExpectPixels(r, s.pixels);
    for (int y = 0; y < h; ++y) EXPECT_GE(r.written[size_t(y)], 1) << h << " row " << y;
  }
}

// --- damaged and unusual data -----------------------------------------------------------------

struct DamageCase {
  std::string name;
  // What BuildGif writes. Its width and height are also the size expected from the reader whenever
  // a header is expected.
  GifSpec spec;
  // Whether the owner was told the picture's size and format. This can be true while valid is 0:
  // the image descriptor was accepted and the data after it refused.
  bool header;
  int valid;
  int done;
  int rows;  // 'R' calls
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The undamaged starting point of the cases: a table of 8 colours, no extensions, not interlaced,
// and pixels that all lie inside the table.
GifSpec Plain(int w, int h) {
  GifSpec s;
  s.globalBits = 3;
  s.width = w;
  s.height = h;
  s.pixels = Pattern(w, h, 8);
  return s;
}

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> v;
  {
    GifSpec s = Plain(5, 4);
    // 45 pixels are encoded for a picture of 20. The reader must stop at the fourth row instead of
    // writing past the picture.
    s.pixels = Pattern(5, 9, 8);  // more rows in the stream than the picture has
    v.push_back({"TooManyRowsDropped", s, true, 1, 1, 4});
  }
  {
    GifSpec s = Plain(5, 4);
    // The stream ends after 11 pixels. Rows are delivered whole, so the single pixel of the third
    // row is not handed over, and the end of the data still counts as the end of the picture.
    s.pixels = Pattern(5, 2, 8);
    s.pixels.push_back(1);  // half a row more
    v.push_back({"TooFewRowsKeepsWhatCame", s, true, 1, 1, 2});
  }
  {
    GifSpec s = Plain(4, 4);
    s.rawData = true;
    // clear, 8 pixels, then code 30 (beyond the table); then more data.
    std::vector<int> codes{8, 1, 2, 3, 4, 5, 6, 7, 0, 30, 1, 2, 9};
    // With code size 3, 8 is the clear code and 9 the end code. The eight pixels after the clear
    // add entries 10 to 16, so 17 is the highest code that could follow, and 30 stops the
    // decoding. Eight pixels at width 4 are the two expected rows.
    s.data = SubBlocks(lzwtest::PackCodes(codes, 3, false));
    v.push_back({"BadCodeKeepsEarlierRows", s, true, 1, 1, 2});
  }
  {
    GifSpec s = Plain(4, 4);
    s.rawData = true;
    Bytes stream = lzwtest::Encode(Pattern(4, 4, 8), 3);
    // 600 extra bytes cannot fit in two sub-blocks, so the reader has to pass over whole
    // sub-blocks after the end code and not just the rest of the current one.
    stream.insert(stream.end(), 600, 0xAB);  // data after the end code
    s.data = SubBlocks(stream);
    v.push_back({"DataAfterEndCode", s, true, 1, 1, 4});
  }
  // LZW codes in a GIF are at most 12 bits long and start one bit longer than the code size. A
  // code size of 12 would therefore start at 13 bits.
  for (int mcs : {0, 12, 255}) {
    GifSpec s = Plain(4, 4);
    s.minCodeSize = mcs;
    s.rawData = true;
    // There is plenty of data behind the bad code size, so the expected result is a refusal and
    // not a wait for more input.
    s.data = SubBlocks(Bytes(40, 0x11));
    v.push_back({"MinimumCodeSize" + std::to_string(mcs) + "Refused", s, true, 0, 0, 0});
  }
  // Code sizes above the colour indexes' 8 bits are read too (some writers use them).
  for (int mcs : {9, 10, 11}) {
    GifSpec s = Plain(4, 4);
    // At code size 11 the clear code is 2048 and the codes are 12 bits long from the start. The
    // pixels stay below 8, so four correct rows are expected.
    s.minCodeSize = mcs;
    s.pixels = Pattern(4, 4, 8);
    v.push_back({"MinimumCodeSize" + std::to_string(mcs) + "Decodes", s, true, 1, 1, 4});
  }
  {
    GifSpec s = Plain(4, 4);
    s.globalBits = 1;
    // Here the clear code is 2, the end code 3, and the first codes are 2 bits long.
    s.minCodeSize = 1;  // below the format's minimum but decodable
    s.pixels = Pattern(4, 4, 2);
    v.push_back({"MinimumCodeSizeOneDecodes", s, true, 1, 1, 4});
  }
  {
    GifSpec s = Plain(0, 4);
    s.pixels.clear();
    v.push_back({"ZeroWidthRefused", s, false, 0, 0, 0});
  }
  {
    GifSpec s = Plain(6, 0);
    s.pixels.clear();
    v.push_back({"ZeroHeightRefused", s, false, 0, 0, 0});
  }
  {
    GifSpec s = Plain(4, 4);
    // The extension bytes are written where the reader looks for the next block type, so it meets
    // the trailer before the image that follows.
    s.extensions = {Bytes{0x3B}};  // trailer before any image
    v.push_back({"TrailerBeforeImage", s, false, 0, 0, 0});
  }
  {
    GifSpec s = Plain(4, 4);
    // Zero is neither an extension, an image nor the trailer, so the reader cannot know how long
    // the block is and gives the file up.
    s.extensions = {Bytes{0x00}};
    v.push_back({"UnknownBlockType", s, false, 0, 0, 0});
  }
  {
    GifSpec s = Plain(4, 4);
    // A second image that is not a valid one: never read.
    s.after = {0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xEE, 0xEE};
    // The second descriptor claims 65535 by 65535 pixels and a local table of 256 colours, with
    // two bytes behind it. Reading it would change the size or leave the reader waiting.
    v.push_back({"SecondImageNeverRead", s, true, 1, 1, 4});
  }
  {
    GifSpec s = Plain(4, 4);
    s.screenWidth = 1000;
    s.screenHeight = 2;  // the first image's rectangle is the picture
    v.push_back({"ImageRectangleIsThePicture", s, true, 1, 1, 4});
  }
  {
    GifSpec s = Plain(3, 3);
    s.rawData = true;
    // The length byte promises 5 bytes and one follows. The file stays valid but is not done,
    // since missing input is no error for a reader that is fed in pieces.
    s.data = Bytes{5, 0x08};  // a sub-block cut short: waits for more
    s.trailer = false;
    v.push_back({"TruncatedWaits", s, true, 1, 0, 0});
  }
  return v;
}

class imagelib_gif_damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(imagelib_gif_damage, NeutralOrPartialPicture) {
  const auto& c = GetParam();
  Bytes gif = BuildGif(c.spec);
  Recording r = Decode(gif);
  EXPECT_EQ(r.header, c.header);
  EXPECT_EQ(r.valid, c.valid);
  EXPECT_EQ(r.done, c.done);
  // None of these pictures is interlaced, so the number of 'R' calls is the number of rows
  // delivered.
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), 'R'), c.rows);
  if (c.header) {
    EXPECT_EQ(r.width, c.spec.width);
    EXPECT_EQ(r.height, c.spec.height);
  }
  // Rows that did arrive are the right ones.
  for (int y = 0; y < c.rows && !c.spec.rawData; ++y)
    for (int x = 0; x < r.width; ++x)
      EXPECT_EQ(r.Index(x, y), c.spec.pixels[size_t(y * r.width + x)] & ((1 << r.depth) - 1));
  // The split must not matter for damaged files either: an error has to be found at the same place
  // and after the same calls, however the bytes arrive.
  ExpectSameForEverySplit(gif, r);
}

INSTANTIATE_TEST_SUITE_P(imagelib_gif, imagelib_gif_damage, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return info.param.name; });

// The extension handler waits for 7 bytes after the block type, whatever the label: a file
// that stops short of them stays valid and waiting, in one chunk as byte by byte, and the
// bytes that complete them are read as the extension's (a comment followed by a trailer
// before any image gives the file up; a whole graphic control is followed by its image).
TEST(imagelib_gif, ExtensionHandlerWaitsForSevenBytes) {
  struct Case {
    const char* name;
    Bytes tail;  // after the "!" block type
    // The state expected after the tail alone, before any of the following bytes are fed.
    int valid, hasMask;
    Bytes more;      // the bytes fed next
    bool thenImage;  // and then the image descriptor, data and trailer
    // The state expected at the end, after the additional bytes and, if asked for, the image.
    int validAfter, doneAfter, maskAfter;
  } cases[] = {
      {"CommentThenTrailerWaits", {0xFE, 0x00, 0x3B}, 1, 0, {0x00, 0x00, 0x00, 0x00}, false, 0, 0, 0},
      {"SixBytesWait", {0xFE, 0x00, 0x3B, 0x00, 0x00, 0x00}, 1, 0, {0x00}, false, 0, 0, 0},
      {"ControlWithoutTerminatorWaits", {0xF9, 0x04, 0x01, 0x00, 0x00, 0x05}, 1, 0, {0x00}, true, 1, 1, 1},
      {"SevenBytesAreRead", {0xFE, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00}, 0, 0, {}, true, 0, 0, 0},
      {"WholeControlIsRead", {0xF9, 0x04, 0x01, 0x00, 0x00, 0x05, 0x00}, 1, 1, {}, true, 1, 1, 1},
  };
  const GifSpec s = Plain(2, 2);
  const Bytes whole = BuildGif(s);
  // The signature takes 6 bytes and the screen descriptor 7. The global table of 8 colours adds
  // 24, so the image descriptor starts at byte 37.
  const size_t screen = 13 + 3 * (size_t{1} << s.globalBits);  // header and global table
  // Checks the computed offset against the image separator. If BuildGif put anything else there,
  // the file would be cut at the wrong place and the cases below would mean nothing.
  ASSERT_EQ(whole[screen], 0x2C);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes gif(whole.begin(), whole.begin() + long(screen));
    gif.push_back(0x21);
    gif.insert(gif.end(), c.tail.begin(), c.tail.end());
    Bytes more = c.more;
    // Appends the good file from its image descriptor on. In "SevenBytesAreRead" this image comes
    // after the file has been given up, and it must not bring the reader back to valid.
    if (c.thenImage) more.insert(more.end(), whole.begin() + long(screen), whole.end());
    // Each case runs in one chunk and byte by byte; waiting for a seventh byte must not depend on
    // how many calls bring the first six.
    for (size_t piece : {gif.size(), size_t{1}}) {
      ReaderRecorder r;
      for (size_t at = 0; at < gif.size(); at += piece)
        r.Feed(gif.data() + at, std::min(piece, gif.size() - at));
      ASSERT_NE(r.m_reader, nullptr);
      // Asked between two feeds, before Finish: with six bytes the control's transparency must not
      // have taken effect yet, with seven it has.
      EXPECT_EQ(r.IsValid(), c.valid) << "pieces of " << piece;
      EXPECT_EQ(r.HasMask(), c.hasMask) << "pieces of " << piece;
      // No image descriptor has been fed so far, so the owner must not have been given a size.
      EXPECT_FALSE(r.rec.header);
      for (size_t at = 0; at < more.size(); at += piece)
        r.Feed(more.data() + at, std::min(piece, more.size() - at));
      const Recording rec = r.Finish();
      EXPECT_EQ(rec.valid, c.validAfter) << "pieces of " << piece;
      EXPECT_EQ(rec.done, c.doneAfter) << "pieces of " << piece;
      EXPECT_EQ(rec.hasMask, c.maskAfter) << "pieces of " << piece;
      if (c.doneAfter) {
        EXPECT_EQ(rec.rows.size(), size_t(s.height)) << "pieces of " << piece;
      }
    }
  }
}

TEST(imagelib_gif, BadCodeRowsBeforeItStand) {
  GifSpec s = Plain(4, 4);
  s.rawData = true;
  std::vector<int> codes{8, 1, 2, 3, 4, 5, 6, 7, 0, 30, 1, 2, 9};
  s.data = SubBlocks(lzwtest::PackCodes(codes, 3, false));
  Recording r = Decode(BuildGif(s));
  ASSERT_EQ(r.rows.size(), 2u);
  // The rows hold 1, 2, 3, 4 and 5, 6, 7, 0, so the first and the last pixel before the bad code
  // are checked here.
  EXPECT_EQ(r.Index(0, 0), 1);
  EXPECT_EQ(r.Index(3, 1), 0);
}

TEST(imagelib_gif, EverySplitInTwoAndThreeOfASmallFile) {
  GifSpec s;
  s.globalBits = 2;
  s.width = 3;
  s.height = 5;
  // Interlace, a comment and a transparent index are put into one small file so that each kind of
  // block gets cut at each of its bytes.
  s.interlaced = true;
  s.extensions = {Comment(3), GraphicControl(0x01, 2)};
  s.pixels = Pattern(3, 5, 4);
  Bytes gif = BuildGif(s);
  Recording whole = Decode(gif);
  // Without this, a file that fails in the same way for each split would pass.
  ASSERT_EQ(whole.done, 1);
  // The second cut may coincide with the first or with the end of the file. That covers the splits
  // in two as well, and feeds the reader an empty piece between or after the others.
  for (size_t i = 1; i < gif.size(); ++i)
    for (size_t j = i; j <= gif.size(); ++j) {
      ReaderRecorder r;
      r.Feed(gif.data(), i);
      r.Feed(gif.data() + i, j - i);
      r.Feed(gif.data() + j, gif.size() - j);
      ASSERT_TRUE(r.Finish() == whole) << "split at " << i << ", " << j;
    }
}

TEST(imagelib_gif, HeaderScanSkipsBytesThatAreNotTheSignature) {
  GifSpec s = Plain(4, 4);
  Bytes gif = BuildGif(s);
  // A first chunk "G" picks this reader; what follows is not a header until "GIF" comes.
  Bytes rest = {'X', 'G', 'Q'};
  // The reader has to drop a partial match and start again: after the first 'G' come "X", then "G"
  // with a wrong second letter, and only then the real signature.
  rest.insert(rest.end(), gif.begin(), gif.end());
  ReaderRecorder r;
  const unsigned char g = 'G';
  // The 'G' goes in alone because IsGif compares the bytes present: a first chunk starting with
  // "GX" would not be taken for a GIF.
  r.Feed(&g, 1);
  r.Feed(rest.data(), rest.size());
  Recording rec = r.Finish();
  EXPECT_EQ(rec.done, 1);
  ExpectPixels(rec, s.pixels);
}

// --- through the picture object ---------------------------------------------------------------

TEST(imagelib_gif, PictureObjectReadsAGif) {
  GifSpec s = Plain(17, 9);
  s.interlaced = true;
  s.extensions = {GraphicControl(0x01, 3)};
  Bytes gif = BuildGif(s);
  MarlowImage p;
  // Pieces of 10 bytes make the picture object keep its reader and state over many calls; the last
  // piece is shorter when the size is no multiple of 10.
  for (size_t at = 0; at < gif.size(); at += 10)
    p.ReadImage(gif.data() + at, static_cast<unsigned>(std::min<size_t>(10, gif.size() - at)));
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsInfoValid(), 1);
  EXPECT_EQ(p.IsDone(), 1);
  EXPECT_EQ(p.GetType(), MlwImageGif);
  EXPECT_EQ(p.GetWidth(), 17);
  EXPECT_EQ(p.GetHeight(), 9);

  // A file refused before its size is known must leave the picture object without valid
  // information, not merely unfinished.
  Bytes bad = BuildGif(Plain(0, 3));
  MarlowImage q;
  q.ReadImage(bad.data(), static_cast<unsigned>(bad.size()));
  EXPECT_EQ(q.IsValid(), 0);
  EXPECT_EQ(q.IsInfoValid(), 0);
}

// --- files written by other tools, compared with giftopnm --------------------------------------

// A picture with fewer than 256 colours, so that every tool keeps it exactly.
fs::path WriteSourcePicture(const fs::path& dir, int w, int h) {
  auto p = dir / "source.ppm";
  // Binary mode keeps the pixel bytes as they are; in text mode some platforms would change those
  // equal to a line feed.
  std::ofstream o(p, std::ios::binary);
  o << "P6\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red and green take 6 values each and blue 7, so there are at most 6 * 6 * 7 = 252 colours.
      // The top left pixel is black, which the cases with transparent black rely on.
      unsigned char px[3] = {static_cast<unsigned char>((x / 9 % 6) * 51),
                             static_cast<unsigned char>((y / 7 % 6) * 51),
                             static_cast<unsigned char>(((x + y) / 11 % 7) * 42)};
      o.write(reinterpret_cast<const char*>(px), 3);
    }
  return p;
}

struct ToolCase {
  std::string name;
  // The program that has to be installed for the case, passed to TW_REQUIRE_TOOL.
  const char* tool;
  // Run as a shell command: several cases redirect their output or join two programs.
  std::string command;  // {in} and {out} replaced
  int interlaced;       // -1 unknown
  int hasMask;          // -1 unknown
  int depth = -1;       // -1 unknown
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::vector<ToolCase> ToolCases() {
  std::vector<ToolCase> v;
  // The expected depth follows the number of colours: 2 fit in 1 bit, 4 to 16 go into 4 bits, and
  // 32 or more need 8.
  for (int n : {2, 4, 8, 16, 32, 64, 128, 256})
    v.push_back({"ImageMagick" + std::to_string(n) + "Colours", "convert",
                 "convert {in} -dither None -colors " + std::to_string(n) + " {out}", 0, 0,
                 n == 2    ? 1
                 : n <= 16 ? 4
                           : 8});
  v.push_back({"ImageMagickInterlaced", "convert", "convert {in} -colors 60 -interlace GIF {out}", 1, 0});
  v.push_back({"ImageMagickTransparent", "convert", "convert {in} -transparent 'rgb(0,0,0)' {out}", 0, 1});
  v.push_back({"ImageMagickInterlacedTransparent", "convert",
               "convert {in} -colors 7 -interlace GIF -fuzz 30% -transparent black {out}", 1, 1, 4});
  v.push_back({"Pamtogif", "pamtogif", "pamtogif {in} > {out}", 0, 0});
  v.push_back({"PamtogifInterlaced", "pamtogif", "pamtogif -interlace {in} > {out}", 1, 0});
  // The colour 33/33/00 is 51, 51, 0 and does occur in the source picture, for example at x 70, y
  // 7. The picture must be large enough to contain it.
  v.push_back({"PamtogifTransparent", "pamtogif", "pamtogif -transparent=rgb:33/33/00 {in} > {out}", 0, 1});
  v.push_back({"PamtogifNoLzw", "pamtogif", "pamtogif -nolzw {in} > {out}", 0, 0});
  // Asks for a stream without clear codes, so the decoder cannot count on its table being reset
  // along the way.
  v.push_back({"PamtogifNoClear", "pamtogif", "pamtogif -noclear {in} > {out}", 0, 0});
  v.push_back({"Ppmtogif", "ppmtogif", "ppmtogif {in} > {out} 2>/dev/null", 0, 0});
  // gifsicle reads GIF files only, so convert first writes a temporary one from the source
  // picture. The {out} placeholder therefore appears more than once in the command.
  v.push_back({"GifsicleInterlacedTransparent", "gifsicle",
               "convert {in} {out}.tmp.gif && gifsicle -i -t 0 {out}.tmp.gif > {out}", 1, 1});
  v.push_back({"GifsicleFourColours", "gifsicle",
               "convert {in} {out}.tmp.gif && gifsicle -k 4 {out}.tmp.gif > {out}", 0, 0, 4});
  return v;
}

class imagelib_gif_tools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(imagelib_gif_tools, SameAsGiftopnm) {
  const auto& c = GetParam();
  TW_REQUIRE_TOOL(c.tool);
  TW_REQUIRE_TOOL("giftopnm");
  // The case name is part of the directory, so cases do not overwrite each other's source.ppm and
  // out.gif.
  auto dir = tw_testing::ScratchDir("gif_tools_" + c.name);
  auto in = WriteSourcePicture(dir, 97, 61);
  auto out = dir / "out.gif";
  std::string cmd = c.command;
  // Replaces each occurrence of a placeholder. The search starts from the beginning again after
  // each replacement, so a path must not contain the placeholder itself or the loop would not end.
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{in}", in.string()}, {"{out}", out.string()}})
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
  ASSERT_TRUE(RunCommand(cmd)) << cmd;
  Bytes gif = tw_testing::ReadFileBytes(out);
  Recording r = Decode(gif);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 1);
  if (c.hasMask >= 0) {
    EXPECT_EQ(r.hasMask, c.hasMask);
  }
  if (c.interlaced >= 0) {
    // An interlaced picture has at least one 'S' even at height 1, since the later passes skip row
    // 0. A sequential one has none, so the letter is enough to tell them apart.
    EXPECT_EQ(r.calls.find('S') != std::string::npos, c.interlaced == 1);
  }
  if (c.depth >= 0) {
    EXPECT_EQ(r.depth, c.depth);
  }
  ExpectMatchesGiftopnm(r, out, dir);
  ExpectSameForEverySplit(gif, r);
}

INSTANTIATE_TEST_SUITE_P(imagelib_gif, imagelib_gif_tools, ::testing::ValuesIn(ToolCases()),
                         [](const auto& info) { return info.param.name; });

// Local colour tables, interlaced, several images and comments, by giflib's gifbuild.
TEST(imagelib_gif_tools_gifbuild, LocalTableInterlacedAndSecondImage) {
  TW_REQUIRE_TOOL("gifbuild");
  TW_REQUIRE_TOOL("giftopnm");
  auto dir = tw_testing::ScratchDir("gif_gifbuild");
  const int w = 21, h = 13;
  // One character stands for each local colour: 26 capitals and 6 small letters make 32.
  std::string keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
  std::ofstream t(dir / "in.txt");
  t << "screen width 30\nscreen height 20\nscreen colors 4\nscreen background 1\nscreen map\n";
  for (int i = 0; i < 4; ++i)
    t << "\trgb " << i * 60 << " 9 9 is "
      << "wxyz"[i] << "\n";
  t << "end\nimage\nimage interlaced\nimage map\n";
  // 32 colours need a 5-bit table, which leads to depth 8 and 256 palette entries, as checked
  // below. The global table with its 4 colours would have given depth 4.
  for (int i = 0; i < 32; ++i)
    t << "\trgb " << i * 8 << " " << 255 - i * 5 << " " << (i * 37) % 256 << " is " << keys[size_t(i)]
      << "\n";
  t << "end\nimage bits " << w << " by " << h << "\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) t << keys[size_t((x * y + x + 2 * y) % 32)];
    t << "\n";
  }
  t << "comment\nbetween the images\nend\n";
  // The second image is drawn with the global keys and is 2 by 2. The size and call count below
  // show that it is left unread.
  t << "image\nimage left 2\nimage bits 2 by 2\nwx\nyz\n";
  // Closing writes out the buffered text; gifbuild runs while the stream object still exists and
  // could otherwise see an incomplete file.
  t.close();
  auto out = dir / "out.gif";
  ASSERT_TRUE(RunCommand("gifbuild " + (dir / "in.txt").string() + " > " + out.string()));
  Bytes gif = tw_testing::ReadFileBytes(out);
  Recording r = Decode(gif);
  ASSERT_TRUE(r.header);
  // The size is that of the first image, 21 by 13, and not the 30 by 20 of the screen.
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
  EXPECT_EQ(r.depth, 8);
  EXPECT_EQ(r.paletteCount, 256);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.calls.size(), size_t(4 * h));
  ExpectMatchesGiftopnm(r, out, dir);
  ExpectSameForEverySplit(gif, r);
}

// --- the public test files ---------------------------------------------------------------------

TEST(imagelib_gif_corpus, RealFilesMatchGiftopnm) {
  TW_REQUIRE_CORPUS("gif");
  TW_REQUIRE_TOOL("giftopnm");
  auto dir = tw_testing::ScratchDir("gif_corpus");
  int compared = 0;
  for (auto& e : fs::directory_iterator(tw_testing::CorpusDir() / "gif")) {
    // Files with "truncated" in their name never reach the end of their data and would fail the
    // check for done; one of them has its own test below.
    if (e.path().extension() != ".gif" || e.path().filename().string().find("truncated") != std::string::npos)
      continue;
    Bytes gif = tw_testing::ReadFileBytes(e.path());
    Recording r = Decode(gif, 4096);
    EXPECT_EQ(r.valid, 1) << e.path();
    EXPECT_EQ(r.done, 1) << e.path();
    ExpectMatchesGiftopnm(r, e.path(), dir);
    EXPECT_TRUE(DecodeIrregular(gif, 11) == r) << e.path();
    // Feeding single bytes is slow, so it is kept to files below 200000 bytes.
    if (gif.size() < 200000) {
      EXPECT_TRUE(Decode(gif, 1) == r) << e.path();
    }
    EXPECT_TRUE(Decode(gif) == r) << e.path();
    ++compared;
  }
  // Makes the test fail when the folder holds too few usable files, instead of passing without
  // having compared anything.
  EXPECT_GE(compared, 8);
}

TEST(imagelib_gif_corpus, IndexesMatchTheirReference) {
  TW_REQUIRE_CORPUS("gif");
  for (const char* name : {"bricks-dither", "bricks-gray", "bricks-nodither"}) {
    auto base = tw_testing::CorpusDir() / "gif";
    Bytes gif = tw_testing::ReadFileBytes(base / (std::string(name) + ".gif"));
    Bytes indexes = tw_testing::ReadFileBytes(base / (std::string(name) + ".indexes"));
    Recording r = Decode(gif, 4096);
    ASSERT_EQ(r.depth, 8) << name;
    // The reference holds one byte per pixel. The size has to agree before ExpectPixels, which
    // reads it without a bounds check.
    ASSERT_EQ(size_t(r.width) * size_t(r.height), indexes.size()) << name;
    ExpectPixels(r, indexes);
  }
}

TEST(imagelib_gif_corpus, TruncatedInterlacedKeepsTheRowsThatCame) {
  TW_REQUIRE_CORPUS("gif");
  auto base = tw_testing::CorpusDir() / "gif";
  // The same picture stored without interlacing serves as the reference, so its rows can be looked
  // up directly by number.
  Recording full = Decode(tw_testing::ReadFileBytes(base / "hippopotamus.regular.gif"));
  Bytes cut = tw_testing::ReadFileBytes(base / "hippopotamus.interlaced.truncated.gif");
  Recording r = Decode(cut);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 0);
  ASSERT_EQ(r.width, full.width);
  ASSERT_EQ(r.height, full.height);
  ASSERT_FALSE(r.rows.empty());
  // Each delivered row is the image row its pass carries at that position.
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  // Counts delivered rows. The rows list has an entry for each 'R' only, while calls, passes and
  // positions also have one for each 'S', so i cannot be used to index it.
  size_t k = 0;
  int checked = 0;
  for (size_t i = 0; i < r.calls.size(); ++i) {
    if (r.calls[i] != 'R') continue;
    int pass = r.passes[i], pos = r.positions[i];
    // Goes back from a position to the row whose band covers it. Position 13 in the first pass
    // shows row 8; position 7 in the third, starting at 2 with step 4, shows 2 + 5 / 4 * 4 = 6.
    int source = start[pass] + (pos - start[pass]) / step[pass] * step[pass];
    Recording one = full;
    // Compare colours through each picture's palette.
    for (int x = 0; x < r.width; ++x) {
      // The delivered row is put into row 0 of the image so that Index can unpack its pixels at
      // the picture's depth.
      r.image[0] = r.rows[k];
      const MlwColor& a = r.palette[size_t(r.Index(x, 0))];
      const MlwColor& b = full.palette[size_t(full.Index(x, source))];
      // Colours are compared instead of indexes because the two files may order their palettes
      // differently.
      ASSERT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue)
          << "row " << pos << " pixel " << x;
    }
    ++k;
    ++checked;
  }
  // The first pass alone gives one 'R' for each position, that is, height of them. More than that
  // means the second pass had begun to deliver.
  EXPECT_GT(checked, full.height);  // at least the first pass is complete
  EXPECT_TRUE(Decode(cut, 1) == r);
}

struct ArtificialCase {
  // The file name is also the source of the test name, so it must end in a four-character
  // extension and be unique in the list.
  const char* file;
  bool header;
  int valid;
  int done;
  bool compare;  // giftopnm reads it
};
void PrintTo(const ArtificialCase& c, std::ostream* os) { *os << c.file; }

class imagelib_gif_artificial : public ::testing::TestWithParam<ArtificialCase> {};

TEST_P(imagelib_gif_artificial, NeutralOrPartialPicture) {
  const auto& c = GetParam();
  TW_REQUIRE_CORPUS("gif/artificial");
  auto path = tw_testing::CorpusDir() / "gif" / "artificial" / c.file;
  Bytes gif = tw_testing::ReadFileBytes(path);
  ASSERT_FALSE(gif.empty());
  Recording r = Decode(gif);
  EXPECT_EQ(r.header, c.header);
  EXPECT_EQ(r.valid, c.valid);
  EXPECT_EQ(r.done, c.done);
  ExpectSameForEverySplit(gif, r);
  if (c.compare) {
    TW_REQUIRE_TOOL("giftopnm");
    ExpectMatchesGiftopnm(r, path, tw_testing::ScratchDir(std::string("gif_artificial_") + c.file));
  }
  // The same file through the picture object.
  MarlowImage p;
  p.ReadImage(gif.data(), static_cast<unsigned>(gif.size()));
  // The picture object's information is valid exactly when the reader got as far as a header, even
  // if few or no pixels followed.
  EXPECT_EQ(p.IsInfoValid(), c.header ? 1 : 0);
  EXPECT_EQ(p.IsDone(), c.done);
}

INSTANTIATE_TEST_SUITE_P(
    imagelib_gif, imagelib_gif_artificial,
    ::testing::Values(ArtificialCase{"background-color.gif", true, 1, 1, true},
                      ArtificialCase{"empty-palette.gif", true, 1, 1, false},
                      ArtificialCase{"frame-out-of-bounds.gif", true, 1, 1, false},
                      ArtificialCase{"metadata-empty.gif", true, 1, 1, true},
                      ArtificialCase{"metadata-full.gif", true, 1, 1, true},
                      ArtificialCase{"multiple-graphic-controls.gif", true, 1, 1, true},
                      ArtificialCase{"multiple-loop-counts.gif", true, 1, 1, true},
                      ArtificialCase{"no-frames.gif", false, 0, 0, false},
                      ArtificialCase{"pixel-data-none.gif", true, 1, 1, false},
                      ArtificialCase{"pixel-data-not-enough.gif", true, 1, 1, false},
                      ArtificialCase{"pixel-data-too-much-bad-lzw.gif", true, 1, 1, true},
                      ArtificialCase{"pixel-data-too-much-good-lzw.gif", true, 1, 1, true},
                      ArtificialCase{"small-frame-interlaced.gif", true, 1, 1, true},
                      ArtificialCase{"transparent-index.gif", true, 1, 1, true},
                      ArtificialCase{"zero-width-frame.gif", false, 0, 0, false}),
    [](const auto& info) {
      std::string n = info.param.file;
      // Cuts off ".gif", because a dot is not allowed in a test name.
      n = n.substr(0, n.size() - 4);
      std::string out;
      bool up = true;
      for (char ch : n) {
        if (ch == '-') {
          up = true;
          continue;
        }
        // Drops the hyphens and makes the letter after each a capital: "no-frames" becomes
        // "NoFrames". The cast to unsigned char is needed because toupper is undefined for
        // negative values other than EOF.
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        up = false;
      }
      return out;
    });

}  // namespace

// Pillow's file whose LZW code size is 11: read as giftopnm reads it, in every split.
TEST(imagelib_gif_corpus, CodeSizeElevenAsGiftopnm) {
  // This test stands outside the unnamed namespace but can still use its helpers and the names
  // from giftest, since the members of an unnamed namespace are visible in the rest of the file.
  TW_REQUIRE_CORPUS("pillow");
  TW_REQUIRE_TOOL("giftopnm");
  const auto path = tw_testing::CorpusDir() / "pillow" / "issue_2811.gif";
  Bytes gif = tw_testing::ReadFileBytes(path);
  ASSERT_FALSE(gif.empty());
  Recording r = Decode(gif);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 1);
  ExpectMatchesGiftopnm(r, path, tw_testing::ScratchDir("gif_code_size_11"));
  ExpectSameForEverySplit(gif, r);
}
