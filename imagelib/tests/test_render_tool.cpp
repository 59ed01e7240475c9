// mlwrender, the example host: Windows paths, options that do not apply with --flat, and a
// picture whose rows the swap file cannot keep.
#include "test_render_support.h"

#include <sys/wait.h>
#include <tw/twpath.h>

#include <tw_testing/bytes.h>
#include <tw_testing/corpus.h>
#include <tw_testing/tools.h>

using namespace render_test;

namespace {

struct Result {
  int status = -1;
  std::string errors;
};

// Runs mlwrender with the arguments (already quoted) and an environment prefix; its
// messages go to a file in dir.
Result RunTool(const std::filesystem::path& dir, const std::string& arguments,
               const std::string& environment = "") {
  const std::string errors = (dir / "stderr.txt").string();
  const std::string command = environment + " " + tw_testing::ShellQuote(MLWRENDER_FILE) + " " + arguments +
                              " > /dev/null 2> " + tw_testing::ShellQuote(errors);
  Result r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const tw_testing::Bytes text = tw_testing::ReadFileBytes(errors);
  r.errors.assign(text.begin(), text.end());
  return r;
}

std::string Q(const std::filesystem::path& p) { return tw_testing::ShellQuote(p.string()); }

}  // namespace

// The picture is opened through the platform layer: a Windows path gives the same result as
// the host path, with the class and with --flat.
TEST(imagelib_render_tool, WindowsPathsOpenThePicture) {
  const auto dir = tw_testing::ScratchDir("render_tool_paths");
  const Pixels px = Colourful(23, 17);
  const std::vector<unsigned char> bmp = Bmp24(px);
  tw_testing::WriteFileBytes(dir / "Picture.bmp", tw_testing::Bytes(bmp.begin(), bmp.end()));
  const std::string windows = TwWindowsPath((dir / "Picture.bmp").c_str());
  ASSERT_FALSE(windows.empty());
  // Names are matched without regard to case, as the library matches them.
  std::string lower = windows;
  for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
  for (const char* mode : {"", " --flat"}) {
    SCOPED_TRACE(*mode ? "flat" : "class");
    ASSERT_EQ(0, RunTool(dir, Q(dir / "Picture.bmp") + " " + Q(dir / "host.bmp") + mode).status);
    for (const std::string& path : {windows, lower}) {
      SCOPED_TRACE(path);
      const Result r = RunTool(dir, tw_testing::ShellQuote(path) + " " + Q(dir / "win.bmp") + mode);
      ASSERT_EQ(0, r.status) << r.errors;
      EXPECT_TRUE(tw_testing::ReadFileBytes(dir / "win.bmp") == tw_testing::ReadFileBytes(dir / "host.bmp"));
    }
  }
  std::filesystem::remove_all(dir);
}

// With --flat the options that only the class uses are refused with a message.
TEST(imagelib_render_tool, FlatRefusesOptionsThatDoNotApply) {
  const auto dir = tw_testing::ScratchDir("render_tool_flat");
  const std::vector<unsigned char> bmp = Bmp24(Colourful(8, 8));
  tw_testing::WriteFileBytes(dir / "p.bmp", tw_testing::Bytes(bmp.begin(), bmp.end()));
  const std::string files = Q(dir / "p.bmp") + " " + Q(dir / "out.bmp");
  struct Case {
    const char* options;
    int status;
    const char* message;  // part of the message, or empty
  } cases[] = {
      {"--flat --zoom 2", 2, "--zoom does not apply with --flat"},
      {"--flat --pan 1,1", 2, "--pan does not apply with --flat"},
      {"--dither 1 --flat", 2, "--dither does not apply with --flat"},
      {"--flat --chunk 10", 2, "--chunk does not apply with --flat"},
      {"--flat --mask m.bmp", 2, "--mask does not apply with --flat"},
      {"--flat --window 20x10 --bpp 8", 0, ""},
      {"--zoom 2 --pan 1,1 --dither 1 --chunk 10", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = RunTool(dir, files + " " + c.options);
    EXPECT_EQ(c.status, r.status) << r.errors;
    if (*c.message) {
      EXPECT_NE(std::string::npos, r.errors.find(c.message)) << r.errors;
    }
  }
  std::filesystem::remove_all(dir);
}

// A picture larger than the memory pool, with no temporary folder for the swap file: its
// rows are lost, and mlwrender says so, naming the folder, instead of writing a black picture.
TEST(imagelib_render_tool, LostRowsFailNamingTheTemporaryFolder) {
  const auto dir = tw_testing::ScratchDir("render_tool_swap");
  // 700 x 600, 24 bits: 1.26 MB of rows, more than a pool of 1 MB.
  const std::vector<unsigned char> bmp = Bmp24(Colourful(700, 600));
  tw_testing::WriteFileBytes(dir / "big.bmp", tw_testing::Bytes(bmp.begin(), bmp.end()));
  const std::string files = Q(dir / "big.bmp") + " " + Q(dir / "out.bmp") + " --memory 1";
  const Result bad = RunTool(dir, files, "TIDEWELL_TEMP_DIR=/dev/null/no-folder TMPDIR=/dev/null/no-folder");
  EXPECT_EQ(1, bad.status) << bad.errors;
  EXPECT_NE(std::string::npos, bad.errors.find("/dev/null/no-folder")) << bad.errors;
  EXPECT_NE(std::string::npos, bad.errors.find("temporary folder")) << bad.errors;
  const Result good = RunTool(dir, files, "TIDEWELL_TEMP_DIR=" + Q(dir));
  EXPECT_EQ(0, good.status) << good.errors;
  std::filesystem::remove_all(dir);
}
