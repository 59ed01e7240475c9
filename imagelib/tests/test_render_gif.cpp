// Rendering GIF pictures made by ImageMagick: interlaced pictures shown while they arrive,
// and the transparency mask.
#include "test_render_support.h"

#include <tw_testing/corpus.h>

using namespace render_test;

namespace {

// Passes only when the shell finds the command and it exits with 0; a missing command gives a
// non-zero status, so both cases end in the same answer.
bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// A macro because FAIL and GTEST_SKIP return from the function they stand in: inside a helper they
// would leave only the helper and the test body would run on. In CI a missing tool fails the test
// instead of skipping it.
#define REQUIRE_IMAGEMAGICK()                                         \
  do {                                                                \
    if (!HaveImageMagick()) {                                         \
      if (tw_testing::RunningInCI()) FAIL() << "ImageMagick missing"; \
      GTEST_SKIP() << "ImageMagick is not installed";                 \
    }                                                                 \
  } while (0)

std::vector<unsigned char> Make(const std::filesystem::path& dir, const std::string& name,
                                const std::string& args) {
  const auto gif = dir / (name + ".gif");
  const std::string command = "convert " + args + " " + gif.string() + " 2>/dev/null";
  // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return tw_testing::ReadFileBytes(gif);
}

// Converts the GIF that Make wrote under the same name, so Make has to run first. The extra
// arguments stand between input and output, so they act on the picture already loaded.
Pixels Reference(const std::filesystem::path& dir, const std::string& name, const char* extra = "") {
  const auto ppm = dir / (name + ".ppm");
  const std::string command =
      "convert " + (dir / (name + ".gif")).string() + " " + extra + " " + ppm.string() + " 2>/dev/null";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  return ReadPpm(ppm);
}

TEST(imagelib_render_gif, InterlacedPictureWhileLoadingEqualsTheFile) {
  REQUIRE_IMAGEMAGICK();
  const auto dir = tw_testing::ScratchDir("render_gif_interlaced");
  const std::vector<unsigned char> file =
      Make(dir, "interlaced",
           "-size 64x48 gradient:blue-yellow -fill red -draw \"circle 32,24 32,8\" -interlace GIF");
  const Pixels want = Reference(dir, "interlaced");
  // ReadPpm gives a 0 x 0 picture when the conversion failed; stop here rather than in every
  // comparison below.
  ASSERT_EQ(64, want.w);
  for (int bpp : {24, 32}) {
    // With 37 bytes a piece the picture is rendered at many stages of its interlace passes; with
    // 4096 at few or none before the end.
    for (size_t chunk : {37, 300, 4096}) {
      Display d(bpp);
      MarlowImage picture;
      // The bitmap is dropped on purpose: the call makes the picture render what it has so far,
      // and the final bitmap must show no trace of those early states.
      Push(picture, file, chunk, [&] { picture.GetBitmap(d.md()); });
      ASSERT_EQ(1, picture.IsDone());
      Pixels got = ReadBack(picture.GetBitmap(d.md()));
      EXPECT_TRUE(got == want) << bpp << " chunk " << chunk << ": " << FirstDifference(got, want);
    }
  }
}

TEST(imagelib_render_gif, TransparencyMask) {
  REQUIRE_IMAGEMAGICK();
  const auto dir = tw_testing::ScratchDir("render_gif_mask");
  const std::vector<unsigned char> file =
      Make(dir, "transparent",
           "-size 40x30 gradient:blue-yellow -fill white -draw \"circle 20,15 20,5\" -transparent white");
  // ImageMagick's alpha: white where opaque.
  const Pixels alpha = Reference(dir, "transparent", "-alpha extract");
  // Also guards the loop below, because at() does not check its range.
  ASSERT_EQ(40, alpha.w);
  Display d(8);
  MarlowImage picture;
  Push(picture, file, 512, [&] { picture.GetMask(d.md()); });
  HBITMAP mask = picture.GetMask(d.md());
  ASSERT_NE(nullptr, mask);
  Pixels got = ReadBack(mask);
  int transparent = 0;
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 40; x++) {
      // Extracted alpha is dark where the picture is transparent, while the mask is white there,
      // so the expected colours are the reverse of the reference.
      const bool clear = alpha.at(x, y).r < 128;
      transparent += clear;
      ASSERT_EQ(clear ? kWhite : Rgb{}, got.at(x, y)) << x << "," << y;
    }
  // The circle has radius 10, about 314 pixels. Without this check a picture that came out fully
  // opaque would pass with an all-black mask.
  EXPECT_GT(transparent, 100);
}

}  // namespace
