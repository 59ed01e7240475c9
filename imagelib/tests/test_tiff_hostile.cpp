// TIFF reader under damaged and hostile files: offsets and counts that wrap or point
// nowhere, arrays that disagree, duplicated tags, strips taller than 32767 rows, directories
// without entries, pictures this reader cannot show as the file means them, damaged strips,
// a small memory pool; EPS previews, hand-made and public, compared with tifftopnm.
#include <gtest/gtest.h>

#include <MarlowImage.h>

#include <ostream>
#include <string>
#include <vector>

#include "MarlowImageP.h"
#include "readers/MlwTiffImage.h"
#include "store/MlwMemoryManager.h"
#include "test_lzw_encoder.h"
#include "test_tiff_support.h"
#include "tw_testing/picture_feed.h"

namespace {

using namespace tifftest;

constexpr int kW = 6, kH = 9;

TiffFile Plain(int rowsPerStrip = 3) { return GreyFile(kW, kH, rowsPerStrip, GreyPattern(kW, kH)); }

// Sets the values of a field, adding it when absent.
TiffFile With(TiffFile t, Field f) {
  if (Field* old = FindField(t, f.tag))
    *old = f;
  else
    t.fields.push_back(f);
  return t;
}

// Overwrites four bytes of a built file.
Bytes Patch32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
  return b;
}

// Offset of the entry of a tag in a little-endian file built by BuildTiff.
size_t EntryOffset(const Bytes& b, int tag) {
  const size_t dir = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
  const int n = b[dir] | b[dir + 1] << 8;
  for (int i = 0; i < n; ++i) {
    const size_t e = dir + 2 + 12 * size_t(i);
    if ((b[e] | b[e + 1] << 8) == tag) return e;
  }
  return 0;
}

struct HostileCase {
  std::string name;
  Bytes file;
  bool header;
  int valid, done;
  int rows;  // rows delivered; -1: do not check
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> v;
  const Bytes plain = BuildTiff(Plain());
  v.push_back({"Plain", plain, true, 1, 1, kH});

  // --- offsets and counts ---
  v.push_back({"DirectoryBeyond4GiB", Patch32(plain, 4, 0xFFFFFFF8u), false, 0, 0, 0});
  v.push_back({"DirectoryInsideHeader", Patch32(plain, 4, 4), false, 0, 0, 0});
  v.push_back({"DirectoryAtZero", Patch32(plain, 4, 0), false, 0, 0, 0});
  // Past the end of what has arrived: the reader waits, it does not spin.
  v.push_back({"DirectoryPastTheFile", Patch32(plain, 4, 100000), false, 1, 0, 0});
  {
    // Value offset + length wraps 32 bits.
    Bytes b = plain;
    const size_t e = EntryOffset(b, 273);
    v.push_back({"ValueRangeWraps32Bits", Patch32(b, e + 8, 0xFFFFFFF4u), false, 0, 0, 0});
  }
  {
    // Count x size wraps 32 bits (0x40000002 LONG values = 2^32 + 8 bytes).
    Bytes b = plain;
    const size_t e = EntryOffset(b, 279);
    v.push_back({"CountTimesSizeWraps", Patch32(b, e + 4, 0x40000002u), false, 0, 0, 0});
  }
  {
    // A count far larger than the file: nothing is allocated for it; the reader waits for the
    // values that never come.
    Bytes b = plain;
    const size_t e = EntryOffset(b, 273);
    v.push_back({"CountBeyondTheFile", Patch32(b, e + 4, 1000000), false, 1, 0, 0});
  }
  {
    // A strip that begins beyond anything the store can hold is missing: the rows of the
    // other strips come, and without its rows the picture is refused, never done.
    TiffFile t = Plain();
    t.autoStrips = false;
    Bytes px = GreyPattern(kW, kH);
    t.strips = {px};
    t.fields.push_back({273, 4, {8, 0xFFFFFF00u, uint32_t(8 + 6 * kW)}});
    t.fields.push_back({279, 4, {uint32_t(3 * kW), 0x200, uint32_t(3 * kW)}});
    v.push_back({"StripBeyond4GiBSkipped", BuildTiff(t), true, 0, 0, 6});
  }
  {
    // A strip at an offset the file does not reach: the rows that came, then waiting.
    TiffFile t = Plain();
    t.autoStrips = false;
    t.strips = {GreyPattern(kW, kH)};
    t.fields.push_back({273, 4, {8, uint32_t(8 + 3 * kW), 5000}});
    t.fields.push_back({279, 4, {uint32_t(3 * kW), uint32_t(3 * kW), uint32_t(3 * kW)}});
    v.push_back({"StripPastTheFileWaits", BuildTiff(t), true, 1, 0, 6});
  }

  // --- arrays that disagree, tags twice ---
  {
    TiffFile t = Plain();
    t.autoStrips = false;
    t.strips = {GreyPattern(kW, kH)};
    t.fields.push_back({273, 4, {8, uint32_t(8 + 3 * kW), uint32_t(8 + 6 * kW)}});
    t.fields.push_back({279, 4, {uint32_t(3 * kW), uint32_t(3 * kW)}});
    v.push_back({"FewerByteCountsThanOffsets", BuildTiff(t), true, 0, 0, 6});
  }
  {
    TiffFile t = Plain();
    t.autoStrips = false;
    t.strips = {GreyPattern(kW, kH)};
    t.fields.push_back({273, 4, {8}});
    t.fields.push_back({279, 4, {uint32_t(3 * kW), uint32_t(3 * kW), uint32_t(3 * kW), 7, 7, 7}});
    v.push_back({"FewerOffsetsThanStrips", BuildTiff(t), true, 0, 0, 3});
  }
  {
    // StripOffsets twice, the second time as SHORT values: the later one holds, and the
    // earlier array is released.
    TiffFile t = Plain();
    t.autoStrips = false;
    t.strips = {GreyPattern(kW, kH)};
    t.fields.push_back({273, 4, {1, 2, 3, 4, 5, 6, 7, 8}});
    t.fields.push_back({273, 3, {8, uint32_t(8 + 3 * kW), uint32_t(8 + 6 * kW)}});
    t.fields.push_back({279, 4, {uint32_t(3 * kW), uint32_t(3 * kW), uint32_t(3 * kW)}});
    t.fields.push_back({279, 3, {uint32_t(3 * kW), uint32_t(3 * kW), uint32_t(3 * kW)}});
    t.fields.push_back({256, 3, {uint32_t(kW)}});
    v.push_back({"DuplicatedTagsLaterHolds", BuildTiff(t), true, 1, 1, kH});
  }

  // --- rows per strip ---
  {
    // One strip of 33000 rows, RowsPerStrip absent: every row is delivered.
    Bytes px(33000, 0);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7);
    TiffFile t = GreyFile(1, 33000, 33000, px);
    t.fields.erase(t.fields.begin() + 6);
    v.push_back({"StripOf33000Rows", BuildTiff(t), true, 1, 1, 33000});
    v.push_back({"RowsPerStrip33000", BuildTiff(GreyFile(1, 33000, 33000, px)), true, 1, 1, 33000});
  }
  {
    // 20000 strips: the offset and byte count arrays are longer than a block of the store.
    Bytes px(20000);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 13);
    v.push_back({"ArraysLongerThanABlock", BuildTiff(GreyFile(1, 20000, 1, px)), true, 1, 1, 20000});
  }

  // --- directories ---
  {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v.push_back({"ZeroEntries", b, false, 0, 0, 0});
  }
  {
    // The next directory points back at this one: only the first image is read.
    Bytes b = plain;
    const size_t dir = b[4] | b[5] << 8;
    const int n = b[dir] | b[dir + 1] << 8;
    v.push_back({"DirectoryChainLoops", Patch32(b, dir + 2 + 12 * size_t(n), uint32_t(dir)), true, 1, 1, kH});
  }
  {
    Bytes b = plain;
    b[0] = 'I';
    b[1] = 'M';
    v.push_back({"MixedByteOrderLetters", b, false, 0, 0, 0});
    b = plain;
    b[2] = 43;
    v.push_back({"Not42", b, false, 0, 0, 0});
  }
  v.push_back({"NoStripOffsets",
               [] {
                 TiffFile t = Plain();
                 t.autoStrips = false;
                 return BuildTiff(t);
               }(),
               false, 0, 0, 0});
  v.push_back({"NoPhotometric",
               [] {
                 TiffFile t = Plain();
                 t.fields.erase(t.fields.begin() + 4);
                 return BuildTiff(t);
               }(),
               false, 0, 0, 0});
  v.push_back({"RationalWidth", BuildTiff(With(Plain(), {256, 5, {6}})), false, 0, 0, 0});
  v.push_back({"ZeroHeight", BuildTiff(With(Plain(), {257, 4, {0}})), false, 0, 0, 0});
  v.push_back({"HugeWidth", BuildTiff(With(Plain(), {256, 4, {1u << 30}})), false, 0, 0, 0});
  v.push_back({"HugeSamplesPerRow", BuildTiff(With(With(Plain(), {277, 3, {60000}}), {256, 4, {1000}})),
               false, 0, 0, 0});

  // --- pictures that would be shown wrongly: refused ---
  for (uint32_t photometric : {4u, 5u, 6u, 8u, 9u, 32844u})
    v.push_back({"Photometric" + std::to_string(photometric),
                 BuildTiff(With(Plain(), {262, 3, {photometric}})), false, 0, 0, 0});
  v.push_back({"SeparatePlanesRgb",
               BuildTiff(With(With(With(Plain(), {262, 3, {2}}), {277, 3, {3}}), {284, 3, {2}})), false, 0, 0,
               0});
  v.push_back({"SeparatePlanesOneSample", BuildTiff(With(Plain(), {284, 3, {2}})), true, 1, 1, kH});
  v.push_back({"RgbOneSample", BuildTiff(With(Plain(), {262, 3, {2}})), false, 0, 0, 0});
  v.push_back({"PaletteWithoutColorMap", BuildTiff(With(Plain(), {262, 3, {3}})), false, 0, 0, 0});
  v.push_back({"Predictor3", BuildTiff(With(Plain(), {317, 3, {3}})), false, 0, 0, 0});
  v.push_back({"SignedSamples", BuildTiff(With(Plain(), {339, 3, {2}})), false, 0, 0, 0});
  v.push_back({"MixedBitsPerSample",
               BuildTiff(With(With(With(Plain(), {262, 3, {2}}), {277, 3, {3}}), {258, 3, {8, 8, 4}})), false,
               0, 0, 0});
  for (uint32_t bits : {2u, 16u, 0u})
    v.push_back(
        {"BitsPerSample" + std::to_string(bits), BuildTiff(With(Plain(), {258, 3, {bits}})), false, 0, 0, 0});
  for (uint32_t compression : {6u, 7u, 8u, 32946u, 0u})
    v.push_back({"Compression" + std::to_string(compression),
                 BuildTiff(With(Plain(), {259, 3, {compression}})), false, 0, 0, 0});
  // Fax coding with more than one bit or sample per pixel.
  v.push_back({"FaxOfEightBits", BuildTiff(With(Plain(), {259, 3, {4}})), false, 0, 0, 0});
  v.push_back({"FaxOfTwoSamples",
               BuildTiff(With(With(With(Plain(), {259, 3, {3}}), {258, 3, {1, 1}}), {277, 3, {2}})), false, 0,
               0, 0});
  v.push_back({"TilesAndStrips", BuildTiff(With(Plain(), {322, 3, {16}})), false, 0, 0, 0});

  // --- damaged strips ---
  {
    // An LZW strip with a bad code in the middle of three: the rows of the other strips come.
    TiffFile t = Plain();
    FindField(t, 259)->values = {5};
    lzwtest::EncodeOptions tiff;
    tiff.tiff = true;
    Bytes px = GreyPattern(kW, kH);
    t.strips.clear();
    for (int s = 0; s < 3; ++s)
      t.strips.push_back(
          lzwtest::Encode(Bytes(px.begin() + 3 * kW * s, px.begin() + 3 * kW * (s + 1)), 8, tiff));
    t.strips[1] = lzwtest::PackCodes({256, 1, 2, 4000, 3}, 8, true);
    v.push_back({"BadLzwStripWithByteCounts", BuildTiff(t), true, 0, 0, 6});
    TiffFile n = t;
    n.autoStrips = false;
    uint32_t at = 8;
    std::vector<uint32_t> offsets;
    for (const Bytes& s : t.strips) {
      offsets.push_back(at);
      at += static_cast<uint32_t>(s.size());
    }
    n.fields.push_back({273, 4, offsets});
    v.push_back({"BadLzwStripWithoutByteCounts", BuildTiff(n), true, 0, 0, 6});
  }
  {
    // A file cut inside its last strip, directory first: the rows that came.
    TiffFile t = Plain();
    t.directoryFirst = true;
    Bytes b = BuildTiff(t);
    b.erase(b.end() - 2 * kW, b.end());
    v.push_back({"CutInsideTheLastStrip", b, true, 1, 0, 7});
  }
  return v;
}

class imagelib_tiff_hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(imagelib_tiff_hostile, NeutralOrPartialPictureInEverySplit) {
  const HostileCase& c = GetParam();
  Recording r = Decode(c.file);
  EXPECT_EQ(r.header, c.header);
  EXPECT_EQ(r.valid, c.valid);
  EXPECT_EQ(r.done, c.done);
  if (c.rows >= 0) {
    EXPECT_EQ(r.rows.size(), size_t(c.rows));
  }
  // Rows that came are the file's rows, at their places.
  if (c.header && r.width == kW && r.height == kH) {
    const Bytes px = GreyPattern(kW, kH);
    for (int y = 0; y < kH; ++y) {
      if (!r.written[size_t(y)]) continue;
      for (int x = 0; x < kW; ++x)
        EXPECT_EQ(r.image[size_t(y)][size_t(x)], px[size_t(y * kW + x)]) << x << "," << y;
    }
  }
  if (r.rows.size() > 10000) {
    // Tall pictures: a few splits (each decode records every row).
    EXPECT_TRUE(Decode(c.file, 4096) == r);
    EXPECT_TRUE(Decode(c.file, 65529) == r);
    EXPECT_TRUE(DecodeIrregular(c.file, 4) == r);
    return;
  }
  ExpectSameForEverySplit(c.file, r, 2048);
}

INSTANTIATE_TEST_SUITE_P(imagelib_tiff, imagelib_tiff_hostile, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.name; });

// A palette picture whose colour map has fewer entries than its depth allows: every pixel
// value still has a colour (black beyond the map).
TEST(imagelib_tiff_hostile_palette, ShortColorMapGivesAFullPalette) {
  TiffFile t = With(Plain(), {262, 3, {3}});
  t.fields.push_back(
      {320,
       3,
       {0xFF00, 0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600, 0x7700, 0x8800, 0x9900, 0xAA00, 0xBB00}});
  Recording r = Decode(BuildTiff(t));
  ASSERT_TRUE(r.header);
  ASSERT_EQ(r.paletteCount, 256);
  EXPECT_EQ(r.palette[0].red, 0xFF);
  EXPECT_EQ(r.palette[1].green, 0x55);
  EXPECT_EQ(r.palette[3].blue, 0xBB);
  EXPECT_EQ(r.palette[4].red, 0);
  EXPECT_EQ(r.palette[255].blue, 0);
}

// An old-style LZW strip (codes least significant bit first, widths one code later) is
// decoded like a new-style one.
TEST(imagelib_tiff_hostile_lzw, OldStyleStripDecodes) {
  const int w = 40, h = 30;
  Bytes px = lzwtest::TestPixels(size_t(w * h), 8, 3);
  TiffFile t = GreyFile(w, h, h, px);
  FindField(t, 259)->values = {5};
  t.strips = {lzwtest::Encode(px, 8)};
  ASSERT_EQ(t.strips[0][0], 0);
  ASSERT_EQ(t.strips[0][1] & 1, 1);
  Bytes tiff = BuildTiff(t);
  Recording r = Decode(tiff);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.done, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(r.Index(x, y), px[size_t(y * w + x)]);
  ExpectSameForEverySplit(tiff, r, 512);
  if (tw_testing::HaveTool("tifftopnm")) {
    auto dir = tw_testing::ScratchDir("tiff_old_lzw");
    tw_testing::WriteFileBytes(dir / "old.tif", tiff);
    ExpectMatchesTifftopnm(r, dir / "old.tif", dir);
  }
}

// The frames of the pool and the block each holds: input kept by a reader takes frames.
std::vector<const void*> PoolHolders() {
  std::vector<const void*> holders;
  for (int i = 0; i < MlwMemoryManager::Get().FramesInPool(); ++i)
    holders.push_back(MlwMemoryManager::Get().Holder(i));
  return holders;
}

// Frames of the pool that hold a block.
int HeldFrames() {
  int held = 0;
  for (const void* h : PoolHolders()) held += h != nullptr;
  return held;
}

// Once the reader has failed it stores nothing more: input fed after the failure takes no
// frame of the pool and writes nothing to the swap file.
TEST(imagelib_tiff_hostile_store, NothingIsStoredAfterAFailure) {
  Bytes b = BuildTiff(With(Plain(), {262, 3, {5}}));
  ReaderRecorder r;
  r.Feed(b.data(), b.size());
  auto* reader = static_cast<MlwTiffImage*>(r.m_reader);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->IsValid(), 0);
  const std::vector<const void*> before = PoolHolders();
  const uint64_t written = MlwMemoryManager::Get().SwapBytesWritten();
  Bytes more(300000, 0x55);  // five blocks of input, were it kept
  r.Feed(more.data(), more.size());
  EXPECT_EQ(reader->IsValid(), 0);
  EXPECT_TRUE(PoolHolders() == before);
  EXPECT_EQ(MlwMemoryManager::Get().SwapBytesWritten(), written);
}

// With the smallest memory pool, delivering rows pages the input store's blocks out while
// the strips are read: every row still comes right.
TEST(imagelib_tiff_hostile_store, SmallPoolKeepsStripsReadable) {
  const int w = 3000, h = 200;  // 600000 bytes: ten blocks of input, ten of pixels
  Bytes px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 31 + i / 3000);
  TiffFile t = GreyFile(w, h, 50, px);
  t.directoryFirst = true;
  Bytes tiff = BuildTiff(t);
  MlwMemoryManager::Get().SetMaxMemory(0);  // the fewest frames
  tw_testing::Decoded d = tw_testing::FeedChunks(tiff, 65536);
  MlwMemoryManager::Get().SetMaxMemory(MlwMemoryManager::kDefaultFrames * 64);
  ASSERT_EQ(d.done, 1);
  ASSERT_EQ(d.height, h);
  for (int y = 0; y < h; ++y)
    ASSERT_TRUE(
        std::equal(d.rows[size_t(y)].begin(), d.rows[size_t(y)].begin() + w, px.begin() + long(y) * w))
        << "row " << y;
}

// Rows go to the owner straight from the decoder's row: the bytes the store's row has
// beyond the picture's row (5 grey bytes, 8 stored) are zero, as from the base's row, for
// every decoder and with rows that end inside a step of strip data.
TEST(imagelib_tiff_hostile_store, RowsHandedOnPadWithZeros) {
  const int w = 5, h = 7;
  Bytes px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(0x80 | (i * 37));
  lzwtest::EncodeOptions tiff;
  tiff.tiff = true;
  for (int compression : {1, 5, 32773}) {
    for (int rowsPerStrip : {1, 3, h}) {
      TiffFile t = GreyFile(w, h, rowsPerStrip, px);
      FindField(t, 259)->values = {uint32_t(compression)};
      for (Bytes& strip : t.strips) {
        if (compression == 5) strip = lzwtest::Encode(strip, 8, tiff);
        if (compression == 32773) {  // one literal run per strip
          Bytes run{static_cast<unsigned char>(strip.size() - 1)};
          run.insert(run.end(), strip.begin(), strip.end());
          strip = run;
        }
      }
      const Bytes file = BuildTiff(t);
      for (size_t piece : {size_t{1}, size_t{3}, file.size()}) {
        const Recording r = Decode(file, piece);
        ASSERT_EQ(r.done, 1) << compression << " " << rowsPerStrip << " " << piece;
        ASSERT_EQ(r.rows.size(), size_t(h));
        for (int y = 0; y < h; ++y) {
          const Bytes& row = r.rows[size_t(y)];
          ASSERT_EQ(row.size(), 8u);
          EXPECT_TRUE(std::equal(row.begin(), row.begin() + w, px.begin() + long(y) * w)) << "row " << y;
          EXPECT_EQ(Bytes(row.begin() + w, row.end()), Bytes(3, 0))
              << "compression " << compression << ", rows per strip " << rowsPerStrip << ", row " << y;
        }
      }
    }
  }
}

// Strips whose data lie in the file in another order than the strips, or shared by two
// strips: the input store releases the blocks that no strip left will read, and every row
// still comes right, with the smallest pool too (released frames are reused at once).
struct LayoutCase {
  std::string name;
  std::vector<int> fileOrder;  // order of the strips' data in the file
  std::vector<int> dataOf;     // strip i shows the data of strip dataOf[i]
  bool directoryFirst;
  bool byteCounts;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

struct Layout {
  Bytes tiff;
  Bytes pixels;  // the picture the file shows
};

Layout BuildLayout(const LayoutCase& c, int w, int h, int rowsPerStrip) {
  Bytes src(size_t(w) * size_t(h));
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13 + i / size_t(w) * 7);
  const size_t stripBytes = size_t(w) * size_t(rowsPerStrip);
  const int strips = int(c.dataOf.size());
  Bytes blob;
  std::vector<uint32_t> at(size_t(strips), 0);
  for (int k : c.fileOrder) {
    at[size_t(k)] = uint32_t(blob.size());
    blob.insert(blob.end(), src.begin() + long(size_t(k) * stripBytes),
                src.begin() + long(size_t(k + 1) * stripBytes));
  }
  Layout l;
  for (int i = 0; i < strips; ++i)
    l.pixels.insert(l.pixels.end(), src.begin() + long(size_t(c.dataOf[size_t(i)]) * stripBytes),
                    src.begin() + long(size_t(c.dataOf[size_t(i)] + 1) * stripBytes));
  auto build = [&](uint32_t dataStart) {
    TiffFile t = GreyFile(w, h, rowsPerStrip, src);
    t.autoStrips = false;
    t.directoryFirst = c.directoryFirst;
    t.strips = {blob};
    std::vector<uint32_t> offsets, counts;
    for (int i = 0; i < strips; ++i) {
      offsets.push_back(dataStart + at[size_t(c.dataOf[size_t(i)])]);
      counts.push_back(uint32_t(stripBytes));
    }
    t.fields.push_back({273, 4, offsets});
    if (c.byteCounts) t.fields.push_back({279, 4, counts});
    return BuildTiff(t);
  };
  // The directory's size does not depend on the offsets' values.
  const Bytes first = build(0);
  l.tiff = build(c.directoryFirst ? uint32_t(first.size() - blob.size()) : 8);
  return l;
}

std::vector<LayoutCase> LayoutCases() {
  std::vector<int> order(20), reversed(20), shuffled(20), shared(20);
  for (int i = 0; i < 20; ++i) {
    order[size_t(i)] = i;
    reversed[size_t(i)] = 19 - i;
    shuffled[size_t(i)] = (i * 7 + 3) % 20;
    shared[size_t(i)] = i;
  }
  shared[15] = 5;  // strip 15 shows strip 5's data again
  shared[16] = 0;  // and strip 16 the first strip's
  return {
      {"InFileOrderDirectoryFirst", order, order, true, true},
      {"InFileOrderDirectoryLast", order, order, false, true},
      {"ReversedDirectoryFirst", reversed, order, true, true},
      {"ShuffledDirectoryLast", shuffled, order, false, true},
      {"SharedDirectoryFirst", order, shared, true, true},
      {"SharedShuffled", shuffled, shared, false, true},
      // One strip of the whole picture, read on until its rows are complete.
      {"WithoutByteCounts", {0}, {0}, true, false},
  };
}

class imagelib_tiff_store_layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(imagelib_tiff_store_layout, EveryRowComesRight) {
  const auto& c = GetParam();
  const int w = 3000, h = 200;  // 600000 bytes, ten blocks
  const Layout l = BuildLayout(c, w, h, h / int(c.dataOf.size()));
  for (int frames : {0, MlwMemoryManager::kDefaultFrames * 64}) {
    for (size_t piece : {size_t{4096}, size_t{65536}, l.tiff.size()}) {
      // A fresh pool: the recorder keeps its rows itself, so the blocks in the pool's frames
      // are the input store's.
      MlwMemoryManager::Restart();
      MlwMemoryManager::Get().SetMaxMemory(frames);
      ReaderRecorder r;
      int mostBlocks = 0;
      for (size_t at = 0; at < l.tiff.size(); at += piece) {
        r.Feed(l.tiff.data() + at, std::min(piece, l.tiff.size() - at));
        mostBlocks = std::max(mostBlocks, HeldFrames());
      }
      const Recording rec = r.Finish();
      ASSERT_EQ(rec.done, 1) << "pieces of " << piece;
      ASSERT_EQ(rec.image.size(), size_t(h));
      for (int y = 0; y < h; ++y)
        ASSERT_TRUE(std::equal(rec.image[size_t(y)].begin(), rec.image[size_t(y)].begin() + w,
                               l.pixels.begin() + long(y) * w))
            << "row " << y << ", pieces of " << piece << ", pool " << frames;
      // Strips read as they arrive leave only the blocks being read in the store.
      if (c.directoryFirst && c.fileOrder == c.dataOf && piece < l.tiff.size()) {
        EXPECT_LE(mostBlocks, 3) << "pieces of " << piece;
      }
    }
  }
  MlwMemoryManager::Get().SetMaxMemory(MlwMemoryManager::kDefaultFrames * 64);
}

INSTANTIATE_TEST_SUITE_P(imagelib_tiff, imagelib_tiff_store_layout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

// --- EPS previews -------------------------------------------------------------------------------------

Bytes WrapEps(const Bytes& tiff, size_t postscriptBytes, uint32_t tiffOffset = 0) {
  std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
  while (ps.size() + 9 < postscriptBytes) ps += "% filler\n";
  ps += "showpage\n";
  Bytes b = {0xC5, 0xD0, 0xD3, 0xC6};
  const uint32_t offset = tiffOffset ? tiffOffset : uint32_t(30 + ps.size());
  tw_testing::PutLE32(b, 30);
  tw_testing::PutLE32(b, uint32_t(ps.size()));
  tw_testing::PutLE32(b, 0);
  tw_testing::PutLE32(b, 0);
  tw_testing::PutLE32(b, offset);
  tw_testing::PutLE32(b, uint32_t(tiff.size()));
  tw_testing::PutLE16(b, 0xFFFF);
  b.insert(b.end(), ps.begin(), ps.end());
  b.resize(std::max<size_t>(b.size(), offset), ' ');
  b.insert(b.end(), tiff.begin(), tiff.end());
  return b;
}

TEST(imagelib_tiff_eps, PreviewIsTheWrappedTiff) {
  const Bytes tiff = BuildTiff(Plain());
  const Recording expected = Decode(tiff);
  for (size_t ps : {size_t{0}, size_t{100}, size_t{4970}, size_t{70000}}) {
    SCOPED_TRACE(ps);
    const Bytes eps = WrapEps(tiff, ps);
    Recording r = Decode(eps);
    EXPECT_TRUE(r.header);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.rows, expected.rows);
    ReaderRecorder rr;
    rr.Feed(eps.data(), 1);
    EXPECT_EQ(rr.rec.type, MlwImageEps);
    ExpectSameForEverySplit(eps, r, 1024);
  }
}

// The TIFF section at offset 5000, pushed in chunks of 4096: the first chunk is dropped
// after its header is read and 904 bytes of the second are skipped.
TEST(imagelib_tiff_eps, SectionAt5000InChunksOf4096) {
  const Bytes tiff = BuildTiff(Plain());
  const Bytes eps = WrapEps(tiff, 100, 5000);
  MlwMemoryManager::Restart();
  ReaderRecorder r;
  r.Feed(eps.data(), 4096);
  ASSERT_NE(r.m_reader, nullptr);
  EXPECT_EQ(HeldFrames(), 0) << "nothing of the PostScript part is kept";
  r.Feed(eps.data() + 4096, eps.size() - 4096);
  Recording rec = r.Finish();
  EXPECT_EQ(rec.done, 1);
  EXPECT_EQ(rec.rows, Decode(tiff).rows);
}

// A PostScript part of several blocks before the preview is dropped as it arrives: after
// each chunk the store holds no more than the one block the TIFF section needs.
TEST(imagelib_tiff_eps, LongPostScriptPartIsNotKept) {
  const Bytes tiff = BuildTiff(Plain());
  ASSERT_LT(tiff.size(), size_t{MlwTiffImage::kBlockSize});
  const Bytes eps = WrapEps(tiff, 400000);
  for (size_t piece : {size_t{4096}, size_t{65536}, eps.size()}) {
    MlwMemoryManager::Restart();
    ReaderRecorder r;
    int mostHeld = 0;
    for (size_t at = 0; at < eps.size(); at += piece) {
      r.Feed(eps.data() + at, std::min(piece, eps.size() - at));
      mostHeld = std::max(mostHeld, HeldFrames());
    }
    Recording rec = r.Finish();
    EXPECT_EQ(rec.done, 1) << "pieces of " << piece;
    EXPECT_EQ(rec.rows, Decode(tiff).rows) << "pieces of " << piece;
    EXPECT_LE(mostHeld, 1) << "pieces of " << piece;
  }
}

TEST(imagelib_tiff_eps, BadHeadersAreRefused) {
  const Bytes tiff = BuildTiff(Plain());
  struct Case {
    const char* name;
    Bytes eps;
    int valid;
  } cases[] = {
      {"TiffOffsetZero", Patch32(WrapEps(tiff, 50), 20, 0), 0},
      {"TiffOffsetInsideHeader", Patch32(WrapEps(tiff, 50), 20, 12), 0},
      {"TiffOffset29", Patch32(WrapEps(tiff, 50), 20, 29), 0},
      {"BadMagic",
       [&] {
         Bytes b = WrapEps(tiff, 50);
         b[3] = 0xC7;
         return b;
       }(),
       0},
      // A section that is not a TIFF file.
      {"SectionIsNoTiff", Patch32(WrapEps(tiff, 50), 20, 30), 0},
      // A section beyond the file: waiting.
      {"SectionPastTheFile", Patch32(WrapEps(tiff, 50), 20, 0x7FFFFFFF), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording r = Decode(c.eps);
    EXPECT_FALSE(r.header);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_TRUE(Decode(c.eps, 1) == r);
    EXPECT_TRUE(DecodeIrregular(c.eps, 3) == r);
  }
}

// The public EPS files: the preview of each one that has a TIFF section is exactly what
// tifftopnm gives for the section cut out of the file.
TEST(imagelib_tiff_eps_corpus, PreviewsMatchTifftopnm) {
  TW_REQUIRE_CORPUS("eps");
  TW_REQUIRE_TOOL("tifftopnm");
  auto dir = tw_testing::ScratchDir("tiff_eps_corpus");
  int previews = 0;
  for (auto& e : fs::directory_iterator(tw_testing::CorpusDir() / "eps")) {
    SCOPED_TRACE(e.path().filename().string());
    Bytes eps = tw_testing::ReadFileBytes(e.path());
    Recording r = Decode(eps, 4096);
    EXPECT_TRUE(DecodeIrregular(eps, 9) == r);
    EXPECT_TRUE(Decode(eps) == r);
    tw_testing::ExpectSameEverySplit(eps, 64);
    if (eps.size() < 30 || eps[0] != 0xC5) {
      EXPECT_FALSE(r.header);
      continue;
    }
    const uint32_t offset = eps[20] | eps[21] << 8 | eps[22] << 16 | uint32_t(eps[23]) << 24;
    const uint32_t length = eps[24] | eps[25] << 8 | eps[26] << 16 | uint32_t(eps[27]) << 24;
    if (offset == 0 || length == 0) {
      EXPECT_FALSE(r.header);
      continue;
    }
    ASSERT_LE(size_t(offset) + length, eps.size());
    tw_testing::WriteFileBytes(dir / "section.tif",
                               Bytes(eps.begin() + offset, eps.begin() + offset + length));
    ExpectMatchesTifftopnm(r, dir / "section.tif", dir);
    ++previews;
  }
  EXPECT_GE(previews, 1);
}

// Through the picture object: an EPS file is a picture of type 6 with the preview's rows.
TEST(imagelib_tiff_eps, PictureObjectReadsEps) {
  Bytes eps = WrapEps(BuildTiff(Plain()), 300);
  MarlowImage p;
  for (size_t at = 0; at < eps.size(); at += 64)
    p.ReadImage(eps.data() + at, static_cast<unsigned>(std::min<size_t>(64, eps.size() - at)));
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsDone(), 1);
  EXPECT_EQ(p.GetType(), MlwImageEps);
  EXPECT_EQ(p.GetWidth(), kW);
}

}  // namespace
