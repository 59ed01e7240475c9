// GIF files the writer makes, read back by outside tools: giftopnm gives exactly the
// picture, gifsicle and giftext accept every file, and 24-bit pictures come out close to
// ImageMagick's own reduction to 256 colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_output_support.h"
#include "tw_testing/corpus.h"

namespace fs = std::filesystem;
using outtest::Bytes;
using tw_testing::RunCommand;
using tw_testing::ShellQuote;

namespace {

// The colours the file must show: the store's, and colour index 0 for rows not loaded.
Bytes Expected(MlwImageData& s) {
  Bytes all = outtest::Colours(s);
  if (s.m_complete) return all;
  // The writer puts index 0 in rows the store never received, whatever bytes lie there, so the
  // prediction paints those rows with that entry's colour.
  const MlwColor bg = outtest::ColourOf(s, 0);
  for (int y = 0; y < s.m_height; ++y) {
    if (y >= s.m_firstLoadedRow && y < s.m_firstLoadedRow + s.m_loadedRowCount) continue;
    for (int x = 0; x < s.m_width; ++x) {
      const size_t i = (size_t(y) * size_t(s.m_width) + size_t(x)) * 3;
      all[i] = bg.red;
      all[i + 1] = bg.green;
      all[i + 2] = bg.blue;
    }
  }
  return all;
}

// Writes the picture with and without interlace and checks each file with the three tools.
void ExpectRoundTrip(MarlowImageP& p, const fs::path& dir, const std::string& name) {
  MlwImageData& s = *p.GetStore();
  // Taken once, before either write, so a first write that changed the picture would show up in
  // the second.
  const Bytes want = Expected(s);
  for (int interlaced : {0, 1}) {
    SCOPED_TRACE(name + (interlaced ? " interlaced" : ""));
    auto gif = dir / (name + (interlaced ? ".i.gif" : ".gif"));
    // In a void helper a failed ASSERT leaves only this function; the caller goes on to its next
    // picture.
    ASSERT_EQ(p.WriteFile(gif.c_str(), MlwImageGif, interlaced), 1);
    auto pnm = dir / (name + ".pnm");
    auto err = dir / (name + ".err");
    ASSERT_TRUE(RunCommand("giftopnm " + ShellQuote(gif) + " >" + ShellQuote(pnm) + " 2>" + ShellQuote(err)));
    int w = 0, h = 0;
    Bytes got = outtest::PnmRgb(pnm, &w, &h);
    EXPECT_EQ(w, s.m_width);
    EXPECT_EQ(h, s.m_height);
    EXPECT_TRUE(got == want) << "giftopnm's pixels differ from the picture";
    // The library's own GIF reader (and its LZW decoder) reads the same pixels.
    MarlowImageP back;
    outtest::Read(back, tw_testing::ReadFileBytes(gif));
    ASSERT_TRUE(back.GetStore() && back.IsDone());
    EXPECT_TRUE(outtest::Colours(*back.GetStore()) == want)
        << "the GIF reader's pixels differ from the picture";
    // A tool can print a complaint and still exit with success, so stderr is caught in a file that
    // has to be empty. The shell empties that file again at each redirect.
    EXPECT_TRUE(RunCommand("gifsicle --info " + ShellQuote(gif) + " >/dev/null 2>" + ShellQuote(err)));
    EXPECT_TRUE(tw_testing::ReadFileBytes(err).empty()) << "gifsicle complains";
    EXPECT_TRUE(RunCommand("giftext " + ShellQuote(gif) + " >/dev/null 2>" + ShellQuote(err)));
    EXPECT_TRUE(tw_testing::ReadFileBytes(err).empty()) << "giftext complains";
  }
}

struct OddCase {
  int width, height, depth, paletteCount;
};

class imagelib_gifwrite_tools_odd : public ::testing::TestWithParam<OddCase> {};

TEST_P(imagelib_gifwrite_tools_odd, GiftopnmGivesThePicture) {
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("gifsicle");
  TW_REQUIRE_TOOL("giftext");
  const OddCase& c = GetParam();
  const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                           std::to_string(c.depth) + "_" + std::to_string(c.paletteCount);
  auto dir = tw_testing::ScratchDir("gifwrite_tools_odd_" + name);
  std::vector<MlwColor> pal;
  // 37 is odd, so i * 37 mod 256 differs for each of up to 256 entries, and a pixel that got the
  // wrong index shows a wrong colour.
  for (int i = 0; i < c.paletteCount; ++i)
    pal.push_back(MlwColor{static_cast<unsigned char>(i * 37), static_cast<unsigned char>(255 - i * 11),
                           static_cast<unsigned char>(i * 101)});
  // The seed comes from size and depth, so a case repeats its pixels on each run, and the cases
  // with and without a palette at one size and depth share them.
  std::mt19937 rng(static_cast<unsigned>(c.width * 31 + c.height + c.depth));
  MarlowImageP p;
  outtest::Fill(p, c.width, c.height, c.depth, pal, [&](int, int) { return unsigned(rng()); });
  ExpectRoundTrip(p, dir, name);
}

// Crosses five sizes with four depths, each with no palette and with a full one: 40 cases, plus
// the 3 short palettes below. Widths such as 333 and 641 make rows of low depth end inside a byte:
// 641 one-bit pixels take 80 bytes and 1 bit.
std::vector<OddCase> OddCases() {
  std::vector<OddCase> v;
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 7}, {641, 1}, {1, 480}, {333, 222}})
    for (int d : {1, 2, 4, 8}) {
      v.push_back({w, h, d, 0});
      v.push_back({w, h, d, 1 << d});
    }
  // Palettes shorter than the depth's values: the values beyond show entry 0.
  v.push_back({50, 20, 4, 5});
  v.push_back({50, 20, 8, 3});
  v.push_back({50, 20, 8, 200});
  return v;
}

INSTANTIATE_TEST_SUITE_P(imagelib_gifwrite, imagelib_gifwrite_tools_odd, ::testing::ValuesIn(OddCases()));

// Long runs, and noise that fills the code table many times over.
TEST(imagelib_gifwrite_tools, RunsAndTableFillingNoise) {
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("gifsicle");
  TW_REQUIRE_TOOL("giftext");
  auto dir = tw_testing::ScratchDir("gifwrite_tools_runs");
  std::vector<MlwColor> pal(256);
  for (int i = 0; i < 256; ++i)
    pal[size_t(i)] = MlwColor{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                              static_cast<unsigned char>(i * 5)};
  MarlowImageP runs;
  // Blocks of 97 by 13 pixels in five indexes. 1000 is no multiple of 97, so the last block of
  // each row is cut to 30 pixels.
  outtest::Fill(runs, 1000, 300, 8, pal, [](int x, int y) { return unsigned((x / 97 + y / 13) % 5); });
  ExpectRoundTrip(runs, dir, "runs");
  MarlowImageP flat;
  // One index over 1000000 pixels: the strings grow by one pixel each time, so about 1414 of them
  // cover the picture and the 3838 free codes are not used up. The noise below does the reverse
  // and fills the table repeatedly.
  outtest::Fill(flat, 2000, 500, 8, pal, [](int, int) { return 200u; });
  ExpectRoundTrip(flat, dir, "flat");
  std::mt19937 rng(3);
  MarlowImageP noise;
  outtest::Fill(noise, 1000, 1000, 8, pal, [&](int, int) { return unsigned(rng() % 256); });
  ExpectRoundTrip(noise, dir, "noise");
}

// mlwrender --gif saves what it read.
TEST(imagelib_gifwrite_tools, MlwrenderSavesTheFile) {
  TW_REQUIRE_CORPUS("gif");
  TW_REQUIRE_TOOL("giftopnm");
  auto dir = tw_testing::ScratchDir("gifwrite_tools_mlwrender");
  auto source = tw_testing::CorpusDir() / "gif" / "hat.gif";
  for (const char* flag : {"", " --interlace"}) {
    // Both passes write to one name, so the second also has to replace a finished file.
    auto out = dir / "hat.gif";
    ASSERT_TRUE(RunCommand(ShellQuote(MLWRENDER_FILE) + " " + ShellQuote(source) + " --gif " +
                           ShellQuote(out) + flag + " >/dev/null"));
    ASSERT_TRUE(
        RunCommand("giftopnm " + ShellQuote(source) + " >" + ShellQuote(dir / "a.pnm") + " 2>/dev/null"));
    ASSERT_TRUE(
        RunCommand("giftopnm " + ShellQuote(out) + " >" + ShellQuote(dir / "b.pnm") + " 2>/dev/null"));
    // Pixels are compared, not file bytes, since the source may have been compressed or laid out
    // differently.
    EXPECT_TRUE(outtest::PnmRgb(dir / "a.pnm") == outtest::PnmRgb(dir / "b.pnm")) << flag;
  }
  // A folder that does not exist must come back as a failing exit status, not just as a message.
  EXPECT_FALSE(RunCommand(ShellQuote(MLWRENDER_FILE) + " " + ShellQuote(source) + " --gif " +
                          ShellQuote(dir / "no" / "such" / "folder.gif") + " >/dev/null 2>&1"));
}

// Every picture of 1 to 8 bits in the corpus that the readers decode.
TEST(imagelib_gifwrite_tools, CorpusPicturesComeBackExactly) {
  TW_REQUIRE_CORPUS("gif");
  TW_REQUIRE_CORPUS("bmp/g");
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("gifsicle");
  TW_REQUIRE_TOOL("giftext");
  auto dir = tw_testing::ScratchDir("gifwrite_tools_corpus");
  // Skipped files are not counted, so a corpus in which nearly every read failed cannot pass
  // unnoticed: the check after the loops asks for more than 10 pictures.
  int written = 0;
  for (const char* folder : {"gif", "bmp/g", "bmp/q"}) {
    if (!fs::is_directory(tw_testing::CorpusDir() / folder)) continue;
    for (auto& e : fs::directory_iterator(tw_testing::CorpusDir() / folder)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      if (ext != ".gif" && ext != ".bmp") continue;
      MarlowImageP p;
      outtest::Read(p, tw_testing::ReadFileBytes(e.path()));
      // Leaves out files that gave no store, pictures deeper than 8 bits, whose colours the writer
      // has to reduce, and pictures with no row loaded. Partly loaded pictures stay in, as
      // Expected fills their missing rows.
      if (!p.GetStore() || p.GetStore()->m_depth > 8 || p.GetStore()->m_loadedRowCount == 0) continue;
      // The prefix keeps a GIF and a BMP with the same stem from writing to the same files.
      ExpectRoundTrip(p, dir,
                      std::string(folder == std::string("gif") ? "g_" : "b_") + e.path().stem().string());
      ++written;
    }
  }
  EXPECT_GT(written, 10);
}

// 24-bit pictures: at most 256 colours, and a PSNR close to ImageMagick's reduction with
// Floyd-Steinberg dithering. The median cut here weighs every distinct colour once, whatever
// its pixel count, and the diffused error is limited, so it stays 3 to 3.6 dB below
// ImageMagick on these pictures; a wrong channel, a broken map or diffusion costs far more.
TEST(imagelib_gifwrite_tools, TrueColourCloseToImageMagick) {
  TW_REQUIRE_CORPUS("jpeg");
  TW_REQUIRE_TOOL("giftopnm");
  TW_REQUIRE_TOOL("convert");
  TW_REQUIRE_TOOL("compare");
  auto dir = tw_testing::ScratchDir("gifwrite_tools_truecolour");
  struct Source {
    std::string name;
    fs::path file;
  };
  std::vector<Source> sources = {{"testorig", tw_testing::CorpusDir() / "jpeg" / "testorig.ppm"},
                                 {"rgb3c8b", tw_testing::CorpusDir() / "tiff" / "rgb-3c-8b.ppm"},
                                 {"rgb24bmp", tw_testing::CorpusDir() / "bmp" / "g" / "rgb24.bmp"}};
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    // Only the jpeg folder is required, so the sources from the other two may be absent and are
    // passed over.
    if (!fs::exists(src.file)) continue;
    MarlowImageP p;
    int w = 0, h = 0;
    Bytes rgb;
    if (src.file.extension() == ".ppm") {
      rgb = outtest::PnmRgb(src.file, &w, &h);
      ASSERT_FALSE(rgb.empty());
      // Packs each pixel as 0xRRGGBB: the bytes 0x10, 0x20, 0x30 give 0x102030.
      outtest::Fill(p, w, h, 24, {}, [&](int x, int y) {
        const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        return unsigned(rgb[i]) << 16 | unsigned(rgb[i + 1]) << 8 | rgb[i + 2];
      });
    } else {
      outtest::Read(p, tw_testing::ReadFileBytes(src.file));
      ASSERT_TRUE(p.GetStore() && p.GetStore()->m_depth == 24);
      w = p.GetStore()->m_width;
      h = p.GetStore()->m_height;
      rgb = outtest::Colours(*p.GetStore());
    }
    // ImageMagick's reduction and both PSNR figures start from this one file, so a difference in
    // how the source is decoded cannot tilt the comparison.
    auto original = dir / (src.name + ".ppm");
    outtest::WritePpm(original, w, h, rgb);
    for (int interlaced : {0, 1}) {
      auto ours = dir / (src.name + std::to_string(interlaced) + ".gif");
      ASSERT_EQ(p.WriteFile(ours.c_str(), MlwImageGif, interlaced), 1);
      auto back = dir / (src.name + ".back.pnm");
      ASSERT_TRUE(RunCommand("giftopnm " + ShellQuote(ours) + " >" + ShellQuote(back) + " 2>/dev/null"));
      Bytes got = outtest::PnmRgb(back);
      ASSERT_EQ(got.size(), rgb.size());
      std::set<unsigned> colours;
      for (size_t i = 0; i < got.size(); i += 3)
        colours.insert(unsigned(got[i]) << 16 | got[i + 1] << 8 | got[i + 2]);
      EXPECT_LE(colours.size(), 256u);
      auto theirs = dir / (src.name + ".im.gif");
      ASSERT_TRUE(RunCommand("convert " + ShellQuote(original) + " -dither FloydSteinberg -colors 256 " +
                             ShellQuote(theirs) + " 2>/dev/null"));
      const double mine = outtest::Psnr(original, back), reference = outtest::Psnr(original, theirs);
      // Both figures have to be positive first: with a reference of 0 the limit would be -4 dB and
      // nearly any result would pass.
      ASSERT_GT(mine, 0);
      ASSERT_GT(reference, 0);
      // The margin of 4 dB sits just above the 3.6 dB gap named before the test. Against a
      // reference of 35 dB, 31 dB still passes and 30.9 dB does not.
      EXPECT_GE(mine, reference - 4.0) << "ours " << mine << " dB, ImageMagick " << reference << " dB";
      std::printf("%s%s: %.2f dB, ImageMagick %.2f dB\n", src.name.c_str(), interlaced ? " interlaced" : "",
                  mine, reference);
    }
  }
}

}  // namespace
