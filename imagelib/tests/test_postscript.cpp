// PostScript output: the header pieces, the hexadecimal lines and their limits for every
// depth, palettes and grey, and mlwrender --ps files rendered by Ghostscript.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_output_support.h"
#include "tw_testing/corpus.h"

namespace fs = std::filesystem;
using outtest::Bytes;
using tw_testing::RunCommand;
using tw_testing::ShellQuote;

namespace {

// Keeps every piece handed to PrintOutput.
class Capture : public MarlowImageP {
 public:
  void PrintOutput(char* text, unsigned length) override { pieces.emplace_back(text, length); }
  std::vector<std::string> pieces;
};

const char kGreyTail[] = "{currentfile picstr readhexstring pop}\nimage\n";
const char kColourTail[] = "{currentfile picstr readhexstring pop}\nfalse 3\ncolorimage\n";

std::vector<std::string> Header(int stringBytes, int w, int h, bool grey) {
  return {"/picstr " + std::to_string(stringBytes) + " string def\n",
          std::to_string(w) + " " + std::to_string(h) + " 8\n",
          "[" + std::to_string(w) + " 0 0 -" + std::to_string(h) + " 0 " + std::to_string(h) + "]\n",
          grey ? kGreyTail : kColourTail};
}

struct PsCase {
  const char* name;
  int width, height, depth;
  std::vector<MlwColor> palette;
  std::vector<unsigned> values;  // row by row
  int mode;
  bool grey;                      // the output expected
  std::vector<std::string> data;  // the pieces after the header
};

std::vector<PsCase> PsCases() {
  const std::vector<MlwColor> two = {{10, 20, 30}, {250, 128, 0}};
  return {
      {"grey8_mode1", 2, 1, 8, {}, {0, 255}, 1, true, {"00FF\n"}},
      {"grey8_mode2_is_grey", 2, 1, 8, {}, {0, 255}, 2, true, {"00FF\n"}},
      {"grey8_mode0_colour", 2, 1, 8, {}, {0, 255}, 0, false, {"000000FFFFFF\n"}},
      {"grey8_negative_mode_colour", 2, 1, 8, {}, {0, 255}, -3, false, {"000000FFFFFF\n"}},
      {"rgb24_colour", 1, 1, 24, {}, {0x302010}, 0, false, {"302010\n"}},
      {"rgb24_grey", 1, 1, 24, {}, {0x302010}, 1, true, {"23\n"}},
      {"rgb24_mode2_colour", 1, 1, 24, {}, {0x302010}, 2, false, {"302010\n"}},
      {"bit2_colour", 4, 1, 2, {}, {0, 1, 2, 3}, 0, false, {"000000555555AAAAAAFFFFFF\n"}},
      {"bit2_grey", 4, 1, 2, {}, {0, 1, 2, 3}, 1, true, {"0055AAFF\n"}},
      {"bit1_no_palette", 3, 1, 1, {}, {1, 0, 1}, 1, true, {"FF00FF\n"}},
      {"bit4_nibbles", 3, 1, 4, {}, {1, 15, 2}, 0, false, {"111111FFFFFF222222\n"}},
      {"bit1_palette_colour", 2, 1, 1, two, {1, 0}, 0, false, {"FA80000A141E\n"}},
      // grey of (250, 128, 0) = (76500 + 76928 + 512) >> 10 = 150; of (10, 20, 30) = 19102 >> 10 = 18
      {"bit1_palette_grey", 2, 1, 1, two, {1, 0}, 1, true, {"9612\n"}},
      // A palette picture in mode 2 stays colour.
      {"bit8_palette_mode2", 1, 1, 8, two, {1}, 2, false, {"FA8000\n"}},
      // Values beyond the palette are entry 0.
      {"bit8_beyond_palette", 3, 1, 8, two, {1, 2, 255}, 0, false, {"FA80000A141E0A141E\n"}},
      {"bit4_beyond_palette_grey", 2, 1, 4, two, {9, 1}, 1, true, {"1296\n"}},
      // Lines run on across row ends below 24 bits, and start afresh at every 24-bit row.
      {"bit8_two_rows_one_line", 2, 2, 8, {}, {1, 2, 3, 4}, 1, true, {"01020304\n"}},
      {"rgb24_two_rows", 1, 2, 24, {}, {0x010203, 0x040506}, 0, false, {"010203\n", "040506\n"}},
  };
}

class imagelib_postscript_cases : public ::testing::TestWithParam<PsCase> {};

TEST_P(imagelib_postscript_cases, PiecesAsExpected) {
  const PsCase& c = GetParam();
  Capture p;
  outtest::Fill(p, c.width, c.height, c.depth, c.palette,
                [&](int x, int y) { return c.values[size_t(y) * size_t(c.width) + size_t(x)]; });
  p.PrintImage(c.mode);
  std::vector<std::string> want = Header(c.grey ? c.width : 3 * c.width, c.width, c.height, c.grey);
  want.insert(want.end(), c.data.begin(), c.data.end());
  EXPECT_EQ(p.pieces, want);
}

INSTANTIATE_TEST_SUITE_P(imagelib_postscript, imagelib_postscript_cases, ::testing::ValuesIn(PsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
  const char* name;
  int depth;
  int mode;
  std::vector<size_t> lengths;  // of the data pieces, line feed included
};

class imagelib_postscript_lines : public ::testing::TestWithParam<LineCase> {};

// A 100-pixel-wide picture of 3 rows: lines of 76 grey or 72 colour digits, running across
// row ends below 24 bits, a short line at the end of every 24-bit row.
TEST_P(imagelib_postscript_lines, LineLimits) {
  const LineCase& c = GetParam();
  Capture p;
  outtest::Fill(p, 100, 3, c.depth, {}, [](int x, int y) { return unsigned(x * 7 + y * 3) * 0x010101u; });
  p.PrintImage(c.mode);
  ASSERT_GE(p.pieces.size(), 4u);
  std::vector<size_t> lengths;
  std::string digits;
  for (size_t i = 4; i < p.pieces.size(); ++i) {
    lengths.push_back(p.pieces[i].size());
    EXPECT_EQ(p.pieces[i].back(), '\n');
    digits += p.pieces[i].substr(0, p.pieces[i].size() - 1);
  }
  EXPECT_EQ(lengths, c.lengths);
  EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

std::vector<size_t> Lines(std::vector<std::pair<size_t, int>> runs) {
  std::vector<size_t> v;
  for (auto [len, n] : runs) v.insert(v.end(), size_t(n), len);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    imagelib_postscript, imagelib_postscript_lines,
    ::testing::Values(
        // 300 values, 600 digits: 7 lines of 76 and one of 68.
        LineCase{"grey8", 8, 1, Lines({{77, 7}, {69, 1}})},
        // 300 pixels, 1800 digits: 25 lines of 72.
        LineCase{"colour8", 8, 0, Lines({{73, 25}})},
        // Per row 300 digits of colour... 600: eight lines of 72 and one of 24, three times.
        LineCase{"colour24", 24, 0, Lines({{73, 8}, {25, 1}, {73, 8}, {25, 1}, {73, 8}, {25, 1}})},
        // Per row 200 grey digits: two lines of 76 and one of 48, three times.
        LineCase{"grey24", 24, 1, Lines({{77, 2}, {49, 1}, {77, 2}, {49, 1}, {77, 2}, {49, 1}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(imagelib_postscript, NoStoreWritesNothing) {
  Capture p;
  p.PrintImage(0);
  p.PrintImage(1);
  EXPECT_TRUE(p.pieces.empty());
}

// Rows the store never received come out white, whatever bytes the store holds there.
TEST(imagelib_postscript, RowsNotLoadedAreWhite) {
  Capture p;
  outtest::Fill(p, 2, 3, 8, {}, [](int, int) { return 0u; });
  std::memset(p.GetStore()->AccessRow(0, true), 0x12, 4);
  std::memset(p.GetStore()->AccessRow(2, true), 0x34, 4);
  p.GetStore()->m_firstLoadedRow = 1;
  p.GetStore()->m_loadedRowCount = 1;
  p.GetStore()->m_complete = 0;
  p.PrintImage(1);
  ASSERT_EQ(p.pieces.size(), 5u);
  EXPECT_EQ(p.pieces[4], "FFFF0000FFFF\n");
}

// --- Ghostscript renders the files mlwrender writes -----------------------------------------

// Ghostscript's rendering of a PostScript file at one pixel a point, as red, green, blue.
Bytes Render(const fs::path& ps, int w, int h, const fs::path& out) {
  if (!RunCommand("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -g" + std::to_string(w) + "x" +
                  std::to_string(h) + " -sOutputFile=" + ShellQuote(out) + " " + ShellQuote(ps) +
                  " 2>/dev/null"))
    return {};
  return outtest::PnmRgb(out);
}

Bytes GreyOf(const Bytes& rgb) {
  Bytes g;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const unsigned char v =
        static_cast<unsigned char>((306 * rgb[i] + 601 * rgb[i + 1] + 117 * rgb[i + 2] + 512) >> 10);
    g.insert(g.end(), {v, v, v});
  }
  return g;
}

TEST(imagelib_postscript_tools, GhostscriptShowsThePicture) {
  TW_REQUIRE_CORPUS("gif");
  TW_REQUIRE_CORPUS("jpeg");
  TW_REQUIRE_TOOL("gs");
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("convert");
  auto dir = tw_testing::ScratchDir("postscript_tools");
  // A 24-bit BMP of the JPEG corpus' reference picture.
  auto bmp24 = dir / "testorig.bmp";
  ASSERT_TRUE(RunCommand("convert " + ShellQuote(tw_testing::CorpusDir() / "jpeg" / "testorig.ppm") +
                         " BMP3:" + ShellQuote(bmp24)));
  struct Source {
    std::string name;
    fs::path picture;
    fs::path reference;  // a netpbm decode by an outside tool
  };
  auto gifs = tw_testing::CorpusDir() / "gif";
  std::vector<Source> sources = {
      {"grey8", gifs / "bricks-gray.gif", dir / "grey8.pnm"},
      {"colour8", gifs / "hat.gif", dir / "colour8.pnm"},
      {"colour8_large", gifs / "hibiscus.regular.gif", dir / "colour8_large.pnm"},
      {"rgb24", bmp24, tw_testing::CorpusDir() / "jpeg" / "testorig.ppm"},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    if (s.picture.extension() == ".gif") {
      ASSERT_TRUE(
          RunCommand("giftopnm " + ShellQuote(s.picture) + " >" + ShellQuote(s.reference) + " 2>/dev/null"));
    }
    int w = 0, h = 0;
    const Bytes want = outtest::PnmRgb(s.reference, &w, &h);
    ASSERT_FALSE(want.empty());
    for (bool grey : {false, true}) {
      SCOPED_TRACE(grey ? "grey" : "colour");
      auto ps = dir / (s.name + (grey ? ".grey.ps" : ".ps"));
      ASSERT_TRUE(RunCommand(ShellQuote(MLWRENDER_FILE) + " " + ShellQuote(s.picture) + " --ps " +
                             ShellQuote(ps) + (grey ? " --grey" : "") + " >/dev/null"));
      const Bytes got = Render(ps, w, h, dir / (s.name + ".gs.ppm"));
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == (grey ? GreyOf(want) : want)) << "Ghostscript's rendering differs from the picture";
    }
  }
}

}  // namespace
