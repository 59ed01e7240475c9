// Tests of the PCX reader: hand-made files for the header, the run-length data and the four
// layouts, hostile headers, and files of ppmtopcx, ImageMagick and the public corpus against
// pcxtoppm, fed whole and in every split.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "readers/MlwPcxImage.h"
#include "tw_testing/corpus.h"
#include "tw_testing/pnm.h"
#include "tw_testing/reader_recorder.h"
#include "tw_testing/tools.h"

namespace {

using tw_testing::Bytes;
using tw_testing::Decode;
using tw_testing::Recording;

struct PcxSpec {
  int bits = 8, planes = 3;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  int bytesPerLine = 0;  // 0: the plane's need rounded up to even
  int encoding = 1;
  Bytes headerPalette;  // 48 bytes, or empty for zeros
};

Bytes Header(const PcxSpec& s) {
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = 5;
  h[2] = static_cast<unsigned char>(s.encoding);
  h[3] = static_cast<unsigned char>(s.bits);
  auto put16 = [&](int at, int v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  put16(4, s.xmin);
  put16(6, s.ymin);
  put16(8, s.xmax);
  put16(10, s.ymax);
  for (size_t i = 0; i < s.headerPalette.size() && i < 48; ++i) h[16 + i] = s.headerPalette[i];
  h[65] = static_cast<unsigned char>(s.planes);
  int bpl = s.bytesPerLine;
  if (bpl == 0) {
    int need = ((s.xmax - s.xmin + 1) * s.bits + 7) / 8;
    bpl = need + (need & 1);
  }
  put16(66, bpl);
  return h;
}

// Run-length encodes the bytes as PCX writers do (runs of 2 or more, and bytes of 192 and
// above, as run + value).
Bytes Encode(const Bytes& raw) {
  Bytes out;
  for (size_t i = 0; i < raw.size();) {
    size_t n = 1;
    while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
    if (n > 1 || raw[i] >= 192) {
      out.push_back(static_cast<unsigned char>(192 | n));
      out.push_back(raw[i]);
    } else {
      out.push_back(raw[i]);
    }
    i += n;
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Palette256(int shift = 0) {
  Bytes p{12};
  for (int i = 0; i < 256; ++i) {
    p.push_back(static_cast<unsigned char>(i));
    p.push_back(static_cast<unsigned char>(255 - i));
    p.push_back(static_cast<unsigned char>(i + shift));
  }
  return p;
}

// Red, green, blue of a recorded pixel.
void RecordedRgb(const Recording& r, int x, int y, unsigned char out[3]) {
  const Bytes& row = r.image[static_cast<size_t>(y)];
  if (r.depth == 24) {
    out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x];
    return;
  }
  const int bit = x * r.depth;
  const int index = (row[bit / 8] >> (8 - r.depth - bit % 8)) & ((1 << r.depth) - 1);
  const MlwColor& c = r.palette.at(static_cast<size_t>(index));
  out[0] = c.red, out[1] = c.green, out[2] = c.blue;
}

// The decoded picture equals pcxtoppm's, pixel for pixel.
void ExpectMatchesPcxtoppm(const Recording& r, const std::filesystem::path& pcx, const std::string& what) {
  // A folder per test: the tests run in parallel processes.
  static const auto dir = tw_testing::ScratchDir(
      std::string("pcx_ref_") + testing::UnitTest::GetInstance()->current_test_info()->name());
  const auto ppm = dir / (pcx.filename().string() + ".ppm");
  ASSERT_TRUE(tw_testing::RunCommand("pcxtoppm " + tw_testing::ShellQuote(pcx.string()) + " > " +
                                     tw_testing::ShellQuote(ppm.string()) + " 2>/dev/null"))
      << what;
  const tw_testing::Pnm ref = tw_testing::ParsePnm(tw_testing::ReadFileBytes(ppm));
  ASSERT_TRUE(ref.ok) << what;
  ASSERT_TRUE(r.header) << what;
  ASSERT_EQ(r.done, 1) << what;
  ASSERT_EQ(r.width, ref.width) << what;
  ASSERT_EQ(r.height, ref.height) << what;
  int bad = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      unsigned char px[3];
      RecordedRgb(r, x, y, px);
      const tw_testing::PnmPixel& e = ref.pixels[size_t(y) * size_t(r.width) + size_t(x)];
      if (px[0] != e.red || px[1] != e.green || px[2] != e.blue) {
        if (bad == 0) ADD_FAILURE() << what << ": first difference at " << x << "," << y;
        ++bad;
      }
    }
  EXPECT_EQ(bad, 0) << what << ": pixels differing from pcxtoppm";
}

TEST(imagelib_pcx, SignatureIsTheFirstByteAlone) {
  const unsigned char ten[] = {10, 0xFF, 0x00};
  const unsigned char other[] = {11};
  EXPECT_EQ(MlwPcxImage::IsPcx(ten, 1), 1);
  EXPECT_EQ(MlwPcxImage::IsPcx(ten, 3), 1);
  EXPECT_EQ(MlwPcxImage::IsPcx(other, 1), 0);
  EXPECT_EQ(MlwPcxImage::IsPcx(ten, 0), 0);
}

TEST(imagelib_pcx, HeaderWaitsForAll128Bytes) {
  PcxSpec s;
  s.xmax = 1, s.ymax = 0;
  const Bytes file = Concat({Header(s), Encode({1, 2, 3, 4, 5, 6})});
  tw_testing::ReaderRecorder r;
  r.Feed(file.data(), 100);
  EXPECT_FALSE(r.rec.header);
  EXPECT_EQ(r.IsValid(), 1);
  r.Feed(file.data() + 100, file.size() - 100);
  const Recording rec = r.Finish();
  ASSERT_TRUE(rec.header);
  EXPECT_EQ(rec.width, 2);
  EXPECT_EQ(rec.done, 1);
}

// Hand-made pictures: each gives its depth, palette and rows exactly.
struct LayoutCase {
  const char* name;
  PcxSpec spec;
  Bytes data;  // the encoded image data (and palette)
  int depth;
  std::vector<Bytes> rows;  // expected leading bytes of each stored row
  int paletteCount;
};

class PcxLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(PcxLayouts, RowsAndPalette) {
  const LayoutCase& c = GetParam();
  const Bytes file = Concat({Header(c.spec), c.data});
  const Recording r = Decode(file);
  ASSERT_TRUE(r.header) << c.name;
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.depth, c.depth);
  EXPECT_EQ(r.paletteCount, c.paletteCount);
  ASSERT_EQ(r.image.size(), c.rows.size());
  for (size_t y = 0; y < c.rows.size(); ++y)
    EXPECT_EQ(Bytes(r.image[y].begin(), r.image[y].begin() + long(c.rows[y].size())), c.rows[y])
        << c.name << " row " << y;
  tw_testing::ExpectSameEverySplit(file);
}

PcxSpec Spec(int bits, int planes, int w, int h, int bpl = 0) {
  PcxSpec s;
  s.bits = bits, s.planes = planes, s.xmax = w - 1, s.ymax = h - 1, s.bytesPerLine = bpl;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    imagelib_pcx, PcxLayouts,
    testing::Values(
        // Pure red first pixel: blue, green, red.
        LayoutCase{"rgb", Spec(8, 3, 2, 1, 2), Encode({255, 7, 0, 8, 0, 9}), 24, {{0, 0, 255, 9, 8, 7}}, 0},
        // Pixel 0 in planes 0 and 2: index 5 in the high nibble.
        LayoutCase{"planes4", Spec(1, 4, 2, 1, 2), {0x80, 0, 0, 0, 0x80, 0, 0, 0}, 4, {{0x50}}, 16},
        LayoutCase{
            "bits1", Spec(1, 1, 9, 2, 2), {0xAA, 0x80, 0x55, 0x00}, 1, {{0xAA, 0x80}, {0x55, 0x00}}, 2},
        // Runs: C3 7F appends three 7F; C0 appends nothing; BF is a data byte.
        LayoutCase{"runs",
                   Spec(8, 1, 4, 1, 4),
                   Concat({{0xC3, 0x7F, 0xC0, 0x11, 0xBF}, Palette256()}),
                   8,
                   {{0x7F, 0x7F, 0x7F, 0xBF}},
                   256},
        // A run starting near the end of plane 0 goes on into plane 1, and one crossing the
        // end of a scan line into the next line.
        LayoutCase{"runAcrossPlanes",
                   Spec(8, 3, 2, 2, 2),
                   {0xC3, 5, 6, 7, 8, 0xC4, 9, 1, 2},
                   24,
                   {{7, 5, 5, 8, 6, 5}, {1, 9, 9, 2, 9, 9}},
                   0},
        // Bytes per line beyond the width's need: the extra bytes are ignored.
        LayoutCase{"padded24",
                   Spec(8, 3, 1, 1, 3),
                   {1, 0x55, 0x55, 2, 0x55, 0x55, 3, 0x55, 0x55},
                   24,
                   {{3, 2, 1}},
                   0},
        // A run past the last scan line is dropped; the palette follows.
        LayoutCase{"runPastEnd8", Spec(8, 1, 2, 1, 2), Concat({{0xC5, 4}, Palette256()}), 8, {{4, 4}}, 256}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(imagelib_pcx, EightBitPictureWaitsForItsPalette) {
  PcxSpec s = Spec(8, 1, 3, 2, 4);
  const Bytes data = Encode({1, 2, 3, 0, 4, 5, 6, 0});
  const Bytes file = Concat({Header(s), data, Palette256(1)});
  tw_testing::ReaderRecorder r;
  r.Feed(file.data(), 128 + data.size() + 200);  // image data and part of the palette
  EXPECT_FALSE(r.rec.header);
  EXPECT_TRUE(r.rec.calls.empty());
  r.Feed(file.data() + 128 + data.size() + 200, file.size() - 128 - data.size() - 200);
  const Recording rec = r.Finish();
  ASSERT_TRUE(rec.header);
  EXPECT_EQ(rec.calls, "RR");
  EXPECT_EQ(rec.done, 1);
  EXPECT_EQ(rec.paletteCount, 256);
  EXPECT_EQ(rec.palette[255].red, 255);
  EXPECT_EQ(rec.palette[255].blue, 0);  // 255 + 1 wraps
  EXPECT_EQ(rec.image[1][2], 6);
  tw_testing::ExpectSameEverySplit(file);
}

// Files the reader must refuse: not valid, no header, no row, never done.
struct RefusedCase {
  const char* name;
  PcxSpec spec;
  Bytes data;
};

class PcxRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PcxRefused, NotValid) {
  const RefusedCase& c = GetParam();
  const Bytes file = Concat({Header(c.spec), c.data});
  for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
    const Recording r = Decode(file, piece);
    EXPECT_EQ(r.valid, 0) << c.name << " piece " << piece;
    EXPECT_EQ(r.done, 0) << c.name;
    EXPECT_FALSE(r.header) << c.name;
    EXPECT_TRUE(r.calls.empty()) << c.name;
  }
}

PcxSpec Sized(int xmin, int ymin, int xmax, int ymax, int bits = 8, int planes = 3, int bpl = 0) {
  PcxSpec s = Spec(bits, planes, 1, 1, bpl);
  s.xmin = xmin, s.ymin = ymin, s.xmax = xmax, s.ymax = ymax;
  return s;
}

PcxSpec Encoding(int e) {
  PcxSpec s = Spec(8, 3, 1, 1);
  s.encoding = e;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    imagelib_pcx, PcxRefused,
    testing::Values(
        // Layouts outside the four.
        RefusedCase{"bits2", Spec(2, 1, 4, 1), Bytes(8, 0)},
        RefusedCase{"bits4planes1", Spec(4, 1, 4, 1), Bytes(8, 0)},
        RefusedCase{"bits8planes4", Spec(8, 4, 4, 1), Bytes(16, 0)},
        RefusedCase{"bits1planes3", Spec(1, 3, 4, 1), Bytes(8, 0)},
        RefusedCase{"bits8planes2", Spec(8, 2, 4, 1), Bytes(16, 0)},
        // Sizes: negative, and beyond what a pixel store holds.
        RefusedCase{"xmaxBelowXmin", Sized(5, 0, 4, 0), Bytes(8, 0)},
        RefusedCase{"ymaxBelowYmin", Sized(0, 9, 0, 3), Bytes(8, 0)},
        RefusedCase{"huge8bit", Sized(0, 0, 65535, 65535, 8, 1, 65535), Bytes(64, 0)},
        RefusedCase{"huge24bit", Sized(0, 0, 65535, 65535, 8, 3, 65535), Bytes(64, 0)},
        // A plane shorter than its pixels need.
        RefusedCase{"shortPlane24", Spec(8, 3, 8, 1, 7), Bytes(24, 0)},
        RefusedCase{"shortPlane1", Spec(1, 1, 17, 1, 2), Bytes(8, 0)},
        RefusedCase{"shortPlane4", Spec(1, 4, 17, 1, 2), Bytes(8, 0)},
        // Not run-length PCX: a file that starts with 10 and is anything else.
        RefusedCase{"encoding0", Encoding(0), Bytes(300, 1)},
        RefusedCase{"encoding32", Encoding(32), Bytes(300, 1)},
        // An 8-bit picture whose data is not followed by the palette marker.
        RefusedCase{"noPaletteMarker", Spec(8, 1, 2, 1, 2), Concat({{1, 2, 13}, Bytes(768, 0)})}),
    [](const testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST(imagelib_pcx, TextStartingWithALineBreakIsNotAPicture) {
  Bytes text(4000, 'a');
  text[0] = '\n';
  const Recording r = Decode(text, 512);
  EXPECT_EQ(r.valid, 0);
  EXPECT_EQ(r.done, 0);
}

TEST(imagelib_pcx, TruncatedFilesWaitWithTheRowsThatCame) {
  PcxSpec s = Spec(8, 3, 2, 3, 2);
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const Bytes file = Concat({Header(s), data});
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const Recording r = Decode(Bytes(file.begin(), file.begin() + long(cut)));
    EXPECT_EQ(r.valid, 1) << cut;
    EXPECT_EQ(r.done, 0) << cut;
    const size_t rows = cut < 128 ? 0 : (cut - 128) / 6;
    EXPECT_EQ(r.calls.size(), rows) << cut;
  }
  // An 8-bit picture cut anywhere in its palette delivers nothing and stays waiting.
  const Bytes eight = Concat({Header(Spec(8, 1, 2, 1, 2)), {1, 2}, Palette256()});
  for (size_t cut = 128; cut < eight.size(); ++cut) {
    const Recording r = Decode(Bytes(eight.begin(), eight.begin() + long(cut)));
    EXPECT_EQ(r.valid, 1) << cut;
    EXPECT_EQ(r.done, 0) << cut;
    EXPECT_FALSE(r.header) << cut;
  }
}

// Bit flips in every byte of the header and of the palette, and every truncation: the reader
// never writes outside its buffers (the sanitizer build checks), never delivers a row past
// the height, and a picture it announces has a size the store accepts.
TEST(imagelib_pcx, FlippedAndTruncatedFilesStayInBounds) {
  const Bytes eight = Concat({Header(Spec(8, 1, 5, 3, 6)), Encode(Bytes(18, 7)), Palette256()});
  const Bytes rgb = Concat({Header(Spec(8, 3, 3, 2, 4)), Encode(Bytes(24, 0xC1))});
  const Bytes planes = Concat({Header(Spec(1, 4, 9, 2, 2)), Encode(Bytes(16, 0x5A))});
  for (const Bytes* base : {&eight, &rgb, &planes}) {
    for (size_t at = 0; at < base->size(); ++at)
      for (unsigned char mask : {0x01, 0x80, 0xFF}) {
        Bytes f = *base;
        f[at] ^= mask;
        const Recording r = Decode(f, 5);
        if (r.header) {
          EXPECT_LE(r.calls.size(), size_t(r.height)) << "byte " << at;
          EXPECT_GE(r.width, 1);
          EXPECT_GE(r.height, 1);
        }
      }
    for (size_t cut = 0; cut < base->size(); ++cut) {
      const Recording r = Decode(Bytes(base->begin(), base->begin() + long(cut)));
      EXPECT_EQ(r.done, 0) << cut;
    }
  }
}

// ppmtopcx in every layout it writes, from pictures of odd sizes, against pcxtoppm.
TEST(imagelib_pcx_tools, PpmtopcxFilesMatchPcxtoppm) {
  TW_REQUIRE_TOOL("ppmtopcx");
  TW_REQUIRE_TOOL("pcxtoppm");
  TW_REQUIRE_TOOL("pnmquant");
  const auto dir = tw_testing::ScratchDir("pcx_ppmtopcx");
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {7, 3}, {9, 1}, {17, 5}, {33, 2}, {64, 9}};
  struct Flavour {
    const char* name;
    const char* picture;  // a shell pipeline writing a netpbm picture of W x H
    const char* options;
  };
  const Flavour flavours[] = {
      {"default", "ppmrainbow -width W -height H red green blue yellow", ""},
      {"24bit", "ppmpat -gingham3 W H", "-24bit"},
      {"8bit", "ppmrainbow -width W -height H red green blue yellow | pnmquant 200 2>/dev/null", "-8bit"},
      {"planes4", "ppmrainbow -width W -height H red green blue yellow | pnmquant 16 2>/dev/null",
       "-planes 4"},
      {"planes1", "pbmmake -g W H", "-planes 1"},
      {"bw", "pbmmake -g W H", ""},
      {"colors16", "ppmrainbow -width W -height H red green blue | pnmquant 16 2>/dev/null", ""},
  };
  int compared = 0;
  for (const Size& sz : sizes)
    for (const Flavour& f : flavours) {
      std::string cmd = f.picture;
      for (auto [from, to] : {std::pair<std::string, int>{"W", sz.w}, {"H", sz.h}})
        for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, 1, std::to_string(to));
      const auto pcx =
          dir / (std::string(f.name) + "_" + std::to_string(sz.w) + "x" + std::to_string(sz.h) + ".pcx");
      if (!tw_testing::RunCommand("(" + cmd + ") 2>/dev/null | ppmtopcx " + f.options + " > " + pcx.string() +
                                  " 2>/dev/null"))
        continue;  // ppmtopcx refuses some sizes in some layouts
      const Bytes file = tw_testing::ReadFileBytes(pcx);
      const std::string what = pcx.filename().string();
      ASSERT_GE(file.size(), 128u) << what;
      const Recording whole = Decode(file);
      // With few colours ppmtopcx writes 1 bit in 2 or 3 planes, which is not read.
      const int bits = file[3], planes = file[65];
      if (bits == 1 && (planes == 2 || planes == 3)) {
        EXPECT_EQ(whole.valid, 0) << what;
        continue;
      }
      ExpectMatchesPcxtoppm(whole, pcx, what);
      tw_testing::ExpectSameEverySplit(file);
      EXPECT_TRUE(Decode(file, 1) == whole) << what << " byte by byte";
      ++compared;
    }
  EXPECT_GT(compared, 30);
}

// Layouts ppmtopcx can write that this reader does not read.
TEST(imagelib_pcx_tools, OtherLayoutsAreNotValid) {
  TW_REQUIRE_TOOL("ppmtopcx");
  const auto dir = tw_testing::ScratchDir("pcx_other");
  struct Case {
    const char* options;
    const char* why;
  } cases[] = {
      {"-planes 2", "1 bit in 2 planes"},
      {"-packed", "2 bits in 1 plane (packed pixels)"},
  };
  for (const Case& c : cases) {
    const auto pcx = dir / "other.pcx";
    ASSERT_TRUE(
        tw_testing::RunCommand("ppmrainbow -width 13 -height 5 red green blue yellow 2>/dev/null | pnmquant "
                               "4 2>/dev/null | ppmtopcx " +
                               std::string(c.options) + " > " + pcx.string() + " 2>/dev/null"))
        << c.options;
    const Recording r = Decode(tw_testing::ReadFileBytes(pcx));
    EXPECT_EQ(r.valid, 0) << c.why;
    EXPECT_FALSE(r.header) << c.why;
  }
}

TEST(imagelib_pcx_tools, ImageMagickFilesMatchPcxtoppm) {
  TW_REQUIRE_TOOL("convert");
  TW_REQUIRE_TOOL("pcxtoppm");
  const auto dir = tw_testing::ScratchDir("pcx_magick");
  struct Case {
    const char* name;
    const char* options;
  } cases[] = {{"truecolor", "-type TrueColor"}, {"palette", "-colors 200 -type Palette"}};
  for (const Case& c : cases) {
    const auto pcx = dir / (std::string(c.name) + ".pcx");
    ASSERT_TRUE(tw_testing::RunCommand("convert -size 37x11 plasma:fractal -seed 4 " +
                                       std::string(c.options) + " PCX:" + pcx.string() + " 2>/dev/null"))
        << c.name;
    const Bytes file = tw_testing::ReadFileBytes(pcx);
    ExpectMatchesPcxtoppm(Decode(file), pcx, c.name);
    tw_testing::ExpectSameEverySplit(file);
  }
}

// The public corpus: every file in the four layouts equals pcxtoppm; the others are refused
// for the reason given. Every file, in every split, never crashes.
TEST(imagelib_pcx_corpus, CorpusFiles) {
  TW_REQUIRE_CORPUS("pcx");
  TW_REQUIRE_TOOL("pcxtoppm");
  struct Refused {
    const char* file;
    const char* why;
  };
  const Refused refused[] = {
      {"ossfuzz-4836216264589312.pcx", "encoding byte 32, not run-length PCX"},
      {"01r_00.pcx",
       "planes of 12 bytes for rows of 88 pixels (pcxtoppm cuts the rows and finds no palette)"},
  };
  int read = 0;
  for (const auto& e : std::filesystem::directory_iterator(tw_testing::CorpusDir() / "pcx")) {
    const std::string name = e.path().filename().string();
    const Bytes file = tw_testing::ReadFileBytes(e.path());
    const Recording r = Decode(file);
    tw_testing::ExpectSameEverySplit(file);
    const Refused* why = nullptr;
    for (const Refused& x : refused)
      if (name == x.file) why = &x;
    if (why) {
      EXPECT_EQ(r.valid, 0) << name << ": " << why->why;
      continue;
    }
    ExpectMatchesPcxtoppm(r, e.path(), name);
    ++read;
  }
  EXPECT_GE(read, 3);
}

}  // namespace
