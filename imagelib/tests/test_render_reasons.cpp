// What mlwrender says of a picture the library does not read, or reads only under a setting:
// the format found and what in it is not read, the JPEG memory settings, the display
// bitmap's size limit and pictures larger than the old fixed bound of the pixel store.
#include "test_render_support.h"

#include <sys/wait.h>

#include <tw_testing/bytes.h>
#include <tw_testing/corpus.h>
#include <tw_testing/tools.h>

namespace {

namespace fs = std::filesystem;

// mlwrender's exit statuses.
constexpr int kCannotRead = 1;
constexpr int kCannotWrite = 3;

struct Result {
  int status = -1;
  std::string output, errors;
};

std::string Q(const fs::path& p) { return tw_testing::ShellQuote(p.string()); }

std::string Text(const fs::path& p) {
  const tw_testing::Bytes b = tw_testing::ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

// Runs mlwrender on the picture (writing OUT.bmp into dir) with more arguments and an
// environment prefix.
Result Render(const fs::path& dir, const fs::path& picture, const std::string& more = "",
              const std::string& environment = "") {
  const std::string command = environment + " " + tw_testing::ShellQuote(MLWRENDER_FILE) + " " + Q(picture) +
                              " " + Q(dir / "out.bmp") + " " + more + " > " + Q(dir / "stdout.txt") + " 2> " +
                              Q(dir / "stderr.txt");
  Result r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.output = Text(dir / "stdout.txt");
  r.errors = Text(dir / "stderr.txt");
  return r;
}

bool Shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A PPM of width x height with a smooth pattern and some texture, written straight to disk.
void WritePpm(const fs::path& path, int width, int height) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(y * 255 / height);
      row[3 * x + 2] = static_cast<unsigned char>((x * 7 + y * 13) & 0xFF);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

}  // namespace

// Each refusal names the format and the variant not read (or that the file ended), with the
// class and through the flat functions alike.
TEST(imagelib_render_reasons, RefusalsNameTheFormatAndTheVariant) {
  TW_REQUIRE_TOOL("convert");
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("render_reasons_refusals");
  WritePpm(dir / "p.ppm", 120, 80);
  const std::string p = Q(dir / "p.ppm");
  struct Case {
    const char* file;
    std::string make;     // shell command that writes the file into dir
    const char* message;  // part of what mlwrender says
  } cases[] = {
      {"v5.bmp", "convert " + p + " BMP3:" + Q(dir / "v3.bmp") + " && convert " + p + " " + Q(dir / "v5.bmp"),
       "BMP file: an information header of 124 bytes is not read"},
      // The version 5 file with the header size of version 4: the reader goes by that size.
      {"v4.bmp",
       "cp " + Q(dir / "v5.bmp") + " " + Q(dir / "v4.bmp") + " && printf 'l' | dd of=" + Q(dir / "v4.bmp") +
           " bs=1 seek=14 conv=notrunc",
       "BMP file: an information header of 108 bytes is not read"},
      {"rle.bmp", "convert " + p + " -colors 16 -compress RLE BMP3:" + Q(dir / "rle.bmp"),
       "BMP file: compressed rows (method"},
      {"deflate.tif", "convert " + p + " -compress zip " + Q(dir / "deflate.tif"),
       "TIFF file: Deflate compression is not read"},
      {"lzma.tif", "convert " + p + " -compress lzma " + Q(dir / "lzma.tif"),
       "TIFF file: LZMA compression is not read"},
      {"big.tif", "convert " + p + " TIFF64:" + Q(dir / "big.tif"),
       "TIFF file: BigTIFF (version 43) is not read"},
      {"signed.tif", "convert " + p + " -define quantum:format=signed " + Q(dir / "signed.tif"),
       "TIFF file: signed samples are not read"},
      {"sixteen.tif", "convert " + p + " -depth 16 " + Q(dir / "sixteen.tif"),
       "TIFF file: 16-bit samples are not read"},
      {"tiled.tif", "convert " + p + " -define tiff:tile-geometry=64x64 " + Q(dir / "tiled.tif"),
       "TIFF file: tiled pictures are not read"},
      {"cmyk.tif", "convert " + p + " -colorspace CMYK " + Q(dir / "cmyk.tif"),
       "TIFF file: CMYK (separated) colour is not read"},
      // Planes byte 2: eight bits in two planes.
      {"planes.pcx",
       "convert " + p + " " + Q(dir / "planes.pcx") + " && printf '\\002' | dd of=" + Q(dir / "planes.pcx") +
           " bs=1 seek=65 conv=notrunc",
       "PCX file: 8 bits in 2 planes are not read"},
      {"cut.jpg", "cjpeg " + p + " | head -c 300 > " + Q(dir / "cut.jpg"),
       "JPEG file: its header is not complete (the file ended)"},
      {"text.txt", "echo hello > " + Q(dir / "text.txt"),
       "not a picture this library reads: the first bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(Shell(c.make)) << c.make;
    for (const char* mode : {"", "--flat"}) {
      SCOPED_TRACE(mode);
      const Result r = Render(dir, dir / c.file, mode);
      EXPECT_EQ(kCannotRead, r.status) << r.errors;
      EXPECT_NE(std::string::npos, r.errors.find(c.message)) << r.errors;
    }
  }
  // The plain version 3 file beside the version 5 one reads.
  EXPECT_EQ(0, Render(dir, dir / "v3.bmp").status);
  fs::remove_all(dir);
}

// The caps on libjpeg's memory and on a held arithmetic-coded file are settings: under a
// low one the picture is refused with a reason that names the setting, and by default a
// progressive camera picture of 48 million pixels with full colour reads whole.
TEST(imagelib_render_reasons, JpegMemoryCapsAreSettings) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("render_reasons_jpeg");
  WritePpm(dir / "p.ppm", 1500, 1200);
  ASSERT_TRUE(Shell("cjpeg -progressive " + Q(dir / "p.ppm") + " > " + Q(dir / "prog.jpg")));
  ASSERT_TRUE(
      Shell("cjpeg -arithmetic -quality 100 -sample 1x1 " + Q(dir / "p.ppm") + " > " + Q(dir / "arith.jpg")));
  ASSERT_GT(fs::file_size(dir / "arith.jpg"), 1u << 20);
  struct Case {
    const char* file;
    const char* environment;
    int status;
    const char* message;  // in the errors, or empty
  } cases[] = {
      {"prog.jpg", "", 0, ""},
      {"prog.jpg", "TIDEWELL_JPEG_MEMORY_MB=1", kCannotRead,
       "decoder memory than the 1 MB allowed (TIDEWELL_JPEG_MEMORY_MB)"},
      {"prog.jpg", "TIDEWELL_JPEG_MEMORY_MB=junk", 0, ""},
      {"arith.jpg", "", 0, ""},
      {"arith.jpg", "TIDEWELL_JPEG_HOLD_MB=1", kCannotRead, "over the 1 MB allowed (TIDEWELL_JPEG_HOLD_MB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.environment);
    const Result r = Render(dir, dir / c.file, "", c.environment);
    EXPECT_EQ(c.status, r.status) << r.errors;
    EXPECT_NE(std::string::npos, r.errors.find(c.message)) << r.errors;
    if (c.status == 0) {
      EXPECT_EQ(std::string::npos, r.output.find("incomplete")) << r.output;
    }
  }

  // 8000 x 6000 progressive, colour at full resolution: 288 MB of coefficients.
  WritePpm(dir / "camera.ppm", 8000, 6000);
  ASSERT_TRUE(
      Shell("cjpeg -progressive -sample 1x1 " + Q(dir / "camera.ppm") + " > " + Q(dir / "camera.jpg")));
  fs::remove(dir / "camera.ppm");
  const Result camera = Render(dir, dir / "camera.jpg", "--window 400x300 --chunk 1048576");
  EXPECT_EQ(0, camera.status) << camera.errors;
  EXPECT_NE(std::string::npos, camera.output.find("JPEG 8000 x 6000")) << camera.output;
  EXPECT_EQ(std::string::npos, camera.output.find("incomplete")) << camera.output;
  fs::remove_all(dir);
}

// A picture taller than the largest display bitmap is read, but its display bitmap at its
// own size cannot be made: mlwrender names the limit; a window inside it works.
TEST(imagelib_render_reasons, DisplayBitmapLimitIsNamed) {
  TW_REQUIRE_TOOL("cjpeg");
  const fs::path dir = tw_testing::ScratchDir("render_reasons_tall");
  WritePpm(dir / "tall.ppm", 16, 40000);
  ASSERT_TRUE(Shell("cjpeg -grayscale " + Q(dir / "tall.ppm") + " > " + Q(dir / "tall.jpg")));
  const Result own = Render(dir, dir / "tall.jpg");
  EXPECT_EQ(kCannotWrite, own.status) << own.errors;
  EXPECT_NE(std::string::npos,
            own.errors.find("a display bitmap is at most 32768 pixels a side; the window is 16 x 40000"))
      << own.errors;
  const Result window = Render(dir, dir / "tall.jpg", "--window 16x1000");
  EXPECT_EQ(0, window.status) << window.errors;
  fs::remove_all(dir);
}
