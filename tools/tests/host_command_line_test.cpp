// The example hosts as a user runs them: --help and --version, every wrong use named with
// exit status 2, the statuses of the other failures, and what their outputs become.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <tw_testing/corpus.h>
#include <tw_testing/files.h>
#include <tw_testing/tools.h>

namespace fs = std::filesystem;
using tw_testing::ReadFile;
using tw_testing::ShellQuote;
using tw_testing::WriteFile;

namespace {

// What one host run left behind. The status stays -1 unless the shell that ran the command ended
// by a normal exit, so a run that ended otherwise cannot match an expected status of 0 to 4.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `program arguments` (the arguments already quoted) in `dir` with standard input from
// `input`; the desktop, profile and word list are the test's own.
Outcome RunHost(const fs::path& dir, const char* program, const std::string& arguments,
                const std::string& input = "/dev/null") {
  // Both captures lie inside `dir` under fixed names, so the next run in the same folder
  // overwrites them. That is why their text is copied into the Outcome before returning, and why a
  // test that lists `dir` finds these two files and the desktop folder there as well.
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  fs::create_directories(dir / "desktop");
  // The `cd` makes a bare name such as `x.bmp` in the arguments resolve inside `dir`. The
  // variables are set for this one command and reach the host through `timeout`, which ends a
  // hanging host after 60 seconds and then exits with 124, a status no test here expects.
  // `arguments` is pasted in as it stands, so a caller must quote paths itself, whereas `program`
  // and `input` are quoted here and must arrive unquoted.
  const std::string command =
      "cd " + ShellQuote(dir.string()) + " && TIDEWELL_DESKTOP=" + ShellQuote((dir / "desktop").string()) +
      " TIDEWELL_WINDOWS_DIR=" + ShellQuote((dir / "windows").string()) +
      " TIDEWELL_SPELL_WORDS=" + ShellQuote((dir / "words.txt").string()) + " timeout 60 " +
      ShellQuote(program) + " " + arguments + " < " + ShellQuote(input) + " > " + ShellQuote(out.string()) +
      " 2> " + ShellQuote(err.string());
  const int raw = std::system(command.c_str());
  Outcome o;
  // `std::system` returns a wait status, not the exit code: an exit with 2 typically arrives as
  // 512, and WEXITSTATUS turns it back into 2.
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

// For paths that go into an argument string. Without the quoting, a space in the scratch path
// would split one argument into two and change the case being tested.
std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// A case of wrong use: the arguments and a part of the message that must name the fault.
struct WrongUse {
  // Shell text handed to RunHost unchanged. An empty string runs the host with no arguments at
  // all.
  std::string arguments;
  std::string message;
};

// Runs each case with empty standard input and checks the four marks of a usage error: status 2,
// the message, the pointer to --help, and nothing on standard output. The checks are EXPECTs, so
// one failing case does not hide those after it, and the trace tells which arguments failed. Cases
// share `dir`, so a file made by one would be visible to the next.
void ExpectWrongUses(const fs::path& dir, const char* program, const std::vector<WrongUse>& cases) {
  for (const WrongUse& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = RunHost(dir, program, c.arguments);
    EXPECT_EQ(2, o.status) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(c.message)) << o.err;
    EXPECT_NE(std::string::npos, o.err.find("--help' for more information")) << o.err;
    EXPECT_EQ("", o.out);
  }
}

}  // namespace

// Help goes to standard output with status 0, as does the version; nothing on standard error.
TEST(host_command_line, EveryHostAnswersHelpAndVersion) {
  const fs::path dir = tw_testing::ScratchDir("hosts_help");
  const struct {
    const char* program;
    // The name the host must print for itself in its usage and version lines, which is compared
    // apart from the path it is started by.
    const char* name;
  } hosts[] = {{MLWRENDER_FILE, "mlwrender"},
               {SITEPREP_FILE, "siteprep"},
               {SPELLCHECK_FILE, "spellcheck"},
               {PUBLISH_FILE, "publish"}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.name);
    for (const char* help : {"--help", "-h"}) {
      const Outcome o = RunHost(dir, h.program, help);
      EXPECT_EQ(0, o.status);
      // `rfind(text, 0)` can match at position 0 alone, so a result of 0 means "starts with". The
      // space after the name keeps a longer name with the same beginning from passing.
      EXPECT_EQ(0u, o.out.rfind(std::string("usage: ") + h.name + " ", 0)) << o.out;
      EXPECT_NE(std::string::npos, o.out.find("Exit status: 0")) << o.out;
      EXPECT_EQ("", o.err);
    }
    const Outcome v = RunHost(dir, h.program, "--version");
    EXPECT_EQ(0, v.status);
    EXPECT_EQ(0u, v.out.rfind(std::string(h.name) + " (Tidewell) ", 0)) << v.out;
    EXPECT_EQ("", v.err);
  }
  fs::remove_all(dir);
}

// Most cases pair a valid picture with one bad argument, so the message can come from that
// argument alone.
TEST(host_command_line, MlwrenderNamesEachWrongUse) {
  const fs::path dir = tw_testing::ScratchDir("hosts_mlwrender_usage");
  const std::string p = ShellQuote(SAMPLE_PICTURE);
  // A folder with a picture's name, for the case where the output path is an existing folder.
  fs::create_directories(dir / "folder.bmp");
  // The number cases cover text that is no number (`abc`), trailing characters (`2x`), a value out
  // of range (`--zoom 0`, `--bpp 7`), a fraction where a whole number is due (`1.5`), and
  // 99999999999999999999, which is above the largest 64-bit value of 18446744073709551615. An
  // expected message that ends at the colon checks just that the option and its value are named.
  ExpectWrongUses(dir, MLWRENDER_FILE,
                  {
                      {p + " x.bmp --bogus", "unknown option --bogus"},
                      {p + " x.bmp --bpp 7", "--bpp 7: the bits per pixel are 1, 4, 8, 16, 24 or 32"},
                      {p + " x.bmp --bpp", "--bpp needs a value"},
                      {p + " x.bmp --zoom abc", "--zoom abc: the zoom is a number"},
                      {p + " x.bmp --zoom 0", "--zoom 0: the zoom is a number"},
                      {p + " x.bmp --zoom 2x", "--zoom 2x:"},
                      {p + " x.bmp --dither 4", "--dither 4: the dither is 1, 2 or 3"},
                      {p + " x.bmp --window 0x5", "--window 0x5:"},
                      {p + " x.bmp --chunk 99999999999999999999", "--chunk 99999999999999999999:"},
                      {p + " x.bmp --memory 1.5", "--memory 1.5:"},
                      {p + " x.bmp --print 10x10", "--print needs a value (a size and a file name)"},
                      {p, "no output given"},
                      {"", "no picture given"},
                      {p + " a.bmp b.bmp", "not b.bmp"},
                      {p + " x.bmp --interlace", "--interlace applies with --gif only"},
                      {p + " x.bmp --flat --zoom 2", "--zoom does not apply with --flat"},
                      {"- x.bmp --flat", "--flat reads a named file"},
                      {Q(dir) + " x.bmp", "is a folder, not a picture"},
                      {p + " folder.bmp", "folder.bmp: is a folder"},
                      // An output named for another format than the one written.
                      {p + " o.png", "o.png: the name says PNG, but the output is written as BMP"},
                      {p + " O.JPG", "O.JPG: the name says JPEG"},
                      {p + " x.bmp --mask m.tif", "m.tif: the name says TIFF, but --mask is written as BMP"},
                      {p + " --gif o.bmp", "o.bmp: the name says BMP, but --gif is written as GIF"},
                      {p + " --ps o.gif", "--ps is written as PostScript"},
                      {p + " - --gif -", "only one output can go to standard output"},
                  });
  // Wrong use has to be found before an output is created: `x.bmp` is the output in most of the
  // cases above, yet it must not exist after all of them have run.
  EXPECT_FALSE(fs::exists(dir / "o.png"));
  EXPECT_FALSE(fs::exists(dir / "x.bmp"));
  fs::remove_all(dir);
}

// The statuses past the command line, and "-" as standard input and output, never a file.
TEST(host_command_line, MlwrenderStatusesAndStandardStreams) {
  const fs::path dir = tw_testing::ScratchDir("hosts_mlwrender_streams");
  const std::string p = ShellQuote(SAMPLE_PICTURE);
  // This file can be opened but holds no picture, so it separates "not a picture" from "cannot be
  // opened" further down. Both end with status 1.
  WriteFile(dir / "junk.bmp", "not a picture at all");

  const Outcome file = RunHost(dir, MLWRENDER_FILE, p + " out.bmp --chunk 100");
  // An ASSERT leaves the test at once, as the comparisons below need this output. It also skips
  // the `remove_all` at the end, so the scratch folder stays for inspection.
  ASSERT_EQ(0, file.status) << file.err;
  EXPECT_EQ("BMP 48 x 32, 0 palette entries\n", file.out);
  const std::string written = ReadFile(dir / "out.bmp");
  // The later runs are compared with these bytes. Were they empty, two runs that wrote nothing
  // would count as equal.
  ASSERT_FALSE(written.empty());

  // To standard output: the same bytes, the description moves to standard error.
  const Outcome toStdout = RunHost(dir, MLWRENDER_FILE, p + " - --chunk 100");
  EXPECT_EQ(0, toStdout.status) << toStdout.err;
  // Compared inside EXPECT_TRUE, so a mismatch does not print two binary pictures into the test
  // log.
  EXPECT_TRUE(toStdout.out == written);
  EXPECT_NE(std::string::npos, toStdout.err.find("BMP 48 x 32"));
  // From standard input, in small chunks.
  const Outcome fromStdin = RunHost(dir, MLWRENDER_FILE, "- in.bmp --chunk 100", SAMPLE_PICTURE);
  EXPECT_EQ(0, fromStdin.status) << fromStdin.err;
  EXPECT_TRUE(ReadFile(dir / "in.bmp") == written);
  // Covers both runs above: "-" as output and "-" as input must each stand for a stream and leave
  // no file of that name.
  EXPECT_FALSE(fs::exists(dir / "-"));

  // A zoomed picture keeps the window at the picture's size: 48 x 32 in the BMP header.
  ASSERT_EQ(0, RunHost(dir, MLWRENDER_FILE, p + " zoomed.bmp --zoom 0.25").status);
  const std::string zoomed = ReadFile(dir / "zoomed.bmp");
  // The width and height fields end at byte 18 + 8 = 26, so a shorter file has to stop the test
  // before `substr`.
  ASSERT_GE(zoomed.size(), 26u);
  // In a BMP the 14-byte file header and the 4-byte size of the info header come first, so the
  // width is at offset 18 and the height at 22, both little-endian: 0x30 is 48 and 0x20 is 32. The
  // explicit length 8 is needed because the literal holds zero bytes, at the first of which a
  // plain C string would end.
  EXPECT_EQ(std::string("\x30\0\0\0\x20\0\0\0", 8), zoomed.substr(18, 8));

  // Status 1 is for a picture that cannot be opened or read, 3 for an output that cannot be
  // written, whichever format it has, and 4 for a mask asked of a picture without one.
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {"no-such.bmp out2.bmp", 1, "no-such.bmp: cannot be opened"},
      {"junk.bmp out2.bmp", 1, "junk.bmp: not a picture this library reads"},
      {p + " no/such/folder/out.bmp", 3, "no/such/folder/out.bmp: cannot be written"},
      {p + " --gif no/such/folder/out.gif", 3, "no/such/folder/out.gif: cannot be written"},
      {p + " --ps no/such/folder/out.ps", 3, "no/such/folder/out.ps: cannot be written"},
      // The display bitmap is written; the mask the picture lacks is not.
      {p + " masked.bmp --mask mask.bmp", 4, "the picture has no mask; mask.bmp is not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = RunHost(dir, MLWRENDER_FILE, c.arguments);
    EXPECT_EQ(c.status, o.status) << o.err;
    EXPECT_NE(std::string::npos, o.err.find(c.message)) << o.err;
  }
  // A failed read must not leave an output behind, while status 4 is a partial success:
  // `masked.bmp` exists and `mask.bmp` does not.
  EXPECT_FALSE(fs::exists(dir / "out2.bmp"));
  EXPECT_TRUE(fs::exists(dir / "masked.bmp"));
  EXPECT_FALSE(fs::exists(dir / "mask.bmp"));
  fs::remove_all(dir);
}

// The site folder is real, so a case fails for its command, option or path count and not for a
// missing folder. The `--code` case passes 70 characters against a limit of 64.
TEST(host_command_line, SiteprepNamesEachWrongUse) {
  const fs::path dir = tw_testing::ScratchDir("hosts_siteprep_usage");
  // Also serves as the path that exists but is no folder.
  WriteFile(dir / "Site" / "index.htm", "<p>home</p>");
  const std::string site = Q(dir / "Site");
  ExpectWrongUses(dir, SITEPREP_FILE,
                  {
                      {"", "no command given"},
                      {"publish " + site, "unknown command publish"},
                      {"prepare " + site + " --level 99", "--level 99: the level is a number from 0 to 9"},
                      {"prepare " + site + " --level abc", "--level abc: the level is a number from 0 to 9"},
                      {"prepare " + site + " --level -1", "--level -1:"},
                      {"prepare " + site + " --level", "--level needs a value"},
                      {"prepare " + site + " --stop-at 5", "--stop-at 5: the notice to stop at is 6"},
                      {"prepare " + site + " --fast", "prepare takes no option --fast"},
                      {"prepare", "prepare takes one path, not 0"},
                      {"prepare " + site + " " + site, "prepare takes one path, not 2"},
                      {"prepare " + Q(dir / "Site" / "index.htm"), "index.htm is not a folder"},
                      {"prepare " + site + " --code " + std::string(70, 'k'), "the code is longer than 64"},
                      {"commit " + site + " --clean", "commit takes no option --clean"},
                      {"unpack " + site, "unpack takes an archive and a destination, not 1"},
                  });
  // Nothing was prepared by any of them.
  EXPECT_FALSE(fs::exists(dir / "Site" / "_a_c_c_t.zip"));
  fs::remove_all(dir);
}

// The notices by name with host paths, and a last line whose counts match the archive as
// unzip lists it.
TEST(host_command_line, SiteprepCountsWhatAPrepareDid) {
  TW_REQUIRE_TOOL("unzip");
  const fs::path dir = tw_testing::ScratchDir("hosts_siteprep_counts");
  const fs::path site = dir / "Site";
  WriteFile(site / "keep.htm", "kept");
  WriteFile(site / "change.htm", "before");
  WriteFile(site / "gone.htm", "deleted later");
  WriteFile(site / "Sub" / "old.htm", "also deleted");
  // Nothing has been committed yet, so all four files count as new, the one in the subfolder
  // included.
  const Outcome first = RunHost(dir, SITEPREP_FILE, "prepare " + Q(site));
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_NE(std::string::npos, first.out.find("\nresult 0 (done): 4 new, 0 changed, 0 deleted, "))
      << first.out;
  // The commit makes the present files the state that the next `prepare` compares with. Without it
  // the second run would again report everything as new, with nothing changed or deleted.
  ASSERT_EQ(0, RunHost(dir, SITEPREP_FILE, "commit " + Q(site)).status);

  // After these edits the site holds keep.htm (4 bytes), change.htm (13) and new one.htm (3),
  // which gives the 3 files and 20 bytes expected below. The new and the changed file are to be
  // packed, 3 + 13 = 16 bytes, and the two removed files are counted as deleted. The space in the
  // new name tests that it passes whole through the notices and the archive.
  WriteFile(site / "change.htm", "after, longer");
  WriteFile(site / "new one.htm", "new");
  fs::remove(site / "gone.htm");
  fs::remove(site / "Sub" / "old.htm");
  const Outcome o = RunHost(dir, SITEPREP_FILE, "prepare " + Q(site) + " --level 0");
  ASSERT_EQ(0, o.status) << o.err;
  const fs::path archive = site / "_a_c_c_t.zip";
  // The size is read from the archive on disk after the run, so the printed count is held against
  // the real file. This has to come before the later `prepare` runs, which work on the same site.
  const std::string last = "result 0 (done): 1 new, 1 changed, 2 deleted, " +
                           std::to_string(fs::file_size(archive)) + " bytes packed into " + archive.string() +
                           "\n";
  // Guards the subtraction in the next check: with a shorter output the unsigned difference would
  // wrap round and `substr` would throw instead of reporting a failure.
  ASSERT_GE(o.out.size(), last.size());
  EXPECT_EQ(last, o.out.substr(o.out.size() - last.size())) << o.out;
  EXPECT_EQ(0u, o.out.find("folder " + site.string() + "\n")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("site: 3 files, 20 bytes\n")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("to pack: 2 files, 16 bytes\n")) << o.out;
  EXPECT_NE(std::string::npos, o.out.find("new or changed: " + (site / "new one.htm").string() + "\n"))
      << o.out;
  EXPECT_NE(std::string::npos, o.out.find("packing: change.htm\n")) << o.out;
  // No raw records and no Windows paths.
  EXPECT_EQ(std::string::npos, o.out.find("notice ")) << o.out;
  // A colon followed by a backslash, as after a drive letter.
  EXPECT_EQ(std::string::npos, o.out.find(":\\")) << o.out;
  // The two files sent, beside the new list, are what unzip finds.
  const fs::path names = dir / "names.txt";
  // `-Z1` prints one bare name per line, so the name with a space stays whole. The C locale sorts
  // by byte value, which puts `_` before the small letters on every machine. The status checked is
  // that of `sort`, the last command in the pipe; a failure of `unzip` shows in the comparison of
  // names instead.
  ASSERT_EQ(0, std::system(("unzip -Z1 " + Q(archive) + " | LC_ALL=C sort > " + Q(names)).c_str()));
  EXPECT_EQ("_a_c_c_t.tin\nchange.htm\nnew one.htm\n", ReadFile(names));

  // --verbose adds every record on standard error; the standard output stays the same.
  const Outcome verbose = RunHost(dir, SITEPREP_FILE, "prepare " + Q(site) + " --level 0 --verbose");
  EXPECT_EQ(0, verbose.status);
  EXPECT_NE(std::string::npos, verbose.err.find("notice 6 (total size) percent 3 value 20 ")) << verbose.err;
  EXPECT_NE(std::string::npos, verbose.err.find("notice 1 (complete) percent 100 value 0 ")) << verbose.err;
  EXPECT_EQ(std::string::npos, verbose.out.find("notice ")) << verbose.out;
  // Stopped at the total size notice: named, exit 1.
  const Outcome stopped = RunHost(dir, SITEPREP_FILE, "prepare " + Q(site) + " --stop-at 6");
  EXPECT_EQ(1, stopped.status);
  EXPECT_NE(std::string::npos, stopped.out.find("\nresult 106 (stopped)\n")) << stopped.out;
  fs::remove_all(dir);
}

TEST(host_command_line, SpellcheckNamesEachWrongUse) {
  const fs::path dir = tw_testing::ScratchDir("hosts_spellcheck_usage");
  // The text exists, so the cases that name it can fail for nothing but the rest of their command
  // line.
  WriteFile(dir / "in.txt", "Teh text\n");
  ExpectWrongUses(dir, SPELLCHECK_FILE,
                  {
                      {"", "no text file given"},
                      {Q(dir), "is a folder, not a text file"},
                      {"in.txt in.txt", "one text file, not in.txt as well"},
                      {"in.txt -o", "-o needs a file name"},
                      {"in.txt -o a.txt -o b.txt", "-o is given twice"},
                      {"in.txt -o " + Q(dir), "is a folder, not a file name"},
                      {"in.txt --fix", "unknown option --fix"},
                      {"-", "the text cannot come from standard input"},
                  });
  // A text that cannot be read is a failure of the run and not wrong use, hence status 1 and a
  // check apart from the table.
  const Outcome missing = RunHost(dir, SPELLCHECK_FILE, "no-such.txt");
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("cannot read no-such.txt")) << missing.err;
  fs::remove_all(dir);
}

// An output that cannot be written is known before the first question: nothing is asked.
TEST(host_command_line, SpellcheckRefusesAnUnwritableOutputBeforeAsking) {
  const fs::path dir = tw_testing::ScratchDir("hosts_spellcheck_unwritable");
  WriteFile(dir / "in.txt", "Teh text\n");
  WriteFile(dir / "answers.txt", "change\n");
  WriteFile(dir / "plain", "a file, not a folder");
  // One path has a parent folder that does not exist, the other a parent that is a plain file.
  // Neither depends on permission bits, so both fail for a test run as root too.
  for (const std::string& out : {std::string("/nonexistent/x.txt"), (dir / "plain" / "x.txt").string()}) {
    SCOPED_TRACE(out);
    // An answer is waiting on standard input, so a host that asked first would print its question
    // and be caught by the "Not in dictionary" check.
    const Outcome o =
        RunHost(dir, SPELLCHECK_FILE, "in.txt -o " + ShellQuote(out), (dir / "answers.txt").string());
    EXPECT_EQ(1, o.status);
    EXPECT_EQ(0u, o.err.find("spellcheck: cannot write " + out + ": ")) << o.err;
    EXPECT_EQ(std::string::npos, o.err.find("Not in dictionary")) << o.err;
    EXPECT_EQ("", o.out);
  }
  fs::remove_all(dir);
}

// OUT is replaced whole, keeps its permissions and leaves no temporary file; "-o -" is
// standard output. The suggestions come in the engine's order (as hunspell gives them),
// the first one is what "Change to" starts with, and a number picks by that order.
TEST(host_command_line, SpellcheckWritesOutputWholeAndShowsTheEnginesOrder) {
  TW_REQUIRE_TOOL("hunspell");
  const fs::path dir = tw_testing::ScratchDir("hosts_spellcheck_output");
  WriteFile(dir / "in.txt", "Teh text\n");
  WriteFile(dir / "out.txt", "an older text that is replaced\n");
  // Under the common umask of 022 a newly created file would get 0644, so 0640 shows that the
  // permissions of the old file were carried over.
  fs::permissions(dir / "out.txt", fs::perms(0640));
  // hunspell's own suggestions for the word, in its order.
  const fs::path theirs = dir / "hunspell.txt";
  // In `-a` mode hunspell answers an unknown word with a line like `& Teh COUNT 0: The, Eh`. The
  // `sed` prints just that line, with everything up to the colon and space removed.
  ASSERT_EQ(
      0, std::system(
             ("echo Teh | hunspell -d en_US -a | sed -n 's/^& Teh [0-9]* 0: //p' > " + Q(theirs)).c_str()));
  std::vector<std::string> engine;
  {
    std::istringstream in(ReadFile(theirs));
    // Splits at the commas and trims each piece, so `The, Eh` and a line end become "The" and
    // "Eh". At most 12 are kept. As the expected text further down has "Change to" right after the
    // last of them, the host must not list more than 12 either.
    for (std::string s; std::getline(in, s, ',') && engine.size() < 12;) {
      while (!s.empty() && (s[0] == ' ' || s.back() == '\n'))
        s[0] == ' ' ? s.erase(0, 1) : s.erase(s.size() - 1);
      engine.push_back(s);
    }
  }
  // The answers pick number 3, which is `engine[2]`, so fewer suggestions would make the index
  // invalid.
  ASSERT_GE(engine.size(), 3u) << ReadFile(theirs);
  // The third suggestion, picked by its number, then changed.
  WriteFile(dir / "answers.txt", "3\nchange\n");
  const Outcome o = RunHost(dir, SPELLCHECK_FILE, "in.txt -o out.txt", (dir / "answers.txt").string());
  ASSERT_EQ(0, o.status) << o.err;
  // The number must not change the text by itself: it fills "Change to" with the third suggestion,
  // and the `change` that follows applies it. The older, longer text in out.txt must be gone
  // completely.
  EXPECT_EQ(engine[2] + " text\n", ReadFile(dir / "out.txt"));
  EXPECT_EQ(fs::perms(0640), fs::status(dir / "out.txt").permissions() & fs::perms::all);
  std::string shown;
  // Builds the list as the host must print it, numbered from 1, for example `  1. The`. Matching
  // it as one block with the lines around it checks the order, the numbering and the starting
  // value together.
  for (size_t i = 0; i < engine.size(); ++i) shown += "  " + std::to_string(i + 1) + ". " + engine[i] + "\n";
  EXPECT_NE(std::string::npos, o.err.find("Suggestions:\n" + shown + "Change to: " + engine[0] + "\n"))
      << o.err;
  EXPECT_NE(std::string::npos, o.err.find("Change to: " + engine[2] + "\n")) << o.err;
  EXPECT_NE(std::string::npos, o.err.find("only fills \"Change to\"")) << o.err;
  // Looks for names that begin with a dot in the output's own folder. The iterator skips `.` and
  // `..` by itself, so neither can trip the check.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE('.', e.path().filename().string()[0]) << "left behind: " << e.path();

  // The same answers are replayed on the unchanged in.txt. The whole of standard output must be
  // the corrected text, so the questions may not appear there.
  const Outcome toStdout = RunHost(dir, SPELLCHECK_FILE, "in.txt -o -", (dir / "answers.txt").string());
  EXPECT_EQ(0, toStdout.status) << toStdout.err;
  EXPECT_EQ(engine[2] + " text\n", toStdout.out);
  EXPECT_FALSE(fs::exists(dir / "-"));
  fs::remove_all(dir);
}

TEST(host_command_line, PublishNamesEachWrongUse) {
  const fs::path dir = tw_testing::ScratchDir("hosts_publish_usage");
  // Neither `app` nor `site` exists in the scratch folder, so these messages must come from the
  // command line alone, before either folder is looked for.
  ExpectWrongUses(dir, PUBLISH_FILE,
                  {
                      {"", "no operation given"},
                      {"upload app site", "unknown operation upload"},
                      {"publish app", "publish takes APPDIR and SITE"},
                      {"publish app site extra", "publish takes APPDIR and SITE"},
                      {"publish app site --fast", "unknown option --fast"},
                      {"setup app", "setup needs --destination DEST"},
                      {"setup app --destination", "--destination needs a value"},
                      {"setup app --target x", "unknown option --target"},
                  });
  // A missing application folder gives status 2 as well, but it is checked outside the table, for
  // its status and message alone.
  const Outcome noFolder = RunHost(dir, PUBLISH_FILE, "info " + Q(dir / "none") + " " + Q(dir));
  EXPECT_EQ(2, noFolder.status);
  EXPECT_NE(std::string::npos, noFolder.err.find("no application folder")) << noFolder.err;
  EXPECT_FALSE(fs::exists(dir / "app"));
  fs::remove_all(dir);
}
