// JPEG reader: files made with cjpeg in every coding option and the public test files,
// decoded whole and in every split, compared byte for byte with djpeg; progressive passes;
// four-component files; the picture as mlwrender writes it against djpeg's BMP.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "test_jpeg_support.h"

namespace {

using namespace jpegtest;

Recording RunReader(const Bytes& data, size_t piece) {
  ReaderRecorder r;
  if (piece == 0) piece = data.size();
  for (size_t at = 0; at < data.size(); at += piece)
    r.Feed(data.data() + at, std::min(piece, data.size() - at));
  return r.Finish();
}

TEST(imagelib_jpeg, IsJpegComparesOnlyTheBytesPresent) {
  struct Case {
    Bytes bytes;
    int expected;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, 1}, {{0xFF, 0xD8}, 1}, {{0xFF}, 1}, {{0xFF, 0xD9}, 0}, {{0xD8, 0xFF}, 0},
      {{0x00, 0xFF, 0xD8}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MlwJpegImage::IsJpeg(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected)
        << c.bytes.size() << " bytes from " << int(c.bytes[0]);
  EXPECT_EQ(MlwJpegImage::IsJpeg(nullptr, 0), 0);
  const unsigned char one = 0xFF;
  EXPECT_EQ(MlwRasterImage::DetectType(&one, 1), MlwImageJpeg);
}

// --- cjpeg's files against djpeg ---------------------------------------------------------------

struct CjpegCase {
  std::string name;
  std::string options;
  int width, height;
};
void PrintTo(const CjpegCase& c, std::ostream* os) { *os << c.name; }

const CjpegCase kCjpegCases[] = {
    {"Baseline", "", 61, 43},
    {"Progressive", "-progressive", 61, 43},
    {"Optimized", "-optimize", 61, 43},
    {"RestartEveryRow", "-restart 1", 61, 43},
    {"RestartEveryThreeBlocks", "-restart 3B", 61, 43},
    {"Grey", "-grayscale", 61, 43},
    {"GreyProgressive", "-grayscale -progressive", 61, 43},
    {"Arithmetic", "-arithmetic", 61, 43},
    {"ArithmeticProgressive", "-arithmetic -progressive", 61, 43},
    {"Sample1x1", "-sample 1x1", 61, 43},
    {"Sample2x2", "-sample 2x2", 61, 43},
    {"Sample2x1", "-sample 2x1", 61, 43},
    {"RgbCoded", "-rgb", 61, 43},
    {"Quality100", "-quality 100", 61, 43},
    {"SequentialScanPerComponent", "-scans SCANS", 61, 43},
    {"SequentialScanPerComponentArithmetic", "-arithmetic -scans SCANS", 61, 43},
    {"ProgressiveWithoutRefinement", "-scans COARSE", 61, 43},
    {"OnePixel", "", 1, 1},
    {"OnePixelProgressive", "-progressive", 1, 1},
    {"OnePixelGrey", "-grayscale", 1, 1},
    {"Size17x5", "", 17, 5},
    {"Size17x5Progressive2x1", "-progressive -sample 2x1", 17, 5},
    {"Wide4001x3", "", 4001, 3},
    {"Wide4001x3Progressive", "-progressive", 4001, 3},
};

class imagelib_jpeg_cjpeg : public ::testing::TestWithParam<CjpegCase> {
 protected:
  void SetUp() override { TW_REQUIRE_TOOL("cjpeg"); }
};

// Whole, a byte at a time, and other chunk sizes: the final picture is djpeg's, grey files
// give depth 8 without a palette, colour files blue-green-red rows. A single-scan file gives
// the very same calls to the owner whatever the chunks; a multi-scan file may make more
// passes, each over every row, ending on djpeg's picture.
TEST_P(imagelib_jpeg_cjpeg, EveryFeedGivesDjpegsPicture) {
  const CjpegCase& c = GetParam();
  const fs::path dir = tw_testing::ScratchDir("jpeg_cjpeg_" + c.name);
  const Bytes jpeg = MakeWithCjpeg(dir, c.name, c.width, c.height, c.options);
  ASSERT_FALSE(jpeg.empty());
  const Pnm ref = Djpeg(dir, c.name, jpeg);
  ASSERT_TRUE(ref.ok);

  const Recording w = RunReader(jpeg, 0);
  ASSERT_TRUE(w.header);
  EXPECT_EQ(w.valid, 1);
  EXPECT_EQ(w.done, 1);
  EXPECT_EQ(w.width, c.width);
  EXPECT_EQ(w.height, c.height);
  EXPECT_EQ(w.depth, IsGreyPnm(ref) ? 8 : 24);
  EXPECT_EQ(w.paletteCount, 0);
  EXPECT_EQ(w.topDown, 1);
  EXPECT_EQ(w.hasMask, 0);
  EXPECT_EQ(w.calls, std::string(size_t(c.height), 'R')) << "one pass when fed whole";
  EXPECT_EQ(CompareWithDjpeg(w, ref), "");

  const bool multiScan = c.options.find("progressive") != std::string::npos ||
                         c.options.find("SCANS") != std::string::npos ||
                         c.options.find("COARSE") != std::string::npos;
  for (size_t piece : {1u, 7u, 100u, 4096u}) {
    const Recording r = RunReader(jpeg, piece);
    EXPECT_EQ(r.done, 1) << "pieces of " << piece;
    EXPECT_EQ(CompareWithDjpeg(r, ref), "") << "pieces of " << piece;
    if (multiScan) {
      EXPECT_EQ(r.calls.size() % size_t(c.height), 0u) << "whole passes, pieces of " << piece;
      EXPECT_EQ(r.calls.find('S'), std::string::npos);
    } else {
      EXPECT_TRUE(r == w) << "pieces of " << piece;
    }
  }
  for (uint32_t seed : {1u, 2u}) {
    const Recording r = DecodeIrregular(jpeg, seed);
    EXPECT_EQ(r.done, 1) << "irregular " << seed;
    EXPECT_EQ(CompareWithDjpeg(r, ref), "") << "irregular " << seed;
  }
}

// Every split into two chunks, at every byte.
TEST_P(imagelib_jpeg_cjpeg, EverySplitGivesDjpegsPicture) {
  const CjpegCase& c = GetParam();
  const fs::path dir = tw_testing::ScratchDir("jpeg_split_" + c.name);
  const Bytes jpeg = MakeWithCjpeg(dir, c.name, c.width, c.height, c.options);
  const Pnm ref = Djpeg(dir, c.name, jpeg);
  ASSERT_TRUE(ref.ok);
  if (c.options.find("progressive") == std::string::npos && c.options.find("SCANS") == std::string::npos &&
      c.options.find("COARSE") == std::string::npos) {
    tw_testing::ExpectSameEverySplit(jpeg);
    return;
  }
  // A longer file: every byte of its first and last 512, and 1024 points spread between.
  std::vector<size_t> points;
  for (size_t at = 1; at < jpeg.size(); ++at)
    if (jpeg.size() <= 2048 || at <= 512 || at >= jpeg.size() - 512) points.push_back(at);
  if (jpeg.size() > 2048)
    for (size_t i = 0; i < 1024; ++i) points.push_back(513 + i * (jpeg.size() - 1025) / 1024);
  for (size_t at : points) {
    ReaderRecorder r;
    r.Feed(jpeg.data(), at);
    r.Feed(jpeg.data() + at, jpeg.size() - at);
    const Recording rec = r.Finish();
    const std::string diff = CompareWithDjpeg(rec, ref);
    if (rec.done != 1 || !diff.empty()) {
      ADD_FAILURE() << "split at " << at << " of " << jpeg.size() << ": done " << rec.done << " " << diff;
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(imagelib_jpeg, imagelib_jpeg_cjpeg, ::testing::ValuesIn(kCjpegCases),
                         [](const auto& info) { return info.param.name; });

// --- progressive passes ------------------------------------------------------------------------

TEST(imagelib_jpeg, ProgressiveInSmallChunksSharpensOverSeveralWholePasses) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_passes");
  const Bytes jpeg = MakeWithCjpeg(dir, "p", 160, 120, "-progressive");
  const Pnm ref = Djpeg(dir, "p", jpeg);
  const Recording r = RunReader(jpeg, 200);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.done, 1);
  ASSERT_GE(r.calls.size(), 3u * 120u) << "several passes";
  EXPECT_EQ(r.calls.size() % 120u, 0u);
  EXPECT_LE(r.calls.size(), size_t(MlwJpegImage::kMaxPasses) * 120u);
  // Each pass runs from the top row to the bottom one.
  for (size_t i = 0; i < r.positions.size(); ++i) EXPECT_EQ(r.positions[i], int(i % 120)) << i;
  // An early pass is coarser than the last one, which is djpeg's picture.
  std::vector<Bytes> first(r.rows.begin(), r.rows.begin() + 120);
  EXPECT_NE(CompareRows(first, 160, 120, 24, ref), "");
  EXPECT_EQ(CompareWithDjpeg(r, ref), "");
}

// --- four-, three- and two-component files written by libjpeg -------------------------------

TEST(imagelib_jpeg, AdobeCmykAndYcckBecomeBlueGreenRedAsDjpegShowsThem) {
  TW_REQUIRE_TOOL("djpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_cmyk");
  struct Case {
    const char* name;
    J_COLOR_SPACE stored;
    bool progressive;
  } cases[] = {{"cmyk", JCS_CMYK, false}, {"ycck", JCS_YCCK, false}, {"ycck-progressive", JCS_YCCK, true}};
  for (const Case& c : cases) {
    const Bytes jpeg = CompressRaw(37, 21, 4, JCS_CMYK, c.stored, true, 90, c.progressive);
    const Pnm ref = Djpeg(dir, c.name, jpeg);
    ASSERT_TRUE(ref.ok) << c.name;
    for (size_t piece : {0u, 1u, 13u}) {
      const Recording r = Decode(jpeg, piece);
      EXPECT_EQ(r.depth, 24) << c.name;
      EXPECT_EQ(r.done, 1) << c.name;
      EXPECT_EQ(CompareWithDjpeg(r, ref), "") << c.name << " pieces of " << piece;
    }
  }
}

// Without an Adobe marker the four components are ink amounts as they stand (0 no ink):
// quadrants of pure cyan, magenta, yellow and black ink, and no ink at all.
TEST(imagelib_jpeg, PlainCmykIsReadAsInk) {
  // Columns of 8: cyan, magenta, yellow, black ink; the bottom half carries no ink.
  const Bytes jpeg = CompressSamples(
      32, 16, 4, JCS_CMYK, JCS_CMYK, false, 100, false,
      [](int x, int y, int k) { return static_cast<unsigned char>(y < 8 && x / 8 == k ? 255 : 0); });

  const Recording r = Decode(jpeg);
  ASSERT_TRUE(r.header);
  EXPECT_EQ(r.done, 1);
  struct Expect {
    int x, y;
    int red, green, blue;
  } expects[] = {{3, 3, 0, 255, 255}, {11, 3, 255, 0, 255},   {19, 3, 255, 255, 0},
                 {27, 3, 0, 0, 0},    {3, 12, 255, 255, 255}, {27, 12, 255, 255, 255}};
  for (const Expect& e : expects) {
    const unsigned char* p = &r.image[size_t(e.y)][size_t(e.x) * 3];
    EXPECT_NEAR(p[2], e.red, 3) << e.x << "," << e.y;
    EXPECT_NEAR(p[1], e.green, 3) << e.x << "," << e.y;
    EXPECT_NEAR(p[0], e.blue, 3) << e.x << "," << e.y;
  }
}

TEST(imagelib_jpeg, TwoComponentFilesAreRefusedBeforeTheHeader) {
  const Bytes jpeg = CompressRaw(16, 8, 2, JCS_UNKNOWN, JCS_UNKNOWN, false);
  ASSERT_GT(jpeg.size(), 100u);
  for (size_t piece : {0u, 1u}) {
    const Recording r = Decode(jpeg, piece);
    EXPECT_FALSE(r.header);
    EXPECT_EQ(r.valid, 0);
    EXPECT_TRUE(r.calls.empty());
  }
}

// --- the public test files ---------------------------------------------------------------------

TEST(imagelib_jpeg, CorpusFilesMatchDjpegOrAreRefusedLikeIt) {
  TW_REQUIRE_CORPUS("jpeg");
  TW_REQUIRE_TOOL("djpeg");
  const fs::path dir = tw_testing::ScratchDir("jpeg_corpus");
  int compared = 0;
  for (const auto& e : fs::directory_iterator(tw_testing::CorpusDir() / "jpeg")) {
    if (e.path().extension() != ".jpg") continue;
    const Bytes jpeg = ReadFileBytes(e.path());
    const std::string name = e.path().stem().string();
    const Pnm ref = Djpeg(dir, name, jpeg);
    for (size_t piece : {0u, 1u, 7u, 4096u}) {
      const Recording r = Decode(jpeg, piece);
      if (!ref.ok) {
        // What libjpeg refuses (the 12-bit file) is not a picture, and nothing is announced.
        EXPECT_EQ(r.valid, 0) << name;
        EXPECT_FALSE(r.header) << name;
        continue;
      }
      EXPECT_EQ(r.valid, 1) << name;
      EXPECT_EQ(r.done, 1) << name << " pieces of " << piece;
      EXPECT_EQ(CompareWithDjpeg(r, ref), "") << name << " pieces of " << piece;
    }
    if (ref.ok) ++compared;
  }
  EXPECT_GE(compared, 1);
}

// --- through the shared library, as a host sees it --------------------------------------------

TEST(imagelib_jpeg, MlwrenderWritesDjpegsBmpPicture) {
  TW_REQUIRE_TOOL("cjpeg");
  TW_REQUIRE_TOOL("convert");
  const fs::path dir = tw_testing::ScratchDir("jpeg_mlwrender");
  struct Case {
    const char* name;
    const char* options;
    const char* chunk;
  } cases[] = {{"photo", "", "4096"}, {"progressive", "-progressive", "300"}, {"grey", "-grayscale", "4096"}};
  for (const Case& c : cases) {
    MakeWithCjpeg(dir, c.name, 83, 47, c.options);
    const fs::path jpg = dir / (std::string(c.name) + ".jpg");
    const fs::path ours = dir / (std::string(c.name) + ".ours.bmp"),
                   theirs = dir / (std::string(c.name) + ".djpeg.bmp");
    ASSERT_TRUE(RunCommand(ShellQuote(MLWRENDER_FILE) + " " + ShellQuote(jpg.string()) + " " +
                           ShellQuote(ours.string()) + " --bpp 24 --chunk " + c.chunk + " > /dev/null"))
        << c.name;
    ASSERT_TRUE(RunCommand("djpeg -bmp " + ShellQuote(jpg.string()) + " > " + ShellQuote(theirs.string())))
        << c.name;
    // Pixels as ImageMagick reads the two BMP files (headers may differ in unused fields).
    for (const fs::path& p : {ours, theirs})
      ASSERT_TRUE(RunCommand("convert " + ShellQuote(p.string()) +
                             " -depth 8 rgb:" + ShellQuote(p.string() + ".rgb")));
    const Bytes a = ReadFileBytes(ours.string() + ".rgb"), b = ReadFileBytes(theirs.string() + ".rgb");
    EXPECT_EQ(a.size(), size_t(83 * 47 * 3)) << c.name;
    EXPECT_TRUE(a == b) << c.name;
  }
}

}  // namespace
