// TIFF reader: files written by pamtotiff and tiffcp in every compression, fill order, byte
// order and strip size, and the public test files, compared with tifftopnm and fed in every
// split; header and directory forms of hand-made files.
#include <gtest/gtest.h>

#include <MarlowImage.h>

#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "readers/MlwTiffImage.h"
#include "test_tiff_support.h"

namespace {

using namespace tifftest;

// --- files written by the tools ----------------------------------------------------------------

struct ToolCase {
  std::string name;
  SourceKind kind;
  int width, height;
  std::string command;  // makes {out} from {src}
  int depth;            // expected depth of the delivered rows
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

std::string Safe(std::string s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::vector<ToolCase> ToolCases() {
  std::vector<ToolCase> v;
  const std::vector<std::string> variants = {"",           "-r 1", "-r 7", "-r 1000",
                                             "-f lsb2msb", "-B",   "-L",   "-s -r 3"};
  auto add = [&](const std::string& label, SourceKind kind, int w, int h, const std::string& base, int depth,
                 const std::vector<std::string>& compressions, bool allVariants) {
    for (const std::string& c : compressions)
      for (const std::string& var : variants) {
        if (!allVariants && !(var.empty() || var == "-r 7" || var == "-f lsb2msb")) continue;
        std::string cmd = base + " && tiffcp -c " + c + (var.empty() ? "" : " " + var) + " {a} {out}";
        v.push_back({label + "_" + Safe(c) + (var.empty() ? "" : "_" + Safe(var)), kind, w, h, cmd, depth});
      }
  };
  const std::vector<std::string> bitmapCodings = {"none", "packbits", "lzw", "g3", "g3:2d", "g3:fill", "g4"};
  add("Bitmap1729", kBitmap, 1729, 23, "pamtotiff {src} > {a}", 1, bitmapCodings, true);
  add("Bitmap9", kBitmap, 9, 17, "pamtotiff -miniswhite {src} > {a}", 1, bitmapCodings, true);
  add("Bitmap7", kBitmap, 7, 9, "pamtotiff -minisblack {src} > {a}", 1, bitmapCodings, false);
  add("Bitmap1", kBitmap, 1, 9, "pamtotiff {src} > {a}", 1, bitmapCodings, false);
  const std::vector<std::string> byteCodings = {"none", "packbits", "lzw", "lzw:2"};
  add("Grey8", kGrey8, 61, 19, "pamtotiff {src} > {a}", 8, byteCodings, true);
  add("Grey8Odd", kGrey8, 7, 9, "pamtotiff -miniswhite {src} > {a}", 8, byteCodings, false);
  add("Grey4", kGrey4, 9, 13, "pamtotiff {src} > {a}", 4, {"none", "packbits", "lzw"}, true);
  add("Rgb", kColour24, 37, 15, "pamtotiff -truecolor {src} > {a}", 24, byteCodings, true);
  add("Rgb1", kColour24, 1, 5, "pamtotiff -truecolor {src} > {a}", 24, byteCodings, false);
  add("Palette8", kPalette, 43, 11, "pamtotiff {src} > {a}", 8, byteCodings, false);
  add("Palette4", kPalette, 9, 7, "pamtotiff -indexbits 4 {src} > {a}", 4, {"none", "packbits", "lzw"},
      false);
  // pamtotiff's own codings.
  for (const char* opt : {"-miniswhite", "-minisblack", "-packbits", "-lzw", "-g3", "-g4", "-g3 -miniswhite"})
    v.push_back({std::string("Pamtotiff_") + Safe(opt), kBitmap, 1729, 13,
                 std::string("pamtotiff ") + opt + " {src} > {out}", 1});
  for (const char* opt : {"-predictor=2 -lzw", "-packbits", "-lzw", "-miniswhite"})
    v.push_back({std::string("PamtotiffGrey_") + Safe(opt), kGrey8, 33, 9,
                 std::string("pamtotiff ") + opt + " {src} > {out}", 8});
  for (const char* opt : {"-predictor=2 -lzw", "-packbits", "-lzw"})
    v.push_back({std::string("PamtotiffRgb_") + Safe(opt), kColour24, 33, 9,
                 std::string("pamtotiff -truecolor ") + opt + " {src} > {out}", 24});
  for (const char* opt : {"-packbits", "-lzw", "-miniswhite", "-minisblack"})
    v.push_back({std::string("PamtotiffGrey4_") + Safe(opt), kGrey4, 9, 7,
                 std::string("pamtotiff ") + opt + " {src} > {out}", 4});
  v.push_back({"PamtotiffGrey_minisblack", kGrey8, 7, 5, "pamtotiff -minisblack {src} > {out}", 8});
  // Wide odd rows of every depth.
  add("Grey4Wide", kGrey4, 1729, 5, "pamtotiff {src} > {a}", 4, {"none", "lzw"}, false);
  add("Grey8Wide", kGrey8, 1729, 4, "pamtotiff {src} > {a}", 8, {"packbits", "lzw:2"}, false);
  add("RgbWide", kColour24, 1729, 3, "pamtotiff -truecolor {src} > {a}", 24, {"none", "lzw:2"}, false);
  return v;
}

class imagelib_tiff_tools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(imagelib_tiff_tools, SameAsTifftopnmInEverySplit) {
  const ToolCase& c = GetParam();
  TW_REQUIRE_TOOL("tiffcp");
  TW_REQUIRE_TOOL("pamtotiff");
  TW_REQUIRE_TOOL("tifftopnm");
  auto dir = tw_testing::ScratchDir("tiff_tools_" + c.name);
  auto src = WriteSource(dir, c.kind, c.width, c.height);
  ASSERT_TRUE(RunIn(dir, c.command, src)) << c.command;
  Bytes tiff = tw_testing::ReadFileBytes(dir / "out.tif");
  ASSERT_FALSE(tiff.empty());
  Recording r = Decode(tiff);
  ASSERT_TRUE(r.header) << c.command;
  EXPECT_EQ(r.depth, c.depth);
  ExpectMatchesTifftopnm(r, dir / "out.tif", dir);
  ExpectSameForEverySplit(tiff, r, 256);
}

INSTANTIATE_TEST_SUITE_P(imagelib_tiff, imagelib_tiff_tools, ::testing::ValuesIn(ToolCases()),
                         [](const auto& info) { return info.param.name; });

// Tiles and planes of several samples are refused; planes of one sample are strips.
TEST(imagelib_tiff_tools_refused, TilesAndSeparatePlanes) {
  TW_REQUIRE_TOOL("tiffcp");
  TW_REQUIRE_TOOL("pamtotiff");
  auto dir = tw_testing::ScratchDir("tiff_tools_refused");
  struct Case {
    const char* name;
    SourceKind kind;
    const char* command;
    bool decodes;
  } cases[] = {
      {"TilesBitmap", kBitmap, "pamtotiff {src} > {a} && tiffcp -t -w 16 -l 16 {a} {out}", false},
      {"TilesRgb", kColour24, "pamtotiff -truecolor {src} > {a} && tiffcp -t -w 16 -l 16 {a} {out}", false},
      {"StripsRgb", kColour24, "pamtotiff -truecolor {src} > {a} && tiffcp -s {a} {out}", true},
      {"SeparateRgb", kColour24, "pamtotiff -truecolor {src} > {a} && tiffcp -p separate {a} {out}", false},
      {"SeparateGrey", kGrey8, "pamtotiff {src} > {a} && tiffcp -p separate {a} {out}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = WriteSource(dir, c.kind, 40, 33);
    ASSERT_TRUE(RunIn(dir, c.command, src));
    Bytes tiff = tw_testing::ReadFileBytes(dir / "out.tif");
    Recording r = Decode(tiff);
    EXPECT_EQ(r.header, c.decodes);
    EXPECT_EQ(r.valid, c.decodes ? 1 : 0);
    if (c.decodes) ExpectMatchesTifftopnm(r, dir / "out.tif", dir);
    EXPECT_TRUE(Decode(tiff, 1) == r);
  }
}

// --- BitsPerSample lists ------------------------------------------------------------------------

// The first BitsPerSample value is the size of every sample: values past SamplesPerPixel are
// not looked at; values that differ within a pixel's samples are refused with the reason.
TEST(imagelib_tiff, BitsPerSampleListTakesTheFirstValue) {
  const int w = 5, h = 3;
  Bytes rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 37);
  auto file = [&](std::vector<uint32_t> bits) {
    TiffFile t;
    t.fields = {{256, 3, {uint32_t(w)}}, {257, 3, {uint32_t(h)}}, {258, 3, bits},         {259, 3, {1}},
                {262, 3, {2}},           {277, 3, {3}},           {278, 3, {uint32_t(h)}}};
    t.strips = {rgb};
    return BuildTiff(t);
  };
  const Recording plain = Decode(file({8, 8, 8}));
  ASSERT_EQ(plain.done, 1);
  struct Case {
    const char* name;
    std::vector<uint32_t> bits;
    bool read;
  } cases[] = {
      {"OneValue", {8}, true},
      {"FourValuesForThreeSamples", {8, 8, 8, 1}, true},
      {"DifferentWithinThePixel", {8, 8, 16}, false},
      {"DifferentSecond", {8, 1, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes tiff = file(c.bits);
    const Recording r = Decode(tiff);
    EXPECT_EQ(r.header, c.read);
    EXPECT_EQ(r.done, c.read ? 1 : 0);
    if (c.read) {
      EXPECT_TRUE(r.rows == plain.rows);
    }
    MarlowImage picture;
    Bytes copy = tiff;
    picture.ReadImage(copy.data(), static_cast<unsigned>(copy.size()));
    char why[240] = {};
    EXPECT_EQ(ImgGetLastError(&picture, why, sizeof why) != 0, !c.read) << why;
    if (!c.read) {
      EXPECT_NE(std::strstr(why, "TIFF file: samples of different sizes"), nullptr) << why;
    }
  }
}

// Pillow's file with BitsPerSample "8 8 8 1" and three samples, as tifftopnm reads it.
TEST(imagelib_tiff_corpus, BitsPerSampleListLongerThanTheSamples) {
  TW_REQUIRE_CORPUS("pillow");
  TW_REQUIRE_TOOL("tifftopnm");
  const fs::path path = tw_testing::CorpusDir() / "pillow" / "tiff_wrong_bits_per_sample_2.tiff";
  const Bytes tiff = tw_testing::ReadFileBytes(path);
  ASSERT_FALSE(tiff.empty());
  const Recording r = Decode(tiff);
  ASSERT_EQ(r.done, 1);
  ExpectMatchesTifftopnm(r, path, tw_testing::ScratchDir("tiff_bits_8881"));
  ExpectSameForEverySplit(tiff, r, 256);
}

// --- one-dimensional Group 3 strips without end-of-line codes ----------------------------------

// The strips of a little-endian TIFF file with one plane (tags 273 and 279).
std::vector<Bytes> StripsOf(const Bytes& tiff) {
  auto u16 = [&](size_t at) { return uint32_t(tiff.at(at) | tiff.at(at + 1) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<uint32_t> offsets, counts;
  const size_t ifd = u32(4);
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    if (tag != 273 && tag != 279) continue;
    const size_t size = type == 3 ? 2 : 4;
    const size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    std::vector<uint32_t>& out = tag == 273 ? offsets : counts;
    for (uint32_t k = 0; k < count; ++k) out.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
  }
  std::vector<Bytes> strips;
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i)
    strips.emplace_back(tiff.begin() + offsets[i], tiff.begin() + offsets[i] + counts[i]);
  return strips;
}

// The strip with every end-of-line code (eleven 0 bits and a 1, without fill) taken out; in
// one-dimensional data nothing else has eleven 0 bits in a row.
Bytes WithoutEndOfLines(const Bytes& strip) {
  std::vector<int> bits;
  for (unsigned char b : strip)
    for (int k = 7; k >= 0; --k) bits.push_back(b >> k & 1);
  std::vector<int> kept;
  for (size_t i = 0; i < bits.size();) {
    size_t zeros = 0;
    while (i + zeros < bits.size() && bits[i + zeros] == 0) ++zeros;
    if (zeros >= 11 && i + zeros < bits.size()) {
      // The code is the last eleven of them and the 1; zeros before belong to the code
      // before it.
      kept.insert(kept.end(), zeros - 11, 0);
      i += zeros + 1;
      continue;
    }
    kept.insert(kept.end(), bits.begin() + long(i),
                bits.begin() + long(std::min(bits.size(), i + zeros + 1)));
    i += zeros + 1;
  }
  Bytes out((kept.size() + 7) / 8, 0);
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i]) out[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
  return out;
}

// Strips that leave out the end-of-line codes decode to the same rows as with them, in
// every split; a strip that ends before its rows leaves the picture refused, never done.
TEST(imagelib_tiff_fax, OneDimensionalStripsWithoutEndOfLineCodes) {
  TW_REQUIRE_TOOL("tiffcp");
  TW_REQUIRE_TOOL("pamtotiff");
  auto dir = tw_testing::ScratchDir("tiff_fax_no_eol");
  const int w = 1729, h = 23;
  auto src = WriteSource(dir, kBitmap, w, h);
  struct Case {
    const char* name;
    const char* rowsPerStrip;
    bool cut;  // the last strip loses half its bytes
  } cases[] = {
      {"OneStrip", "1000", false},
      {"StripsOfSeven", "7", false},
      {"LastStripCut", "7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunIn(dir,
                      std::string("pamtotiff -miniswhite {src} > {a} && tiffcp -L -c g3 -r ") +
                          c.rowsPerStrip + " {a} {out}",
                      src));
    const Bytes withEol = tw_testing::ReadFileBytes(dir / "out.tif");
    const Recording expected = Decode(withEol);
    ASSERT_EQ(expected.done, 1);
    TiffFile t;
    t.fields = {{256, 3, {uint32_t(w)}},
                {257, 3, {uint32_t(h)}},
                {258, 3, {1}},
                {259, 3, {3}},
                {262, 3, {0}},
                {277, 3, {1}},
                {278, 3, {uint32_t(std::atoi(c.rowsPerStrip))}}};
    for (const Bytes& strip : StripsOf(withEol)) t.strips.push_back(WithoutEndOfLines(strip));
    ASSERT_GT(t.strips.size(), 0u);
    if (c.cut) t.strips.back().resize(t.strips.back().size() / 2);
    const Bytes tiff = BuildTiff(t);
    const Recording r = Decode(tiff);
    EXPECT_TRUE(r.header);
    EXPECT_EQ(r.done, c.cut ? 0 : 1);
    EXPECT_EQ(r.valid, c.cut ? 0 : 1);
    if (!c.cut) {
      EXPECT_TRUE(r.rows == expected.rows);
    } else {
      // The rows before the cut are the file's rows.
      ASSERT_LT(r.rows.size(), size_t(h));
      for (size_t y = 0; y < r.rows.size(); ++y) EXPECT_TRUE(r.rows[y] == expected.rows[y]) << y;
    }
    ExpectSameForEverySplit(tiff, r, 256);
  }
}

// libtiff's file of this kind: every row of every strip decodes (libtiff 4.5 warns of a
// premature end of line in each strip and gives white rows), and the page is not blank.
TEST(imagelib_tiff_fax, PublicFileWithoutEndOfLineCodes) {
  TW_REQUIRE_CORPUS("tiff");
  const Bytes tiff =
      tw_testing::ReadFileBytes(tw_testing::CorpusDir() / "tiff" / "testfax3_bug54_1dnoEOL.tif");
  ASSERT_FALSE(tiff.empty());
  const Recording r = Decode(tiff);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.valid, 1);
  ASSERT_EQ(r.rows.size(), size_t(r.height));
  int rowsWithInk = 0;
  for (const Bytes& row : r.rows) {
    bool ink = false;
    // WhiteIsZero turned into the store's 1 for white: ink is a 0 bit inside the width.
    for (int x = 0; x < r.width && !ink; ++x) ink = !(row[size_t(x / 8)] & (0x80 >> (x % 8)));
    rowsWithInk += ink;
  }
  EXPECT_GT(rowsWithInk, 300);
  EXPECT_LT(rowsWithInk, r.height);
  EXPECT_TRUE(Decode(tiff, 4096) == r);
  EXPECT_TRUE(Decode(tiff, 7) == r);
  EXPECT_TRUE(Decode(tiff, 1) == r);
}

// --- the public test files -----------------------------------------------------------------------

// Files tifftopnm gives a picture for that this reader does not show the same, and why.
struct NotCompared {
  std::string reason;
  bool refused;  // the reader refuses the file; else it shows what it can decode
};
const std::map<std::string, NotCompared>& NotComparedFiles() {
  static const std::map<std::string, NotCompared> m = {
      {"deflate-last-strip-extra-data.tiff", {"Deflate compression (8) is not read", true}},
      {"minisblack-1c-16b.tiff", {"16 bits per sample", true}},
      {"rgb-3c-16b.tiff", {"16 bits per sample", true}},
      {"tiff_with_subifd_chain.tif", {"tiles", true}},
      {"webp_lossless_rgba_alpha_fully_opaque.tif", {"WebP compression (50001) is not read", true}},
      // Damaged fax data: tifftopnm reports errors and gives white rows for what it cannot
      // decode; this reader delivers the rows it decodes (runs cut at the row's end).
      {"testfax3_bug_513.tiff", {"runs longer than the row", false}},
      // One-dimensional Group 3 strips without end-of-line codes: this reader decodes their
      // rows one after another; libtiff 4.5 warns and gives white rows (see the fax tests).
      {"testfax3_bug54_1dnoEOL.tif", {"one-dimensional Group 3 rows without end-of-line codes", false}},
  };
  return m;
}

TEST(imagelib_tiff_corpus, EveryFileTifftopnmReadsDecodesToItsPicture) {
  TW_REQUIRE_CORPUS("tiff");
  TW_REQUIRE_TOOL("tifftopnm");
  auto dir = tw_testing::ScratchDir("tiff_corpus");
  int compared = 0;
  for (auto& e : fs::directory_iterator(tw_testing::CorpusDir() / "tiff")) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (ext != ".tif" && ext != ".tiff") continue;
    SCOPED_TRACE(name);
    Bytes tiff = tw_testing::ReadFileBytes(e.path());
    Recording r = Decode(tiff, 4096);
    Pnm p = Tifftopnm(e.path(), dir);
    if (NotComparedFiles().count(name)) {
      const NotCompared& n = NotComparedFiles().at(name);
      EXPECT_EQ(r.valid, n.refused ? 0 : 1) << n.reason;
      EXPECT_EQ(r.header, !n.refused) << n.reason;
      continue;
    }
    if (!p.ok) {
      EXPECT_EQ(r.done, 0);  // what tifftopnm cannot read is not a picture here either
      continue;
    }
    ExpectSameAs(r, p, name);
    ++compared;
  }
  EXPECT_GE(compared, 10);
}

// Every public file, readable or not, in pieces and split: never a crash, the same result.
TEST(imagelib_tiff_corpus, EveryFileInEverySplit) {
  TW_REQUIRE_CORPUS("tiff");
  for (auto& e : fs::directory_iterator(tw_testing::CorpusDir() / "tiff")) {
    const std::string ext = e.path().extension().string();
    if (ext != ".tif" && ext != ".tiff") continue;
    SCOPED_TRACE(e.path().filename().string());
    Bytes tiff = tw_testing::ReadFileBytes(e.path());
    Recording whole = Decode(tiff);
    EXPECT_TRUE(Decode(tiff, 4096) == whole);
    EXPECT_TRUE(DecodeIrregular(tiff, 5) == whole);
    if (tiff.size() < 100000) {
      EXPECT_TRUE(Decode(tiff, 1) == whole);
    }
    tw_testing::ExpectSameEverySplit(tiff, 128);
  }
}

// --- header and directory forms -------------------------------------------------------------------

TEST(imagelib_tiff, SignatureTests) {
  const unsigned char ii[] = {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0};
  const unsigned char mm[] = {'M', 'M', 0x00, 0x2A};
  const unsigned char bad[] = {'I', 'I', 0x2B, 0x00};
  const unsigned char eps[] = {0xC5, 0xD0, 0xD3, 0xC6};
  EXPECT_EQ(MlwTiffImage::IsTiff(ii, 8), 1);
  EXPECT_EQ(MlwTiffImage::IsTiff(ii, 1), 1);
  EXPECT_EQ(MlwTiffImage::IsTiff(mm, 4), 1);
  EXPECT_EQ(MlwTiffImage::IsTiff(bad, 4), 0);
  EXPECT_EQ(MlwTiffImage::IsTiff(eps, 4), 0);
  EXPECT_EQ(MlwTiffImage::IsTiff(ii, 0), 0);
  EXPECT_EQ(MlwTiffImage::IsEps(eps, 4), 1);
  EXPECT_EQ(MlwTiffImage::IsEps(eps, 2), 1);
  EXPECT_EQ(MlwTiffImage::IsEps(ii, 4), 0);
}

struct FormCase {
  std::string name;
  TiffFile file;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::vector<FormCase> FormCases() {
  const int w = 13, h = 11;
  const Bytes px = GreyPattern(w, h);
  std::vector<FormCase> v;
  v.push_back({"LittleEndian", GreyFile(w, h, 4, px)});
  {
    TiffFile t = GreyFile(w, h, 4, px);
    t.bigEndian = true;
    v.push_back({"BigEndian", t});
  }
  {
    TiffFile t = GreyFile(w, h, 4, px);
    t.directoryFirst = true;
    v.push_back({"DirectoryBeforeStrips", t});
  }
  {
    TiffFile t = GreyFile(w, h, 4, px);
    t.bigEndian = true;
    t.directoryFirst = true;
    v.push_back({"BigEndianDirectoryFirst", t});
  }
  {
    TiffFile t = GreyFile(w, h, 4, px);
    FindField(t, 256)->type = 3;  // SHORT width and height
    FindField(t, 257)->type = 3;
    FindField(t, 278)->type = 3;
    v.push_back({"ShortSizes", t});
  }
  {
    TiffFile t = GreyFile(w, h, 4, px);
    t.bigEndian = true;
    FindField(t, 256)->type = 3;
    FindField(t, 257)->type = 1;  // BYTE
    v.push_back({"BigEndianShortAndByte", t});
  }
  {
    // Three BitsPerSample values of one sample each at an offset, one value read.
    TiffFile t = GreyFile(w, h, 4, px);
    FindField(t, 258)->values = {8, 8, 8};
    FindField(t, 277)->values = {1};
    v.push_back({"BitsPerSampleAtOffset", t});
  }
  {
    // StripOffsets and StripByteCounts as SHORT values: two of them fit the entry.
    TiffFile t = GreyFile(w, h, 6, px);
    t.autoStrips = false;
    t.fields.push_back({273, 3, {8, uint32_t(8 + 6 * w)}});
    t.fields.push_back({279, 3, {uint32_t(6 * w), uint32_t(5 * w)}});
    v.push_back({"ShortStripArraysInline", t});
  }
  {
    // One strip whose offset is a LONG in the entry itself, no byte counts.
    TiffFile t = GreyFile(w, h, h, px);
    t.autoStrips = false;
    t.fields.push_back({273, 4, {8}});
    t.trailing = Bytes(50, 0xEE);
    v.push_back({"NoStripByteCounts", t});
  }
  {
    TiffFile t = GreyFile(w, h, h, px);
    t.fields.erase(t.fields.begin() + 6);  // RowsPerStrip absent: one strip
    v.push_back({"RowsPerStripAbsent", t});
  }
  {
    TiffFile t = GreyFile(w, h, h, px);
    FindField(t, 278)->values = {0};  // 0: the whole height
    v.push_back({"RowsPerStripZero", t});
  }
  {
    TiffFile t = GreyFile(w, h, h, px);
    FindField(t, 278)->values = {0xFFFFFFFFu};
    v.push_back({"RowsPerStripAllOnes", t});
  }
  {
    TiffFile t = GreyFile(w, h, h, px);
    FindField(t, 278)->values = {1000};
    v.push_back({"RowsPerStripBeyondHeight", t});
  }
  {
    // Tags this reader does not use, with every field type, and unknown types.
    TiffFile t = GreyFile(w, h, 3, px);
    t.fields.push_back({270, 2, {}, 0, Bytes{'h', 'e', 'l', 'l', 'o', 0}});
    t.fields.push_back({282, 5, {72}});
    t.fields.push_back({283, 10, {72}});
    t.fields.push_back({296, 3, {2}});
    t.fields.push_back({305, 7, {}, 0, Bytes(9, 'x')});
    t.fields.push_back({40000, 13, {}, 3, Bytes(24, 1)});
    t.fields.push_back({40001, 12, {}, 1, Bytes(8, 2)});
    v.push_back({"OtherTagsSkipped", t});
  }
  {
    // An 8-bit palette picture with a full colour map; the high bytes are the colours.
    TiffFile t = GreyFile(w, h, 5, px);
    FindField(t, 262)->values = {3};
    std::vector<uint32_t> map(768);
    for (int i = 0; i < 256; ++i) {
      map[size_t(i)] = uint32_t(i * 257);
      map[size_t(256 + i)] = uint32_t((255 - i) << 8 | 0x7F);
      map[size_t(512 + i)] = uint32_t((i * 3 % 256) << 8);
    }
    t.fields.push_back({320, 3, map});
    v.push_back({"Palette", t});
  }
  return v;
}

class imagelib_tiff_forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(imagelib_tiff_forms, DecodeToTheSamePictureInEverySplit) {
  const FormCase& c = GetParam();
  Bytes tiff = BuildTiff(c.file);
  Recording r = Decode(tiff);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.width, 13);
  EXPECT_EQ(r.height, 11);
  EXPECT_EQ(r.depth, 8);
  const Bytes px = GreyPattern(13, 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) ASSERT_EQ(r.Index(x, y), px[size_t(y * 13 + x)]) << x << "," << y;
  if (c.name == "Palette") {
    ASSERT_EQ(r.paletteCount, 256);
    EXPECT_EQ(r.palette[200].red, 200);
    EXPECT_EQ(r.palette[200].green, 55);
    EXPECT_EQ(r.palette[200].blue, 600 % 256);
  } else {
    EXPECT_EQ(r.paletteCount, 0);
  }
  ExpectSameForEverySplit(tiff, r, 4096);
  // The same through tifftopnm, where it reads the file (it refuses RowsPerStrip 0).
  if (tw_testing::HaveTool("tifftopnm")) {
    auto dir = tw_testing::ScratchDir("tiff_forms_" + c.name);
    tw_testing::WriteFileBytes(dir / "f.tif", tiff);
    Pnm p = Tifftopnm(dir / "f.tif", dir);
    if (p.ok || c.name != "RowsPerStripZero") ExpectSameAs(r, p, c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_tiff, imagelib_tiff_forms, ::testing::ValuesIn(FormCases()),
                         [](const auto& info) { return info.param.name; });

// Nothing is delivered before the directory has come; then the header and every strip
// already stored follow within the same call.
TEST(imagelib_tiff, DirectoryAfterTheDataDecodesStoredStripsAtOnce) {
  Bytes tiff = BuildTiff(GreyFile(13, 11, 4, GreyPattern(13, 11)));
  const size_t dirOffset = tiff[4] | tiff[5] << 8;
  ReaderRecorder r;
  r.Feed(tiff.data(), dirOffset);
  EXPECT_FALSE(r.rec.header);
  EXPECT_EQ(r.IsValid(), 1);
  r.Feed(tiff.data() + dirOffset, tiff.size() - dirOffset);
  EXPECT_TRUE(r.rec.header);
  EXPECT_EQ(r.rec.calls, std::string(11, 'R'));
  EXPECT_EQ(r.IsDone(), 1);
}

// Strips in any order in the file, and strips that arrive before the directory that names them.
TEST(imagelib_tiff, StripsInAnyOrder) {
  const int w = 5, h = 6;
  Bytes px = GreyPattern(w, h);
  TiffFile t = GreyFile(w, h, 2, px);
  t.autoStrips = false;
  // Strips stored 2, 0, 1 after the header.
  Bytes data;
  std::vector<uint32_t> offsets(3), counts(3, 2 * w);
  for (int s : {2, 0, 1}) {
    offsets[size_t(s)] = uint32_t(8 + data.size());
    data.insert(data.end(), px.begin() + 2 * w * s, px.begin() + 2 * w * (s + 1));
  }
  t.strips = {data};
  t.fields.push_back({273, 4, offsets});
  t.fields.push_back({279, 4, counts});
  Bytes tiff = BuildTiff(t);
  Recording r = Decode(tiff);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.done, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(r.Index(x, y), px[size_t(y * w + x)]);
  ExpectSameForEverySplit(tiff, r, 4096);
}

// A strip of 100000 bytes reaches the decoder in steps while the file arrives; rows go to the
// owner long before the strip is complete.
TEST(imagelib_tiff, LongStripDeliversRowsWhileItArrives) {
  const int w = 1000, h = 100;
  Bytes px = GreyPattern(w, h);
  TiffFile t = GreyFile(w, h, h, px);
  t.directoryFirst = true;
  Bytes tiff = BuildTiff(t);
  ReaderRecorder r;
  const size_t half = tiff.size() / 2;
  r.Feed(tiff.data(), half);
  EXPECT_TRUE(r.rec.header);
  EXPECT_GT(r.rec.rows.size(), 40u);
  EXPECT_LT(r.rec.rows.size(), 60u);
  r.Feed(tiff.data() + half, tiff.size() - half);
  Recording rec = r.Finish();
  EXPECT_EQ(rec.done, 1);
  for (int y = 0; y < h; y += 9)
    for (int x = 0; x < w; x += 7) ASSERT_EQ(rec.Index(x, y), px[size_t(y * w + x)]);
}

// The predictor, extra samples, inversion and red-blue exchange of the row post-processing.
TEST(imagelib_tiff, RowPostProcessing) {
  struct Case {
    const char* name;
    int bits, spp, photometric, predictor, width;
    Bytes strip;     // one row
    Bytes expected;  // the delivered row bytes
  } cases[] = {
      {"RgbPredictor", 8, 3, 2, 2, 2, {10, 20, 30, 1, 2, 3}, {30, 20, 10, 33, 22, 11}},
      {"RgbaDropsAlpha", 8, 4, 2, 1, 2, {1, 2, 3, 9, 4, 5, 6, 9}, {3, 2, 1, 6, 5, 4}},
      {"RgbaPredictor", 8, 4, 2, 2, 2, {1, 2, 3, 9, 4, 5, 6, 1}, {3, 2, 1, 9, 7, 5}},
      {"GreyAlpha", 8, 2, 1, 1, 3, {10, 0, 20, 0, 30, 0}, {10, 20, 30}},
      {"GreyPredictor", 8, 1, 1, 2, 4, {10, 1, 2, 250}, {10, 11, 13, 7}},
      {"WhiteIsZeroGrey", 8, 1, 0, 1, 3, {0, 255, 16}, {255, 0, 239}},
      {"BitsTwoSamples", 1, 2, 1, 1, 3, {0x9C}, {0xA0}},  // 1 0 0 1 1 1 -> 1 0 1
      {"NibblesTwoSamples", 4, 2, 1, 1, 3, {0x71, 0x82, 0x93}, {0x78, 0x90}},
      {"WhiteIsZeroBits", 1, 1, 0, 1, 8, {0x0F}, {0xF0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffFile t;
    t.fields = {{256, 4, {uint32_t(c.width)}},
                {257, 4, {1}},
                {258, 3, std::vector<uint32_t>(size_t(c.spp), uint32_t(c.bits))},
                {259, 3, {1}},
                {262, 3, {uint32_t(c.photometric)}},
                {277, 3, {uint32_t(c.spp)}},
                {317, 3, {uint32_t(c.predictor)}}};
    t.strips = {c.strip};
    Recording r = Decode(BuildTiff(t));
    ASSERT_TRUE(r.header);
    ASSERT_EQ(r.rows.size(), 1u);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(r.rows[0][i], c.expected[i]) << i;
  }
}

// Through the picture object, as a host reads a file.
TEST(imagelib_tiff, PictureObjectReadsTiff) {
  Bytes tiff = BuildTiff(GreyFile(13, 11, 4, GreyPattern(13, 11)));
  MarlowImage p;
  for (size_t at = 0; at < tiff.size(); at += 10)
    p.ReadImage(tiff.data() + at, static_cast<unsigned>(std::min<size_t>(10, tiff.size() - at)));
  EXPECT_EQ(p.IsValid(), 1);
  EXPECT_EQ(p.IsDone(), 1);
  EXPECT_EQ(p.GetType(), MlwImageTiff);
  EXPECT_EQ(p.GetWidth(), 13);
  EXPECT_EQ(p.GetHeight(), 11);
}

}  // namespace
