// The zip library stand-in: packing, exclusions, levels, codes, callbacks, and unpacking
// that never leaves the destination folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <map>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "DeflatePool.h"
#include "dunzip.h"
#include "ZipText.h"
#include "dzip.h"
#include "tw_testing/corpus.h"
#include "tw_testing/files.h"

namespace fs = std::filesystem;

namespace {

using tw_testing::FolderContents;
using tw_testing::ReadFile;
using tw_testing::WriteFile;

// Callers paste paths into cmd without quoting them, so scratch paths must hold no spaces or shell
// characters.
int Shell(const std::string& cmd) { return tw_testing::QuietShell(cmd); }

// Shared record of one job. The three callbacks below reach it through their context pointer, log
// into it, and take their answers from it; tests set the answers before the job and read the logs
// after it.
struct Calls {
  std::vector<std::pair<std::string, int>> a, b;
  int queries = 0;
  // Counted from 0, with -1 for never. ProgressA logs the call before it compares, so cancelAt = 2
  // lets two calls pass (sizes 1 and 2) and answers 1 from the third on (3 > 2).
  int cancelAt = -1;                                // answer non-zero to the n-th call of A
  int cancelBAt = -1;                               // the same for B
  // Called from within ProgressA after the call is logged and before it is answered, so a test can
  // change the disk in the middle of a job. Left empty, it is skipped.
  std::function<void(const std::string&)> onEntry;  // run as an entry begins
};

// A null text is logged as an empty string, since building a std::string from a null pointer is
// undefined.
int ProgressA(const char* text, int number, void* context) {
  auto* c = static_cast<Calls*>(context);
  c->a.emplace_back(text ? text : "", number);
  if (c->onEntry) c->onEntry(text ? text : "");
  return c->cancelAt >= 0 && int(c->a.size()) > c->cancelAt ? 1 : 0;
}
// Works as ProgressA does, without the hook: cancelBAt = 1 accepts the first call and answers 1
// from the second on.
int ProgressB(const char* text, int number, void* context) {
  auto* c = static_cast<Calls*>(context);
  c->b.emplace_back(text ? text : "", number);
  return c->cancelBAt >= 0 && int(c->b.size()) > c->cancelBAt ? 1 : 0;
}
// Answers 0 to every question, which the round-trip test relies on to have existing files
// replaced. Only the number of questions is kept.
int Query(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, void* context) {
  ++static_cast<Calls*>(context)->queries;
  return 0;
}

// One packing job, set up by the constructor and run by operator(). The command holds pointers to
// this object's own calls, so an instance must not be copied or moved: the copy's callbacks would
// still log into the original.
struct Pack {
  ZipCommand cmd{};
  std::string archive, items, exclusions, password;
  Calls calls;
  Pack(std::string archivePath, std::string itemText, bool recurse = true, int level = 9) {
    archive = std::move(archivePath);
    items = std::move(itemText);
    cmd.structSize = sizeof(ZipCommand);
    cmd.function = ZipFunctionAdd;
    cmd.recurse = recurse;
    cmd.level = level;
    cmd.relativeNames = 1;
    cmd.progressA = ProgressA;
    cmd.progressAContext = &calls;
    cmd.progressB = ProgressB;
    cmd.progressBContext = &calls;
    cmd.query = Query;
    cmd.queryContext = &calls;
    cmd.version = 3;
  }
  // The string pointers are taken here rather than in the constructor, because tests assign
  // exclusions and password afterwards and an assignment may move the characters. Fields not set
  // here, such as structSize and function, keep whatever a test wrote into cmd.
  int operator()() {
    cmd.archivePath = archive.c_str();
    cmd.itemList = items.c_str();
    // The flags follow from the strings: an empty exclusion text switches exclusions off, and an
    // empty password switches encryption off and is passed as null.
    cmd.useExclusions = exclusions.empty() ? 0 : 1;
    cmd.exclusionList = exclusions.c_str();
    cmd.encrypt = password.empty() ? 0 : 1;
    cmd.password = password.empty() ? nullptr : password.c_str();
    return dzip(&cmd);
  }
};

// One unpacking job, built like Pack and with the same rule against copying or moving it. By
// default it takes every entry; a test narrows items before the call.
struct Unpack {
  UnzipCommand cmd{};
  std::string archive, items = "*.*", destination, password;
  Calls calls;
  Unpack(std::string a, std::string d) : archive(std::move(a)), destination(std::move(d)) {
    cmd.structSize = sizeof(UnzipCommand);
    cmd.function = UnzipFunctionExtract;
    cmd.entryIndex = -1;
    // With overwrite set the query is still expected for files that exist; the round-trip test
    // counts those questions.
    cmd.overwrite = cmd.useFolderNames = cmd.quiet = 1;
    cmd.progressA = ProgressA;
    cmd.progressAContext = &calls;
    cmd.progressB = ProgressB;
    cmd.progressBContext = &calls;
    // Set for plain archives too, along with an empty, non-null password. An encrypted archive
    // opened that way must give ZipErrPassword.
    cmd.decrypt = 1;
    cmd.query = Query;
    cmd.queryContext = &calls;
    cmd.version = 2;
  }
  int operator()() {
    cmd.archivePath = archive.c_str();
    cmd.itemList = items.c_str();
    cmd.destination = destination.c_str();
    cmd.password = password.c_str();
    return dunzip(&cmd);
  }
};

// Entry name -> contents, read back with libzip.
std::map<std::string, std::string> ArchiveContents(const fs::path& archive, const char* password = nullptr) {
  // An archive that cannot be opened gives an empty map, the same as one without entries, so a
  // caller must compare with contents or a count that is not empty.
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  // Has to come before the first zip_fopen_index, which uses the default password to open
  // encrypted entries.
  if (password) zip_set_default_password(za, password);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    std::string data;
    if (zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
      char buf[4096];
      // zip_fread gives 0 at the end and -1 on an error, and both end the loop. An entry that
      // breaks part-way therefore shows up as shortened data.
      zip_int64_t n;
      while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
      zip_fclose(f);
    } else {
      // The entry stays in the map with a marker, so a comparison points at the entry that failed
      // instead of reporting it as absent.
      data = "<unreadable>";
    }
    out[zip_get_name(za, zip_uint64_t(i), 0)] = data;
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

// Builds a small site of five files, three at the top, one in img and one in img/deep. Many tests
// count on exactly these numbers, so a file added here changes their expected sizes.
class zipPack : public ::testing::Test {
 protected:
  fs::path dir, site, archive;
  void SetUp() override {
    // The folder is named after the running test, which keeps the tests of this fixture out of
    // each other's files.
    dir = tw_testing::ScratchDir(std::string("zip_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    site = dir / "site";
    archive = dir / "out.zip";
    WriteFile(site / "index.htm", "<html>index</html>");
    // The mixed case matters to the exclusion test, and the long run of one letter gives the
    // deflating levels something to shrink.
    WriteFile(site / "Style.CSS", std::string(30000, 'c'));
    WriteFile(site / "noext", "plain");
    WriteFile(site / "img" / "a.gif", "GIF89a....");
    WriteFile(site / "img" / "deep" / "b.jpg", std::string(5000, 'j'));
  }
};

TEST_F(zipPack, RecursivePackMatchesFolderAndPassesUnzipTest) {
  Pack pack(archive.string(), "\"" + site.string() + "/*.*\"");
  ASSERT_EQ(pack(), 0);
  EXPECT_EQ(Shell("unzip -t " + archive.string()), 0);
  EXPECT_EQ(ArchiveContents(archive), FolderContents(site));
  // The callbacks came with their context: one A per entry, B from 0 to 100 per entry.
  EXPECT_EQ(pack.calls.a.size(), 5u);
  EXPECT_EQ(pack.calls.a.front().second, 0);
  // Counts the 100s over all entries: one missing and one reported twice would both move the sum
  // away from 5.
  int hundreds = 0;
  for (auto& [name, n] : pack.calls.b) hundreds += n == 100;
  EXPECT_EQ(hundreds, 5);
}

TEST_F(zipPack, WithoutRecursionTakesTheTopFolderOnly) {
  Pack pack(archive.string(), site.string() + "/*.*", false);
  ASSERT_EQ(pack(), 0);
  auto got = ArchiveContents(archive);
  // The count rules out anything from img, and noext shows that *.* also takes a name without a
  // dot.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(got.count("index.htm") && got.count("noext") && got.count("Style.CSS"));
}

TEST_F(zipPack, ExclusionsMatchThePathBelowTheItemFolderWithoutCase) {
  Pack pack(archive.string(), "\"" + site.string() + "\\*.*\"");
  // Five files less three leave two. The comparison covers the whole path below the item folder,
  // and * runs across folder separators: *.gif removes img/a.gif, while the bare b.jpg tried
  // further down does not reach img/deep/b.jpg.
  pack.exclusions = "\"style.css\" \"IMG\\DEEP\\B.JPG\" \"*.gif\"";
  ASSERT_EQ(pack(), 0);
  auto got = ArchiveContents(archive);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_TRUE(got.count("index.htm") && got.count("noext"));
  // Names below a folder are not matched by a bare name of another folder level.
  Pack again(archive.string(), "\"" + site.string() + "\\*.*\"");
  again.exclusions = "\"b.jpg\"";
  ASSERT_EQ(again(), 0);
  EXPECT_TRUE(ArchiveContents(archive).count("img/deep/b.jpg"));
}

TEST_F(zipPack, LevelZeroStoresAndOtherLevelsDeflate) {
  for (int level : {0, 1, 9}) {
    // Each level starts without an archive, so entry 0 is the one this round has written.
    fs::remove(archive);
    Pack pack(archive.string(), site.string() + "/Style.CSS", false, level);
    ASSERT_EQ(pack(), 0);
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_TRUE(za);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_EQ(st.comp_method, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << level;
    // The item named a single file by its full path, yet only the part below its folder is stored.
    EXPECT_STREQ(st.name, "Style.CSS");
    zip_discard(za);
    EXPECT_EQ(Shell("unzip -t " + archive.string()), 0);
  }
}

TEST_F(zipPack, TheArchiveIsNeverAddedToItself) {
  // Here the archive is written into the very folder being packed. The first job runs before the
  // archive exists, the second finds the finished one among the files and has to pass over it.
  fs::path inside = site / "_a_c_c_t.zip";
  Pack first(inside.string(), site.string() + "/*.*");
  ASSERT_EQ(first(), 0);
  Pack second(inside.string(), site.string() + "/*.*");  // archive exists now
  ASSERT_EQ(second(), 0);
  auto got = ArchiveContents(inside);
  EXPECT_EQ(got.count("_a_c_c_t.zip"), 0u);
  EXPECT_EQ(got.size(), 5u);
  EXPECT_EQ(Shell("unzip -t " + inside.string()), 0);
}

TEST_F(zipPack, WindowsPathsWithDriveAndBackslashesAreTaken) {
  // C: is the host root unless configured otherwise.
  std::string win = "C:" + site.string();
  for (char& c : win)
    if (c == '/') c = '\\';
  Pack pack("C:" + archive.string(), "\"" + win + "\\*.*\"");
  ASSERT_EQ(pack(), 0);
  EXPECT_EQ(ArchiveContents(archive), FolderContents(site));
}

TEST_F(zipPack, ArchiveCodeEncryptsEveryEntryWithAes) {
  Pack pack(archive.string(), site.string() + "/*.*");
  pack.password = "s3cret code";
  ASSERT_EQ(pack(), 0);
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  ASSERT_TRUE(za);
  // Each entry is asked for its method, since encryption in a zip archive is set per entry and one
  // could be left plain while the others are not.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, zip_uint64_t(i), 0, &st), 0);
    EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256);
  }
  zip_discard(za);
  EXPECT_EQ(ArchiveContents(archive, "s3cret code"), FolderContents(site));
  // The code is not stored anywhere in the archive.
  EXPECT_EQ(ReadFile(archive).find("s3cret code"), std::string::npos);

  fs::path dest = dir / "dest";
  // The three attempts share dest. A file left under some other name by the two refused ones would
  // make the last comparison with the site fail.
  Unpack wrong(archive.string(), dest.string());
  wrong.password = "wrong";
  EXPECT_EQ(wrong(), ZipErrPassword);
  Unpack none(archive.string(), dest.string());
  EXPECT_EQ(none(), ZipErrPassword);
  Unpack right(archive.string(), dest.string());
  right.password = "s3cret code";
  ASSERT_EQ(right(), 0);
  EXPECT_EQ(FolderContents(dest), FolderContents(site));
}

TEST_F(zipPack, ErrorsAndNothingToDo) {
  Pack none(archive.string(), site.string() + "/*.none");
  EXPECT_EQ(none(), ZipErrNothingToDo);
  EXPECT_FALSE(fs::exists(archive));
  Pack empty(archive.string(), "");
  EXPECT_EQ(empty(), ZipErrNothingToDo);

  Pack bad(archive.string(), site.string() + "/*.*");
  // Written straight into cmd: operator() does not touch structSize or function, so the unaccepted
  // values reach dzip as they are.
  bad.cmd.structSize = 188;
  EXPECT_EQ(bad(), ZipErrBadRecord);
  Pack badFunction(archive.string(), site.string() + "/*.*");
  badFunction.cmd.function = ZipFunctionDefault;
  EXPECT_EQ(badFunction(), ZipErrBadRecord);
  EXPECT_EQ(dzip(nullptr), ZipErrBadRecord);
  EXPECT_FALSE(fs::exists(archive));

  // A missing folder for the archive is not created and counts as a write error, unlike the
  // destination of an unpack, which is created as needed.
  Pack noFolder((dir / "missing" / "x.zip").string(), site.string() + "/*.*");
  EXPECT_EQ(noFolder(), ZipErrWrite);
}

TEST_F(zipPack, CancelledByACallbackLeavesNoArchive) {
  Pack pack(archive.string(), site.string() + "/*.*");
  // The third entry is refused, when two have already been announced.
  pack.calls.cancelAt = 2;
  EXPECT_EQ(pack(), ZipErrCancelled);
  EXPECT_FALSE(fs::exists(archive));
  // Looks at the whole scratch folder and not just at the archive's name, so a temporary archive
  // under another name would be noticed as well.
  for (auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "site");
}

TEST_F(zipPack, UnpackRoundTripWithItemFilterAndReplaceQuery) {
  Pack pack(archive.string(), site.string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  fs::path dest = dir / "new" / "dest";  // created as needed
  Unpack all(archive.string(), dest.string());
  ASSERT_EQ(all(), 0);
  EXPECT_EQ(FolderContents(dest), FolderContents(site));
  // Nothing existed in the destination, so nothing had to be asked.
  EXPECT_EQ(all.calls.queries, 0);
  EXPECT_EQ(all.calls.a.size(), 5u);
  // Again into the same folder: every file exists, so the query is asked once each.
  Unpack again(archive.string(), dest.string());
  ASSERT_EQ(again(), 0);
  EXPECT_EQ(again.calls.queries, 5);

  fs::path part = dir / "part";
  Unpack some(archive.string(), part.string());
  // As with exclusions, * crosses folder levels: the filter brings img/deep/b.jpg along with
  // img/a.gif.
  some.items = "img/*";
  ASSERT_EQ(some(), 0);
  auto got = FolderContents(part);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_TRUE(got.count("img/a.gif") && got.count("img/deep/b.jpg"));

  // A missing archive and a file that is no archive have different codes: the first cannot be
  // opened, the second opens but does not parse.
  Unpack missing((dir / "none.zip").string(), part.string());
  EXPECT_EQ(missing(), ZipErrArchiveOpen);
  WriteFile(dir / "junk.zip", "this is not a zip archive at all, not even close.....");
  Unpack junk((dir / "junk.zip").string(), part.string());
  EXPECT_EQ(junk(), ZipErrBadArchive);
}

// Hostile names: each archive holds a harmless entry and one that would leave the
// destination; the archive is refused and nothing is written anywhere.
class zipUnpackHostile : public ::testing::TestWithParam<std::string> {};

TEST_P(zipUnpackHostile, IsRefusedAndWritesNothing) {
  std::string id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The name of a parameterised test ends in a slash and an index, which would otherwise make a
  // nested folder.
  for (char& c : id)
    if (c == '/') c = '_';
  fs::path dir = tw_testing::ScratchDir("zip_hostile_" + id);
  fs::path archive = dir / "evil.zip";
  // Three levels deep, so that the names climbing one or two levels still land inside dir, where
  // the before and after comparison sees them. For example ..\..\evil.txt, if followed, would end
  // up in dir/a.
  fs::path dest = dir / "a" / "b" / "dest";
  fs::create_directories(dest);
  // Python's zipfile writes the names as given; it turns backslashes into slashes on
  // Windows only, and stops names at a NUL, so those two are patched in afterwards.
  std::string name = GetParam();
  // The '#' takes the place of each NUL one for one, so the stored name has its final length from
  // the start and can be patched without moving anything.
  std::string stored = name;
  for (char& c : stored)
    if (c == '\0') c = '#';
  // The harmless entry comes first. An unpacker that checked each name only when it got to it
  // would already have written ok.txt by the time it met the bad one.
  std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.writestr('ok.txt','fine')\n"
      "z.writestr(sys.argv[2],'evil')\n"
      "z.close()\n";
  WriteFile(dir / "make.py", script);
  // The name goes through a file to keep the shell out of it.
  WriteFile(dir / "name.txt", stored);
  // Latin-1 turns each byte of the name into one character, and the argument list passes it on
  // without a shell reading it.
  WriteFile(dir / "run.py",
            "import subprocess,sys\n"
            "n=open(sys.argv[2],'rb').read().decode('latin-1')\n"
            "subprocess.check_call([sys.executable,sys.argv[1],sys.argv[3],n])\n");
  ASSERT_EQ(Shell("python3 " + (dir / "run.py").string() + " " + (dir / "make.py").string() + " " +
                  (dir / "name.txt").string() + " " + archive.string()),
            0);
  // The name is stored twice, in the local header and in the directory, so the loop replaces each
  // occurrence. Lengths are equal (a#b.txt and a\0b.txt are both 7 bytes), so offsets and length
  // fields still hold, and as the new text has no '#' there the loop ends.
  if (name.find('\0') != std::string::npos) {
    std::string data = ReadFile(archive);
    std::string from = stored, to = name;
    for (size_t pos; (pos = data.find(from)) != std::string::npos;) data.replace(pos, from.size(), to);
    WriteFile(archive, data);
  }
  // Taken after the helper files and the archive are in place, so any difference afterwards comes
  // from the unpack.
  auto before = FolderContents(dir);
  Unpack unpack(archive.string(), dest.string());
  EXPECT_EQ(unpack(), ZipErrUnsafeName);
  EXPECT_EQ(FolderContents(dir), before);
  // Also notices an empty folder made on the way, which a comparison of file contents may not
  // show.
  EXPECT_TRUE(fs::is_empty(dest));
}

// The names with a NUL need their length spelled out (15 and 7 bytes); without it std::string
// would stop at the NUL and the first would be just "ok". Parts such as ".. " and "..." are
// refused along with the plain "..".
INSTANTIATE_TEST_SUITE_P(Names, zipUnpackHostile,
                         ::testing::Values(std::string("/tmp/evil_abs.txt"), std::string("../evil.txt"),
                                           std::string("x/../../evil.txt"), std::string("..\\..\\evil.txt"),
                                           std::string("x\\..\\..\\evil.txt"), std::string("C:evil.txt"),
                                           std::string("C:\\evil.txt"), std::string("c:/evil.txt"),
                                           std::string("\\evil.txt"), std::string("x/.. /evil.txt"),
                                           std::string("x/.../evil.txt"), std::string("ok\0/../evil.txt", 15),
                                           std::string("a\0b.txt", 7)));

TEST(zipUnpack, DoesNotFollowALinkOutOfTheDestination) {
  fs::path dir = tw_testing::ScratchDir("zip_link");
  fs::path outside = dir / "outside";
  fs::path dest = dir / "dest";
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest / "link");
  fs::path src = dir / "src";
  WriteFile(src / "link" / "x.txt", "through the link");
  Pack pack((dir / "a.zip").string(), src.string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  Unpack unpack((dir / "a.zip").string(), dest.string());
  EXPECT_EQ(unpack(), ZipErrWrite);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(zipNames, SafeNamesSplitIntoComponents) {
  // Names a packer may write that are fine: nested, with "." parts and doubled separators.
  fs::path dir = tw_testing::ScratchDir("zip_safe");
  // The four backslashes become two in the script and one in the stored name, so e\f.txt is
  // expected to unpack as f.txt in folder e. The name ..name.txt only begins with dots and is an
  // ordinary file name.
  WriteFile(dir / "make.py",
            "import zipfile,sys\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.writestr('./a/./b.txt','1')\n"
            "z.writestr('c//d.txt','2')\n"
            "z.writestr('e\\\\f.txt','3')\n"
            "z.writestr('folder/','')\n"
            "z.writestr('..name.txt','4')\n"
            "z.close()\n");
  ASSERT_EQ(Shell("python3 " + (dir / "make.py").string() + " " + (dir / "a.zip").string()), 0);
  Unpack unpack((dir / "a.zip").string(), (dir / "dest").string());
  ASSERT_EQ(unpack(), 0);
  auto got = FolderContents(dir / "dest");
  std::map<std::string, std::string> want{
      {"a/b.txt", "1"}, {"c/d.txt", "2"}, {"e/f.txt", "3"}, {"..name.txt", "4"}};
  EXPECT_EQ(got, want);
  // The entry folder/ has no contents to compare, so it is looked for on its own.
  EXPECT_TRUE(fs::is_directory(dir / "dest" / "folder"));
}

TEST_F(zipPack, BracketedAndQuotedExclusionsMatchOnlyThemselves) {
  // Each file holds its own name, so contents as well as names tell which file was packed.
  for (const char* n : {"*.htm", "a.htm", "q\"x.htm", "[x].htm", "x].htm", "?", "b"}) WriteFile(site / n, n);
  Pack pack(archive.string(), "\"" + site.string() + "/*.*\"");
  // A wildcard, a quote and a bracket, each written so that it matches itself only.
  pack.exclusions = "\"[*].htm\" \"q\"\"x.htm\" \"[[]x].htm\" \"[?]\"";
  ASSERT_EQ(pack(), 0);
  auto got = ArchiveContents(archive);
  for (const char* gone : {"*.htm", "q\"x.htm", "[x].htm", "?"}) EXPECT_FALSE(got.count(gone)) << gone;
  // These would vanish if a bracketed character still acted as a wildcard: a.htm through [*].htm,
  // and the one-letter b through [?].
  for (const char* kept : {"a.htm", "x].htm", "b", "index.htm", "img/a.gif"})
    EXPECT_TRUE(got.count(kept)) << kept;
  // A quoted item with a doubled quote names the file with the quote.
  fs::remove(archive);
  Pack one(archive.string(), "\"" + site.string() + "/q\"\"x.htm\"");
  ASSERT_EQ(one(), 0);
  EXPECT_EQ(ArchiveContents(archive), (std::map<std::string, std::string>{{"q\"x.htm", "q\"x.htm"}}));
}

TEST_F(zipPack, LinksAreNeitherPackedNorFollowed) {
  fs::path outside = dir / "outside";
  WriteFile(outside / "secret.txt", "not part of the site");
  // The links cover a file and a folder outside the site as well as a folder and a file inside it.
  // None of them may add an entry, so the count stays at the five real files.
  fs::create_symlink(outside / "secret.txt", site / "secret.txt");
  fs::create_directory_symlink(outside, site / "out");
  fs::create_directory_symlink("img", site / "img2");
  fs::create_symlink("index.htm", site / "again.htm");
  Pack pack(archive.string(), site.string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  EXPECT_EQ(ArchiveContents(archive), FolderContents(site));
  EXPECT_EQ(ArchiveContents(archive).size(), 5u);
  // Naming a link outright makes no difference; with nothing else to pack, the job has nothing to
  // do.
  Pack named(archive.string(), (site / "again.htm").string());
  EXPECT_EQ(named(), ZipErrNothingToDo);
}

// A file swapped for a link or a named pipe after the folder was listed, just before it is
// read: the link is not followed out of the site, the pipe holds nothing up, and the job
// fails with a read error instead of packing something else.
TEST_F(zipPack, AFileSwappedAfterTheListingIsNotFollowedNorWaitedFor) {
  WriteFile(dir / "outside" / "secret.txt", "not part of the site");
  // Each swap puts something else at the path of the removed file. The ASSERT_EQ in the pipe's
  // lambda leaves only that lambda on failure, not the test.
  const std::pair<const char*, std::function<void(const fs::path&)>> swaps[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(dir / "outside" / "secret.txt", p); }},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& [what, swap] : swaps) {
    for (int level : {0, 6}) {
      SCOPED_TRACE(std::string(what) + " at level " + std::to_string(level));
      // A regular file is put back for every round, because the round before ended with a link or
      // a pipe at this path.
      fs::path victim = site / "index.htm";
      fs::remove(victim);
      WriteFile(victim, "index.htm");
      fs::remove(archive);
      Pack pack(archive.string(), site.string() + "/*.*", true, level);
      // At level 0 nothing reads ahead, so the swap comes before the file is opened.
      bool swapped = false;
      pack.calls.onEntry = [&](const std::string& name) {
        // Acts once, when index.htm is announced; the other entries pass untouched.
        if (swapped || name.find("index.htm") == std::string::npos) return;
        swapped = true;
        fs::remove(victim);
        swap(victim);
      };
      // Opening a pipe for reading normally blocks until a writer appears, and here none ever
      // does, so the job has to come back by itself within the bound.
      auto started = std::chrono::steady_clock::now();
      int result = pack();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
      EXPECT_TRUE(swapped);
      // Only level 0 has a fixed outcome. At level 6 a worker may have read the real file before
      // the swap, so the job may succeed, and then the entry just must not hold the outside text.
      if (level == 0) {
        EXPECT_EQ(result, ZipErrRead);
      }
      if (result == 0) {
        EXPECT_NE(ArchiveContents(archive)["index.htm"], "not part of the site");
      }
      fs::remove(victim);
    }
  }
}

TEST_F(zipPack, NamesAnUnpackerCouldNotWriteBackFailTheJob) {
  // All of these are valid file names on Linux. In the last one the bad character is in the folder
  // part, so folders need the same check as files.
  for (std::string name :
       {"line\nbreak.htm", "back\\slash.htm", "c:colon.htm", "bell\a", "...", "sub\n/x.htm"}) {
    fs::path hostile = site / name;
    WriteFile(hostile, "x");
    fs::remove(archive);
    Pack pack(archive.string(), site.string() + "/*.*");
    EXPECT_EQ(pack(), ZipErrUnsafeName) << name;
    EXPECT_FALSE(fs::exists(archive)) << name;
    // Removes the first component of the name, which for sub\n/x.htm is the whole folder. Anything
    // left would make the next round fail for the wrong name.
    fs::remove_all(site / fs::path(name).begin()->string());
  }
}

TEST_F(zipPack, ItsOwnLeftoverTemporaryArchiveIsNotPacked) {
  fs::path inside = site / "out.zip";
  // The two names differ in what follows the archive's name: six characters here, seven in
  // notmine. A looser match would silently drop files of the site.
  WriteFile(site / "out.zip.Ab12Cd", "a temporary archive a killed job left");
  WriteFile(site / "out.zip.notmine", "a file of the site");
  Pack pack(inside.string(), site.string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  auto got = ArchiveContents(inside);
  EXPECT_FALSE(got.count("out.zip.Ab12Cd"));
  EXPECT_TRUE(got.count("out.zip.notmine"));
}

TEST_F(zipPack, AFolderThatCannotBeListedFailsTheJob) {
  // Permissions do not stop root from listing a folder, so the failure could not be brought about.
  if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  fs::permissions(site / "img", fs::perms::none);
  Pack pack(archive.string(), site.string() + "/*.*");
  // An EXPECT, so that a failure still goes on to the next line, which gives the folder its
  // permissions back for whoever clears it away.
  EXPECT_EQ(pack(), ZipErrRead);
  fs::permissions(site / "img", fs::perms::owner_all);
}

// Counts through /proc, so Linux only. The iterator's own descriptor may be in the count, but
// equally in each call, so only the difference between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) n += e.path().filename() != "." ? 1 : 0;
  return n;
}

// Little-endian fields of an archive that one test patches.
void Patch32(std::string& data, size_t at, uint32_t v) {
  // Lowest byte first: 1000 is 0x3E8 and is written as E8 03 00 00. The four bytes must lie within
  // data, as operator[] does not check.
  for (int i = 0; i < 4; ++i) data[at + i] = char(v >> (8 * i));
}

// Sets the declared size of the only entry, in its local header and in the directory.
void DeclareSize(const fs::path& archive, uint32_t size) {
  // The search takes the first signature of each kind, which is why the archive may have only one
  // entry. The ASSERTs below leave only this function, not the test that called it.
  std::string data = ReadFile(archive);
  size_t local = data.find("PK\3\4"), central = data.find("PK\1\2");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size is 22 bytes into a local header and 24 into a directory record. Both get
  // the same value, so the headers agree and only the data itself contradicts them.
  Patch32(data, local + 22, size);
  Patch32(data, central + 24, size);
  WriteFile(archive, data);
}

// Ways an entry fails part-way; each must leave no file, no temporary file and no open
// descriptor behind, however often it happens.
struct UnpackFailure {
  // Becomes part of the test name and of the scratch folder, so it has to be unique and made of
  // letters and digits.
  const char* name;
  int level;
  // Runs once, before the first attempt. It either damages the archive on disk, which lasts for
  // later rounds, or sets up the given Unpack, which does not.
  std::function<void(const fs::path& archive, Unpack& unpack)> spoil;
  int want;
};

const UnpackFailure kFailures[] = {
    {"BadCrc", 0,
     [](const fs::path& a, Unpack&) {
       // At level 0 the contents stand in the archive as they are, so the run of D can be found
       // and one letter changed. The length stays right and only the checksum is wrong.
       std::string data = ReadFile(a);
       size_t at = data.find(std::string(100, 'D'));
       ASSERT_NE(at, std::string::npos);
       data[at + 50] = 'E';
       WriteFile(a, data);
     },
     ZipErrCrc},
    {"BrokenStream", 9,
     [](const fs::path& a, Unpack&) {
       std::string data = ReadFile(a);
       size_t local = data.find("PK\3\4");
       // The data begins after the 30 fixed bytes, the name and the extra field, whose 16-bit
       // lengths are at 26 and 28. With the 8-byte name data.bin and no extra field that is local
       // + 38. The casts keep a byte above 127 from being taken as negative.
       size_t start = local + 30 + (uint8_t(data[local + 26]) | uint8_t(data[local + 27]) << 8) +
                      (uint8_t(data[local + 28]) | uint8_t(data[local + 29]) << 8);
       // Overwrites ten bytes inside the deflate stream and leaves the headers alone, so the
       // archive still opens and the failure comes while inflating.
       for (size_t i = start + 2; i < start + 12; ++i) data[i] = char(0xFF);
       WriteFile(a, data);
     },
     ZipErrBadArchive},
    {"CancelledWithinTheEntry", 9, [](const fs::path&, Unpack& u) { u.calls.cancelBAt = 1; },
     ZipErrCancelled},
    {"LongerThanDeclared", 9, [](const fs::path& a, Unpack&) { DeclareSize(a, 1000); }, ZipErrSizeMismatch},
    {"ShorterThanDeclared", 9, [](const fs::path& a, Unpack&) { DeclareSize(a, 50000); }, ZipErrSizeMismatch},
};

// The parameter is an index into kFailures, and the range given below follows the size of the
// table, so a new row is run without further changes.
class zipUnpackFailure : public ::testing::TestWithParam<int> {};

TEST_P(zipUnpackFailure, LeavesNothingBehind) {
  const UnpackFailure& f = kFailures[GetParam()];
  fs::path dir = tw_testing::ScratchDir(std::string("zip_failure_") + f.name);
  WriteFile(dir / "src" / "data.bin", std::string(30000, 'D'));
  fs::path archive = dir / "a.zip";
  Pack pack(archive.string(), (dir / "src" / "data.bin").string(), false, f.level);
  ASSERT_EQ(pack(), 0);
  fs::path dest = dir / "dest";
  // Taken before the first unpack, so whatever the twenty failures leave open adds up in the
  // difference.
  int before = OpenDescriptors();
  bool spoiled = false;
  for (int round = 0; round < 20; ++round) {
    Unpack unpack(archive.string(), dest.string());
    // A damaged archive stays damaged, but the order to cancel belongs to one Unpack, and each
    // round makes a new one, so it is given again.
    if (!spoiled) {
      f.spoil(archive, unpack);
      spoiled = true;
    } else if (f.want == ZipErrCancelled) {
      unpack.calls.cancelBAt = 1;
    }
    ASSERT_EQ(unpack(), f.want) << "round " << round;
  }
  EXPECT_EQ(OpenDescriptors(), before) << "descriptors leaked";
  // fs::is_empty throws for a path that does not exist, so the failed unpacks are also expected to
  // have created dest.
  EXPECT_TRUE(fs::is_empty(dest)) << "a partial or temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, zipUnpackFailure, ::testing::Range(0, int(std::size(kFailures))),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(kFailures[i.param].name);
                         });

TEST(zipUnpack, AWriteErrorLeavesNothingBehind) {
  fs::path dir = tw_testing::ScratchDir("zip_write_error");
  // Packed before the limit is set. Unpacked, its 200000 bytes go far past 4096, so the write has
  // to fail part-way.
  WriteFile(dir / "src" / "big.bin", std::string(200000, 'w'));
  Pack pack((dir / "a.zip").string(), (dir / "src" / "big.bin").string(), false);
  ASSERT_EQ(pack(), 0);
  // Files of this process may not grow past 4096 bytes for a moment.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the
  // unpacker can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit goes down. The hard one stays, so the process may raise the limit again
  // afterwards without special rights.
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int before = OpenDescriptors();
  // Results are only stored while the limit holds and are checked after it is lifted, as a failure
  // message going to a log file would be subject to it too.
  int results[5];
  for (int& r : results) {
    Unpack unpack((dir / "a.zip").string(), (dir / "dest").string());
    r = unpack();
  }
  int after = OpenDescriptors();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  for (int r : results) EXPECT_EQ(r, ZipErrWrite);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST(zipUnpack, TheTotalIsBoundedBeforeAnythingIsWritten) {
  fs::path dir = tw_testing::ScratchDir("zip_bound");
  WriteFile(dir / "src" / "a.bin", std::string(600, 'a'));
  WriteFile(dir / "src" / "b.bin", std::string(600, 'b'));
  Pack pack((dir / "a.zip").string(), (dir / "src").string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  // The two files make 1200 bytes unpacked. A limit of 1199 refuses them and 1200 accepts them, so
  // the limit itself is still allowed; a text that is no number, or an empty one, must not refuse
  // them.
  struct Case {
    const char* limit;
    int want;
  } cases[] = {{"1199", ZipErrTooLarge}, {"1200", ZipOk}, {"junk", ZipOk}, {"", ZipOk}};
  for (const Case& c : cases) {
    // Starts each case without a destination, so the files counted below are from this case. A
    // refusal must leave none, not just the first file that would still have fitted.
    fs::remove_all(dir / "dest");
    setenv("TIDEWELL_UNZIP_LIMIT", c.limit, 1);
    Unpack unpack((dir / "a.zip").string(), (dir / "dest").string());
    EXPECT_EQ(unpack(), c.want) << c.limit;
    EXPECT_EQ(FolderContents(dir / "dest").size(), c.want == ZipOk ? 2u : 0u) << c.limit;
  }
  // The environment belongs to the whole process, so the limit would otherwise reach the tests
  // that run later.
  unsetenv("TIDEWELL_UNZIP_LIMIT");
}

TEST(zipUnpack, LeftoversOfKilledUnpacksAreRemoved) {
  fs::path dir = tw_testing::ScratchDir("zip_leftovers");
  WriteFile(dir / "src" / "x.txt", "x");
  WriteFile(dir / "src" / "sub" / "y.txt", "y");
  Pack pack((dir / "a.zip").string(), (dir / "src").string() + "/*.*");
  ASSERT_EQ(pack(), 0);
  // A process that has ended stands for a killed unpack.
  pid_t child = fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child remains as a zombie and its process number still counts
  // as existing.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string dead = std::to_string(child), alive = std::to_string(getpid());
  fs::path dest = dir / "dest";
  // Both folders are ones the archive writes into. In each, only the file with the dead number and
  // a purely numeric ending may go.
  for (const char* folder : {"", "sub"}) {
    WriteFile(dest / folder / (".~unz." + dead + ".7"), "left by a killed unpack");
    WriteFile(dest / folder / (".~unz." + alive + ".7"), "an unpack that is still running");
    WriteFile(dest / folder / (".~unz." + dead + ".7x"), "not of that kind");
  }
  Unpack unpack((dir / "a.zip").string(), dest.string());
  ASSERT_EQ(unpack(), 0);
  auto got = FolderContents(dest);
  std::set<std::string> names;
  for (auto& [name, data] : got) names.insert(name);
  std::set<std::string> want{"x.txt", "sub/y.txt"};
  for (std::string folder : {"", "sub/"}) {
    want.insert(folder + ".~unz." + alive + ".7");
    want.insert(folder + ".~unz." + dead + ".7x");
  }
  // Compared as a whole set, so a leftover that stayed and a foreign file that went both show.
  EXPECT_EQ(names, want);
}

TEST(zipText, DoubledQuotesAndBracketSets) {
  using ziptext::SplitList;
  // Within quotes a doubled quote stands for one, so four quotes in a row give the item with a
  // single quote. The closing pair of quotes is an empty item and is dropped.
  EXPECT_EQ(SplitList("\"a\"\"b\" c \"\"\"\" \"\""), (std::vector<std::string>{"a\"b", "c", "\""}));
  // Further rules shown here: letter case is ignored, as [ab]* takes B.txt; a bracket that is
  // never closed matches itself; and a ] directly after the opening bracket belongs to the set, as
  // in []].
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"[*].htm", "*.htm", true}, {"[*].htm", "a.htm", false},
               {"[?]", "?", true},         {"[?]", "x", false},
               {"[[]x]", "[x]", true},     {"[ab]*", "B.txt", true},
               {"[ab]*", "c.txt", false},  {"[", "[", true},
               {"a[", "a[", true},         {"[]]", "]", true},
               {"*[.]htm", "x.htm", true}, {"x[*]*", "x*yz", true}};
  for (const Case& c : cases)
    EXPECT_EQ(ziptext::WildMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Entry name -> (size, CRC, method), as stored. The compressed size is left out: the
// deflating workers' compressor writes other (valid) streams than libzip's own.
std::map<std::string, std::vector<uint64_t>> StoredEntries(const fs::path& archive) {
  std::map<std::string, std::vector<uint64_t>> out;
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0) out[st.name] = {st.size, st.crc, st.comp_method};
  }
  zip_discard(za);
  return out;
}

TEST_F(zipPack, DeflatingAheadOnThreadsGivesTheSameEntriesAndProgress) {
  // Sizes around the read step of 8192 bytes, an empty file, and one too large to be held
  // in memory, which libzip deflates itself.
  std::mt19937 random(3);
  for (size_t size : {size_t(0), size_t(1), size_t(8191), size_t(8192), size_t(8193), size_t(100000)}) {
    std::string data(size, '\0');
    // Four letters in random order shrink well but are not one long repeat.
    for (char& c : data) c = char('a' + random() % 4);
    WriteFile(site / "sizes" / (std::to_string(size) + ".txt"), data);
  }
  WriteFile(site / "large.bin", std::string((16u << 20) + 5, 'L'));
  struct Run {
    std::map<std::string, std::vector<uint64_t>> entries;
    std::vector<std::pair<std::string, int>> a, b;
    std::map<std::string, std::string> contents;
  };
  // Packs the same site with the given number of threads and returns all that can be observed. The
  // checks inside are EXPECTs because an ASSERT cannot leave a function that returns a value.
  auto pack = [&](const char* threads, int level) {
    setenv("TIDEWELL_ZIP_THREADS", threads, 1);
    fs::remove(archive);
    Pack p(archive.string(), site.string() + "/*.*", true, level);
    EXPECT_EQ(p(), 0) << threads;
    unsetenv("TIDEWELL_ZIP_THREADS");
    EXPECT_EQ(Shell("unzip -tq " + archive.string()), 0);
    return Run{StoredEntries(archive), p.calls.a, p.calls.b, ArchiveContents(archive)};
  };
  // Every level: the workers map each one to a level of their own compressor.
  for (int level = 1; level <= 9; ++level) {
    // The single-threaded run is the yardstick. The callback logs are compared in order, so
    // workers finishing out of turn must not change the order in which progress is reported.
    Run one = pack("1", level), many = pack("4", level);
    EXPECT_EQ(many.entries, one.entries) << "level " << level;
    EXPECT_EQ(many.a, one.a) << "level " << level;
    EXPECT_EQ(many.b, one.b) << "level " << level;
    EXPECT_EQ(many.contents, FolderContents(site));
  }
}

// The raw deflate stream of `data` from a compressor made for it alone, at the level the
// workers use for zlib's `level`.
std::string FreshDeflate(const std::string& data, int level) {
  // The markers returned on failure differ from any stream expected here, so a failed helper shows
  // up as a mismatch.
  libdeflate_compressor* c = libdeflate_alloc_compressor(DeflatePool::LibdeflateLevel(level));
  if (!c) return "<alloc>";
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  // Gives the number of bytes written, or 0 if they did not fit; the bound above leaves room for
  // the worst case.
  size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  out.resize(n);
  return n ? out : "<deflate>";
}

// `stream` inflated with zlib, as an unpacker reads it.
std::string Inflate(const std::string& stream, size_t size) {
  z_stream z{};
  // Negative window bits make zlib expect a bare deflate stream without its own header and
  // checksum, which is how zip entries are stored.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "<init>";
  // The spare byte lets a stream that is one byte too long come out as a longer string and so fail
  // the comparison. One that is longer still does not reach Z_STREAM_END and gives the marker.
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<inflate>";
}

TEST(zipDeflatePool, KeptBuffersAndStreamsLeaveNothingOfOneEntryInTheNext) {
  // Workers keep their read buffer and deflate stream from entry to entry, and finished
  // output buffers are handed back for later entries. Entries that fail half-way (a file
  // that grows without end, one that cannot be read), entries that grow and shrink the
  // buffers, and an empty one in between must each give the stream a fresh deflate gives.
  fs::path dir = tw_testing::ScratchDir("zip_pool_reuse");
  std::mt19937 random(11);
  auto text = [&](size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = char('a' + random() % 16);
    return data;
  };
  struct File {
    std::string path;
    std::string data;  // what a good entry holds
    // The error expected at opening or at reading. With both 0 the entry must succeed and hold
    // data.
    int openErrno = 0, readErrno = 0;
  };
  // The order counts: large, failing, small and empty entries alternate so that a reused buffer
  // still has older and longer contents when the next entry gets it.
  std::vector<File> files;
  auto add = [&](const std::string& name, std::string data) {
    WriteFile(dir / name, data);
    files.push_back({(dir / name).string(), std::move(data)});
  };
  add("large.txt", text(300000));
  // Listed empty, but past what is held once read (sparse, so it costs no disk).
  {
    std::ofstream(dir / "grown.bin").close();
    // The pool is told size 0 for this file, since its data below is empty, and finds 40 MiB when
    // it reads. It has to give up with EFBIG rather than rely on the listed size.
    fs::resize_file(dir / "grown.bin", 40u << 20);
  }
  files.push_back({(dir / "grown.bin").string(), "", 0, EFBIG});
  add("small.txt", text(300));
  files.push_back({(dir / "missing").string(), "", ENOENT, 0});
  fs::create_directories(dir / "folder");
  files.push_back({(dir / "folder").string(), "", EINVAL, 0});  // not a plain file
  fs::create_symlink(dir / "large.txt", dir / "link.txt");
  // The link is not followed, although its target is a file that packs well elsewhere in this
  // list.
  files.push_back({(dir / "link.txt").string(), "", ELOOP, 0});
  add("empty.txt", "");
  add("larger.txt", text(700000));
  add("same.txt", std::string(100000, 'x'));
  // The same text as the first entry after all the others, so any trace of what came between would
  // change its stream. The string is passed by value, so it is copied before the list grows.
  add("again.txt", files[0].data);
  for (int k = 0; k < 12; ++k) add("more" + std::to_string(k) + ".txt", text(1000 + 40000 * k));

  // With one thread a single worker goes through every entry. The budget of 400000 is smaller than
  // larger.txt with its 700000 bytes, and that entry still has to be held and delivered.
  struct Case {
    unsigned threads;
    uint64_t budget;
    int level;
  } cases[] = {{1, 128u << 20, 6}, {1, 128u << 20, 1}, {3, 128u << 20, 9}, {3, 400000, 6}};
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    for (const File& f : files) {
      paths.push_back(f.path);
      sizes.push_back(f.data.size());
    }
    DeflatePool pool(paths, sizes, c.level, c.threads, c.budget);
    for (size_t i = 0; i < files.size(); ++i) {
      const File& f = files[i];
      SCOPED_TRACE(f.path + " threads " + std::to_string(c.threads) + " budget " + std::to_string(c.budget) +
                   " level " + std::to_string(c.level));
      ASSERT_TRUE(pool.Held(i));
      // A reference into the pool, so everything needed from the entry is compared or copied
      // before Release gives its buffer back for later ones.
      const DeflatedEntry& e = pool.Wait(i);
      EXPECT_EQ(e.openErrno, f.openErrno);
      EXPECT_EQ(e.readErrno, f.readErrno);
      EXPECT_FALSE(e.outOfMemory);
      // For a failed entry only the error codes count; its size, checksum and data are not looked
      // at.
      if (!f.openErrno && !f.readErrno) {
        EXPECT_EQ(e.size, f.data.size());
        EXPECT_EQ(e.crc,
                  uint32_t(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), uInt(f.data.size()))));
        std::string stream(e.data.begin(), e.data.end());
        // Byte for byte the same as from a compressor that has seen nothing else. The line after
        // it has zlib inflate the stream, so the check does not rest on libdeflate alone.
        EXPECT_EQ(stream, FreshDeflate(f.data, c.level));
        EXPECT_EQ(Inflate(stream, f.data.size()), f.data);
      }
      pool.Release(i);
    }
  }
}

// Every result code has a text of its own; a code the library does not have gets the neutral one.
TEST(ZipErrorText, EveryCodeHasItsOwnTextAndOthersTheNeutralOne) {
  const std::string neutral = ZipErrorText(-1);
  std::set<std::string> seen;
  // Relies on the codes being consecutive from ZipOk to ZipErrTooLarge. A code added after the
  // last one makes the loop below fail, which expects the neutral text for ZipErrTooLarge + 1,
  // until this bound is moved.
  for (int code = ZipOk; code <= ZipErrTooLarge; ++code) {
    const std::string text = ZipErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE(text, neutral) << code;
    EXPECT_TRUE(seen.insert(text).second) << code << " repeats " << text;
  }
  // Just outside the range on both sides, then far off, up to the largest and smallest int, so a
  // lookup by index has to check both ends.
  for (int code : {-1, ZipErrTooLarge + 1, 100, 0x7fffffff, int(0x80000000)})
    EXPECT_EQ(ZipErrorText(code), neutral) << code;
}

}  // namespace
