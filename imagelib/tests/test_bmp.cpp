// The BMP reader, compared pixel for pixel with ImageMagick's decode of files that
// ImageMagick and netpbm write, and of the public BMP test suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include <tw_testing/corpus.h>

#include <MlwImg.h>

#include "test_render_support.h"
#include "readers/MlwBmpImage.h"
#include "tw_testing/picture_feed.h"
#include "tw_testing/pnm.h"

using namespace tw_testing;
namespace fs = std::filesystem;

namespace {

uint32_t Get32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// A BMP with a 40-byte header, written by hand: rows given bottom row first.
Bytes MakeBmp(int32_t width, int32_t height, uint16_t depth, const std::vector<MlwColor>& palette,
              const Bytes& pixels, uint32_t compression = 0, uint32_t headerSize = 40) {
  Bytes b(std::max<size_t>(14 + headerSize, 54), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 14, headerSize);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  b[26] = 1;
  std::memcpy(&b[28], &depth, 2);
  Put32(b, 30, compression);
  Put32(b, 46, static_cast<uint32_t>(palette.size()));
  for (const MlwColor& c : palette) b.insert(b.end(), {c.blue, c.green, c.red, 0});
  Put32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), pixels.begin(), pixels.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

std::vector<MlwColor> Greys(int n) {
  std::vector<MlwColor> p;
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<unsigned char>(i * 255 / (n > 1 ? n - 1 : 1));
    p.push_back({v, v, v});
  }
  return p;
}

// Test pictures written by outside tools, made once per test program.
class imagelib_bmp_files : public testing::Test {
 protected:
  struct Fixture {
    std::string name;
    int depth;
    std::string reference;  // the file whose ImageMagick decode it must match
  };
  static inline fs::path dir;
  static inline std::vector<Fixture> fixtures;
  static inline bool toolsMissing = false;

  static void SetUpTestSuite() {
    if (!HaveTool("convert") || !HaveTool("ppmtobmp") || !HaveTool("pnmquant")) {
      toolsMissing = true;
      return;
    }
    dir = tw_testing::ScratchDir("imagelib_bmp_" + std::to_string(getpid()));
    // A 37 x 23 picture of many colours; 37 pixels give padded rows at every depth.
    const int W = 37, H = 23;
    std::string ppm = "P6\n37 23\n255\n";
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        ppm += static_cast<char>((x * 7) & 255);
        ppm += static_cast<char>((y * 11) & 255);
        ppm += static_cast<char>(((x + y) * 5) & 255);
      }
    WriteFileBytes(dir / "src.ppm", Bytes(ppm.begin(), ppm.end()));
    const std::string s = "'" + (dir / "src.ppm").string() + "'";
    const std::string d = dir.string() + "/";
    struct Make {
      std::string name, command;
      int depth;
    } makes[] = {
        {"im24.bmp", "convert " + s + " -compress None -type TrueColor BMP3:" + d + "im24.bmp", 24},
        {"im8.bmp", "convert " + s + " -compress None -colors 200 -type Palette BMP3:" + d + "im8.bmp", 8},
        {"im4.bmp", "convert " + s + " -compress None -colors 16 BMP3:" + d + "im4.bmp", 4},
        {"im1.bmp", "convert " + s + " -compress None -monochrome BMP3:" + d + "im1.bmp", 1},
        {"imos2.bmp", "convert " + s + " -compress None BMP2:" + d + "imos2.bmp", 24},
        {"nb24.bmp", "ppmtobmp -windows -bpp 24 " + s + " > " + d + "nb24.bmp", 24},
        {"nb8.bmp", "pnmquant 200 " + s + " | ppmtobmp -windows -bpp 8 > " + d + "nb8.bmp", 8},
        {"nb4.bmp", "pnmquant 16 " + s + " | ppmtobmp -windows -bpp 4 > " + d + "nb4.bmp", 4},
        {"nb1.bmp", "ppmtopgm " + s + " | pgmtopbm | ppmtobmp -windows -bpp 1 > " + d + "nb1.bmp", 1},
        {"os24.bmp", "ppmtobmp -os2 -bpp 24 " + s + " > " + d + "os24.bmp", 24},
        {"os8.bmp", "pnmquant 200 " + s + " | ppmtobmp -os2 -bpp 8 > " + d + "os8.bmp", 8},
        {"os4.bmp", "pnmquant 16 " + s + " | ppmtobmp -os2 -bpp 4 > " + d + "os4.bmp", 4},
        {"os1.bmp", "ppmtopgm " + s + " | pgmtopbm | ppmtobmp -os2 -bpp 1 > " + d + "os1.bmp", 1},
    };
    for (const Make& m : makes) {
      ASSERT_TRUE(tw_testing::RunCommand("(" + m.command + ") 2>/dev/null")) << m.command;
      fixtures.push_back({m.name, m.depth, m.name});
    }
    // Derived files: an OS/2 2.x header (64 bytes), a top-down file, a short palette and a
    // 24-bit file with a gap before its pixels.
    Bytes im8 = ReadFileBytes(dir / "im8.bmp");
    ASSERT_EQ(Get32(im8, 14), 40u);
    ASSERT_EQ(Get32(im8, 10), 54u + 1024u);
    Bytes v2(im8.begin(), im8.begin() + 54);
    v2.insert(v2.end(), 24, 0);
    v2.insert(v2.end(), im8.begin() + 54, im8.end());
    Put32(v2, 14, 64);
    Put32(v2, 10, Get32(im8, 10) + 24);
    WriteFileBytes(dir / "os2v2.bmp", v2);
    fixtures.push_back({"os2v2.bmp", 8, "im8.bmp"});

    Bytes im24 = ReadFileBytes(dir / "im24.bmp");
    const size_t rowBytes = 112;  // 37 x 3 rounded up
    Bytes td(im24.begin(), im24.begin() + 54);
    for (int y = H - 1; y >= 0; --y)
      td.insert(td.end(), im24.begin() + 54 + y * rowBytes, im24.begin() + 54 + (y + 1) * rowBytes);
    Put32(td, 22, static_cast<uint32_t>(-H));
    WriteFileBytes(dir / "topdown24.bmp", td);
    fixtures.push_back({"topdown24.bmp", 24, "im24.bmp"});

    // Short palette: only the entries the pixels use, the colour count saying so.
    int maxIndex = 0;
    for (size_t i = 1078; i < im8.size(); ++i) maxIndex = std::max<int>(maxIndex, im8[i]);
    Bytes sp(im8.begin(), im8.begin() + 54 + 4 * (maxIndex + 1));
    sp.insert(sp.end(), im8.begin() + 1078, im8.end());
    Put32(sp, 10, 54 + 4 * (maxIndex + 1));
    Put32(sp, 46, static_cast<uint32_t>(maxIndex + 1));
    WriteFileBytes(dir / "short8.bmp", sp);
    fixtures.push_back({"short8.bmp", 8, "im8.bmp"});

    Bytes gap(im24.begin(), im24.begin() + 54);
    gap.insert(gap.end(), 1024, 0x77);
    gap.insert(gap.end(), im24.begin() + 54, im24.end());
    Put32(gap, 10, 54 + 1024);
    WriteFileBytes(dir / "gap24.bmp", gap);
    fixtures.push_back({"gap24.bmp", 24, "im24.bmp"});
  }

  static void TearDownTestSuite() {
    if (!dir.empty()) fs::remove_all(dir);
  }

  void SetUp() override {
    if (toolsMissing) GTEST_SKIP() << "ImageMagick or netpbm not installed";
  }
};

}  // namespace

TEST_F(imagelib_bmp_files, ToolFilesDecodeLikeImageMagick) {
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Bytes data = ReadFileBytes(dir / f.name);
    Decoded d = FeedWhole(data);
    EXPECT_EQ(d.valid, 1);
    EXPECT_EQ(d.infoValid, 1);
    EXPECT_EQ(d.done, 1);
    EXPECT_EQ(d.type, MlwImageBmp);
    EXPECT_EQ(d.width, 37);
    EXPECT_EQ(d.height, 23);
    EXPECT_EQ(d.depth, f.depth);
    EXPECT_EQ(d.firstLoaded, 0);
    EXPECT_EQ(d.loadedCount, 23);
    if (f.depth <= 8) {
      EXPECT_EQ(d.palette.size(), size_t{1} << f.depth);
    }
    Bytes want = MagickRgb(dir / f.reference, dir);
    ASSERT_EQ(want.size(), size_t{37 * 23 * 3});
    EXPECT_TRUE(d.AllRgb() == want);
  }
}

TEST_F(imagelib_bmp_files, EverySplitOfTheInputStoresTheSameRows) {
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Bytes data = ReadFileBytes(dir / f.name);
    Decoded whole = FeedWhole(data);
    ASSERT_EQ(whole.done, 1);
    EXPECT_TRUE(SameStore(FeedChunks(data, 1), whole)) << "1-byte chunks";
    EXPECT_TRUE(SameStore(FeedChunks(data, 79), whole)) << "79-byte chunks";
    for (unsigned seed = 1; seed <= 5; ++seed)
      EXPECT_TRUE(SameStore(FeedRandom(data, seed, 300), whole)) << "random chunks, seed " << seed;
  }
  // Each split point of a small file (the 1-bit one).
  Bytes small = ReadFileBytes(dir / "im1.bmp");
  Decoded whole = FeedWhole(small);
  for (size_t at = 1; at < small.size(); ++at) EXPECT_TRUE(SameStore(FeedSplitAt(small, at), whole)) << at;
}

TEST_F(imagelib_bmp_files, ExtraBytesAfterTheLastRowDeliverNoRow) {
  Bytes data = ReadFileBytes(dir / "im24.bmp");
  Decoded want = FeedWhole(data);
  data.insert(data.end(), 112 * 2, 0xAB);
  // Rendered just before the last byte of the last row, so that a pass begun by the
  // extra bytes would show as the whole height changed.
  const size_t last = data.size() - 112 * 2 - 1;
  render_test::Display d(24);
  MarlowImageP p;
  p.ReadImage(data.data(), static_cast<unsigned>(last));
  ASSERT_NE(p.GetBitmap(d.md()), nullptr);
  p.ReadImage(data.data() + last, static_cast<unsigned>(data.size() - last));
  EXPECT_EQ(p.IsDone(), 1);
  EXPECT_EQ(p.GetUpdateStart(), 0);
  EXPECT_EQ(p.GetUpdateHeight(), 1) << "no second pass began";
  EXPECT_TRUE(SameStore(Snapshot(p), want));
}

TEST_F(imagelib_bmp_files, TruncatedFileKeepsItsRowsAndIsNotDone) {
  Bytes data = ReadFileBytes(dir / "im24.bmp");
  data.resize(54 + 112 * 5 + 50);
  Decoded d = FeedChunks(data, 4096);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.infoValid, 1);
  EXPECT_EQ(d.done, 0);
  EXPECT_EQ(d.firstLoaded, 23 - 5);
  EXPECT_EQ(d.loadedCount, 5);
  Bytes full = ReadFileBytes(dir / "im24.bmp");
  EXPECT_TRUE(std::equal(d.rows[22].begin(), d.rows[22].end(), full.begin() + 54)) << "bottom row first";
}

// The header is read as soon as the information header is there, so files shorter than the
// longest header are read too, at every split of their bytes.
TEST(imagelib_bmp, SmallFilesAreReadAtEverySplit) {
  // 1 x 1, 1 bit: 66 bytes with a 40-byte header; 36 with a 12-byte one.
  const Bytes tiny = MakeBmp(1, 1, 1, Greys(2), Bytes(4, 0x80));
  ASSERT_EQ(tiny.size(), 66u);
  const Bytes os2 = {'B', 'M', 36, 0, 0, 0, 0, 0, 0, 0, 32, 0,   0,   0,   12,   0, 0, 0,
                     1,   0,   1,  0, 1, 0, 1, 0, 0, 0, 0,  255, 255, 255, 0x80, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {{"40-byte header", tiny}, {"12-byte header", os2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded whole = FeedWhole(c.file);
    EXPECT_EQ(whole.done, 1);
    EXPECT_EQ(whole.width, 1);
    EXPECT_EQ(whole.height, 1);
    ASSERT_EQ(whole.rows.size(), 1u);
    EXPECT_EQ(whole.rows[0][0], 0x80);
    EXPECT_EQ(whole.palette.at(1).red, 255);
    EXPECT_TRUE(SameStore(FeedChunks(c.file, 1), whole)) << "1-byte chunks";
    for (size_t at = 1; at < c.file.size(); ++at)
      EXPECT_TRUE(SameStore(FeedSplitAt(c.file, at), whole)) << "split at " << at;
  }
}

// A 16 x 4 1-bit file from ppmtobmp is 78 bytes: it opens by name and decodes like ImageMagick.
TEST(imagelib_bmp, SmallToolFileOpensByName) {
  TW_REQUIRE_TOOL("ppmtobmp");
  TW_REQUIRE_TOOL("convert");
  const fs::path dir = tw_testing::ScratchDir("imagelib_bmp_small_" + std::to_string(getpid()));
  std::string pbm = "P1\n16 4\n";
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) pbm += (x + y) % 3 == 0 ? "1 " : "0 ";
  WriteFileBytes(dir / "small.pbm", Bytes(pbm.begin(), pbm.end()));
  ASSERT_TRUE(RunCommand("ppmtobmp -windows '" + (dir / "small.pbm").string() + "' > '" +
                         (dir / "small.bmp").string() + "' 2>/dev/null"));
  const Bytes file = ReadFileBytes(dir / "small.bmp");
  ASSERT_EQ(file.size(), 78u);
  const Decoded d = FeedChunks(file, 4096);
  ASSERT_EQ(d.done, 1);
  EXPECT_TRUE(d.AllRgb() == MagickRgb(dir / "small.bmp", dir));
  MarlowImage* opened = ImgOpenSolo((dir / "small.bmp").c_str(), 0);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->GetWidth(), 16);
  EXPECT_EQ(opened->GetHeight(), 4);
  EXPECT_EQ(opened->IsDone(), 1);
  ImgClose(opened);
  fs::remove_all(dir);
}

TEST(imagelib_bmp, RefusedHeaders) {
  const Bytes rows8(20 * 4 * 4, 1);
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"header size 108", MakeBmp(4, 4, 8, Greys(256), rows8, 0, 108)},
      {"header size 124", MakeBmp(4, 4, 8, Greys(256), rows8, 0, 124)},
      {"header size 16", MakeBmp(4, 4, 8, Greys(256), rows8, 0, 16)},
      {"run-length compression", MakeBmp(4, 4, 8, Greys(256), rows8, 1)},
      {"bit fields", MakeBmp(4, 4, 24, {}, rows8, 3)},
      {"16 bits", MakeBmp(20, 4, 16, {}, rows8)},
      {"32 bits", MakeBmp(20, 4, 32, {}, rows8)},
      {"2 bits", MakeBmp(20, 4, 2, Greys(4), rows8)},
      {"0 bits", MakeBmp(20, 4, 0, {}, rows8)},
      {"30000 bits", MakeBmp(20, 4, 30000, {}, rows8)},
      {"width 0", MakeBmp(0, 4, 24, {}, rows8)},
      {"negative width", MakeBmp(-20, 4, 24, {}, rows8)},
      {"height 0", MakeBmp(20, 0, 24, {}, rows8)},
      {"smallest height", MakeBmp(20, INT32_MIN, 24, {}, rows8)},
      {"row longer than a frame", MakeBmp(30000, 1, 24, {}, rows8)},
      {"3000000 x 2000000", MakeBmp(3000000, 2000000, 24, {}, rows8)},
      {"2^31-1 wide", MakeBmp(INT32_MAX, 1, 1, Greys(2), rows8)},
      {"too many rows", MakeBmp(1, 2000000, 1, Greys(2), rows8)},
  };
  for (const Case& c : cases) {
    Decoded d = FeedWhole(c.file);
    EXPECT_EQ(d.valid, 0) << c.what;
    EXPECT_EQ(d.infoValid, 0) << c.what;
    EXPECT_EQ(d.done, 0) << c.what;
  }
}

TEST(imagelib_bmp, NegativeHeightIsATopDownPicture) {
  // 20 x 3, 8 bits, rows 0x10, 0x20, 0x30 in file order.
  Bytes rows;
  for (int r = 1; r <= 3; ++r) rows.insert(rows.end(), 20, static_cast<unsigned char>(r * 16));
  Decoded top = FeedWhole(MakeBmp(20, -3, 8, Greys(256), rows));
  ASSERT_EQ(top.done, 1);
  EXPECT_EQ(top.height, 3);
  EXPECT_EQ(top.rows[0][0], 0x10);
  EXPECT_EQ(top.rows[2][0], 0x30);
  Decoded bottom = FeedWhole(MakeBmp(20, 3, 8, Greys(256), rows));
  ASSERT_EQ(bottom.done, 1);
  EXPECT_EQ(bottom.rows[0][0], 0x30);
  EXPECT_EQ(bottom.rows[2][0], 0x10);
}

TEST(imagelib_bmp, FullPaletteIsReadWhateverTheColourCountSays) {
  // 256 entries of 4 bytes, the colour count field saying 5, the offset saying so too.
  Bytes rows(20 * 2, 7);
  Bytes f = MakeBmp(20, 2, 8, Greys(256), rows);
  Put32(f, 46, 5);
  Decoded d = FeedWhole(f);
  ASSERT_EQ(d.done, 1);
  ASSERT_EQ(d.palette.size(), 256u);
  EXPECT_EQ(d.palette[255].red, 255);
  EXPECT_EQ(d.rows[0][0], 7);
}

// Pixel data that begins past the end of the palette (or of the header) is found at its
// offset, for every depth, as netpbm reads it; an offset beyond the reader's limit is not
// believed and the rows follow the palette.
TEST(imagelib_bmp, RowsStartAtAnOffsetPastThePalette) {
  TW_REQUIRE_TOOL("bmptopnm");
  const fs::path dir = tw_testing::ScratchDir("imagelib_bmp_offset_" + std::to_string(getpid()));
  struct Case {
    uint16_t depth;
    int paletteCount;
    uint32_t gap;
  } cases[] = {{1, 2, 16}, {4, 16, 3}, {8, 256, 100}, {24, 0, 7}, {8, 256, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, gap " << c.gap);
    const int w = 21, h = 5;
    const size_t rowBytes = ((w * c.depth + 31) / 32) * 4;
    Bytes rows;
    for (int y = 0; y < h; ++y)
      for (size_t i = 0; i < rowBytes; ++i) rows.push_back(static_cast<unsigned char>(y * 37 + i * 11));
    std::vector<MlwColor> palette;
    for (int i = 0; i < c.paletteCount; ++i)
      palette.push_back({static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                         static_cast<unsigned char>(i * 3)});
    const Bytes plain = MakeBmp(w, h, c.depth, palette, rows);
    const size_t dataAt = Get32(plain, 10);
    Bytes gapped(plain.begin(), plain.begin() + dataAt);
    gapped.insert(gapped.end(), c.gap, 0xC3);
    gapped.insert(gapped.end(), plain.begin() + dataAt, plain.end());
    Put32(gapped, 10, static_cast<uint32_t>(dataAt + c.gap));
    Put32(gapped, 2, static_cast<uint32_t>(gapped.size()));
    const Decoded want = FeedWhole(plain);
    ASSERT_EQ(want.done, 1);
    const Decoded got = FeedWhole(gapped);
    ASSERT_EQ(got.done, 1);
    EXPECT_TRUE(got.rows == want.rows);
    EXPECT_TRUE(SameStore(FeedChunks(gapped, 1), got)) << "1-byte chunks";
    // netpbm reads the file with the gap the same way.
    WriteFileBytes(dir / "gapped.bmp", gapped);
    ASSERT_TRUE(RunCommand("bmptopnm '" + (dir / "gapped.bmp").string() + "' > '" +
                           (dir / "ref.ppm").string() + "' 2>/dev/null"));
    const Pnm ref = ParsePnm(ReadFileBytes(dir / "ref.ppm"));
    ASSERT_TRUE(ref.ok);
    const Bytes rgb = got.AllRgb();
    ASSERT_EQ(ref.pixels.size() * 3, rgb.size());
    for (size_t i = 0; i < ref.pixels.size(); ++i) {
      ASSERT_EQ(ref.pixels[i].red, rgb[3 * i]) << "pixel " << i;
      ASSERT_EQ(ref.pixels[i].green, rgb[3 * i + 1]) << "pixel " << i;
      ASSERT_EQ(ref.pixels[i].blue, rgb[3 * i + 2]) << "pixel " << i;
    }
  }
  // An offset past the limit: the rows right after the palette.
  Bytes rows(20 * 2, 7);
  Bytes f = MakeBmp(20, 2, 8, Greys(256), rows);
  Put32(f, 10, 0xF0000000u);
  const Decoded d = FeedWhole(f);
  ASSERT_EQ(d.done, 1);
  EXPECT_EQ(d.rows[0][0], 7);
  fs::remove_all(dir);
}

TEST(imagelib_bmp, ShortPaletteRowsStartAtTheOffset) {
  // 4 bits, 3 palette entries in the file: the pixels start right after them.
  std::vector<MlwColor> pal = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  Bytes rows(8 * 2, 0x12);  // 16 x 2 pixels of 4 bits: 8 bytes a row
  Bytes f = MakeBmp(16, 2, 4, pal, rows);
  ASSERT_EQ(Get32(f, 10), 54u + 12u);
  f.insert(f.end(), 80, 0);  // room for the header handler
  Decoded d = FeedWhole(f);
  ASSERT_EQ(d.done, 1);
  ASSERT_EQ(d.palette.size(), 16u);
  EXPECT_EQ(d.palette[2].blue, 255);
  EXPECT_EQ(d.palette[3].red, 0) << "entries missing from the file are black";
  EXPECT_EQ(d.rows[0][0], 0x12);
  EXPECT_EQ(d.rows[1][7], 0x12);
  // A pixel offset that ends inside an entry: the whole entries are read, the rest skipped.
  Bytes g = MakeBmp(16, 2, 4, pal, Bytes{});
  g.insert(g.end(), {9, 9});
  g.insert(g.end(), rows.begin(), rows.end());
  g.insert(g.end(), 80, 0);
  Put32(g, 10, 54 + 14);
  d = FeedWhole(g);
  ASSERT_EQ(d.done, 1);
  EXPECT_EQ(d.rows[0][0], 0x12);
}

TEST(imagelib_bmp, Os2HeaderWithDepthFour) {
  // 12-byte header: 16-bit width and height, 16 entries of 3 bytes.
  Bytes f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26 + 48, 0, 0, 0, 12, 0, 0, 0, 9, 0, 2, 0, 1, 0, 4, 0};
  for (int i = 0; i < 16; ++i)
    f.insert(f.end(), {static_cast<unsigned char>(i), 0, static_cast<unsigned char>(255 - i)});
  f.insert(f.end(), {0xAB, 0xCD, 0xEF, 0x10, 0x20, 0, 0, 0});  // bottom row, 5 bytes + padding
  f.insert(f.end(), {0x01, 0x23, 0x45, 0x67, 0x80, 0, 0, 0});
  Decoded d = FeedWhole(f);
  ASSERT_EQ(d.done, 1);
  EXPECT_EQ(d.width, 9);
  EXPECT_EQ(d.height, 2);
  EXPECT_EQ(d.depth, 4);
  EXPECT_EQ(d.palette[1].red, 254);
  EXPECT_EQ(d.palette[1].blue, 1);
  EXPECT_EQ(d.rows[1][0], 0xAB);
  EXPECT_EQ(d.rows[0][4], 0x80);
}

TEST(imagelib_bmp, PaletteEntriesWaitForFourBytes) {
  // 12-byte header, 8 bits, 256 entries of 3 bytes, 4 x 2 pixels.
  Bytes f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0x03, 0, 0, 12, 0, 0, 0, 4, 0, 2, 0, 1, 0, 8, 0};
  for (int i = 0; i < 256; ++i) f.insert(f.end(), {static_cast<unsigned char>(i), 1, 2});
  const size_t paletteEnd = f.size();
  ASSERT_EQ(paletteEnd, 26u + 768u);
  f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  const Decoded whole = FeedWhole(f);
  ASSERT_EQ(whole.done, 1);
  struct Case {
    size_t secondChunkEnd;  // the first chunk is the 80 bytes the header needs
    int infoValid;          // after the second chunk
  } cases[] = {{paletteEnd - 1, 0}, {paletteEnd, 0}, {paletteEnd + 1, 1}, {paletteEnd + 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "second chunk ends at " << c.secondChunkEnd);
    MarlowImageP p;
    p.ReadImage(f.data(), 80);
    p.ReadImage(f.data() + 80, static_cast<unsigned>(c.secondChunkEnd - 80));
    EXPECT_EQ(p.IsInfoValid(), c.infoValid);
    p.ReadImage(f.data() + c.secondChunkEnd, static_cast<unsigned>(f.size() - c.secondChunkEnd));
    EXPECT_TRUE(SameStore(Snapshot(p), whole));
  }
}

TEST(imagelib_bmp, EmptyFirstChunkDoesNotStartDetection) {
  Bytes rows(20 * 4, 5);
  Bytes f = MakeBmp(20, 4, 8, Greys(256), rows);
  MarlowImageP p;
  p.ReadImage(f.data(), 0);
  EXPECT_EQ(p.IsValid(), 1);
  p.ReadImage(f.data(), static_cast<unsigned>(f.size()));
  EXPECT_EQ(p.IsDone(), 1);
}

TEST(imagelib_bmp, HeaderSearchSkipsBytesThatAreNotTheSignature) {
  // The first chunk "B" selects the reader; the next begins with junk before "BM".
  Bytes rows(20 * 2, 3);
  Bytes f = MakeBmp(20, 2, 24 / 3, Greys(256), rows);
  MarlowImageP p;
  unsigned char b = 'B';
  p.ReadImage(&b, 1);
  Bytes rest(f.begin() + 1, f.end());
  p.ReadImage(rest.data(), static_cast<unsigned>(rest.size()));
  EXPECT_EQ(p.IsDone(), 1);
}

// The public BMP suite: good files that this reader supports decode like ImageMagick;
// the others, and every bad or questionable file, end in a neutral, not-valid or partial
// picture.
TEST(imagelib_bmp, CorpusFiles) {
  TW_REQUIRE_CORPUS("bmp");
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
  const fs::path root = tw_testing::CorpusDir() / "bmp";
  const fs::path scratch = tw_testing::ScratchDir("imagelib_bmp_corpus_" + std::to_string(getpid()));
  // Good files this reader reads: uncompressed, 1, 4, 8 or 24 bits, header of 12, 40 or 64.
  const std::set<std::string> supported = {
      "pal1.bmp",     "pal1bg.bmp",        "pal1wb.bmp",  "pal4.bmp",        "pal8-0.bmp",
      "pal8.bmp",     "pal8nonsquare.bmp", "pal8os2.bmp", "pal8topdown.bmp", "pal8w124.bmp",
      "pal8w125.bmp", "pal8w126.bmp",      "rgb24.bmp",   "rgb24pal.bmp"};
  // Questionable files that are read and decode like ImageMagick.
  // The value is the good file with the same pixels whose decode it must match, where
  // ImageMagick reads the file itself otherwise (it takes 3-byte palette entries for the
  // 64-byte OS/2 header).
  const std::map<std::string, std::string> questionableRead = {
      {"pal8os2v2.bmp", "g/pal8.bmp"}, {"pal8os2sp.bmp", ""}, {"pal1p1.bmp", ""}};
  // Bad files whose flaws lie in fields this reader does not use: read in full.
  const std::set<std::string> badButRead = {"badbitssize.bmp", "baddens1.bmp",  "baddens2.bmp",
                                            "badfilesize.bmp", "badplanes.bmp", "badpalettesize.bmp",
                                            "pal8badindex.bmp"};
  int compared = 0;
  for (const char* kind : {"g", "q", "b"}) {
    for (const auto& e : fs::directory_iterator(root / kind)) {
      const std::string name = e.path().filename().string();
      SCOPED_TRACE(std::string(kind) + "/" + name);
      Bytes data = ReadFileBytes(e.path());
      Decoded d = FeedChunks(data, 4096);
      EXPECT_TRUE(SameStore(FeedChunks(data, 1), d)) << "1-byte chunks";
      bool read = (std::string(kind) == "g" && supported.count(name)) ||
                  (std::string(kind) == "q" && questionableRead.count(name));
      if (read) {
        ASSERT_EQ(d.done, 1);
        fs::path reference = e.path();
        if (std::string(kind) == "q" && !questionableRead.at(name).empty())
          reference = root / questionableRead.at(name);
        Bytes want = MagickRgb(reference, scratch);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(d.AllRgb() == want);
        ++compared;
      } else if (std::string(kind) == "b" && badButRead.count(name)) {
        EXPECT_EQ(d.done, 1);
      } else if (name == "shortfile.bmp") {
        EXPECT_EQ(d.valid, 1);
        EXPECT_EQ(d.done, 0);
        EXPECT_LT(d.loadedCount, d.height);
      } else if (d.infoValid) {
        // Read in part or in full: sizes the store accepted.
        EXPECT_TRUE(
            MlwImageData::CanHold(d.width, d.height, d.depth, static_cast<long long>(d.palette.size())));
      } else {
        EXPECT_EQ(d.valid, 0);
        EXPECT_EQ(d.done, 0);
      }
    }
  }
  EXPECT_EQ(compared, 17);
  fs::remove_all(scratch);
}
