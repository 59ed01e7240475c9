// FilePrep and UnCompressFile as a caller sees them: modes, results, notices, work files
// and archives, checked against unzip.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <afxcoll.h>
#include <afxwin.h>
#include <tw/twpath.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrepBlock.h"
#include "Receiver.h"
#include "fileprep.h"
#include "tw_testing/corpus.h"
#include "tw_testing/files.h"
#include "zipcallbacks.h"

namespace fs = std::filesystem;

namespace {

// FilePrep and UnCompressFile take paths in Windows form, while std::filesystem works on host
// paths, so one folder goes by two spellings in these tests.
std::string Win(const fs::path& host) { return TwWindowsPath(host.c_str()); }

// Key needs this because the preparation writes paths to its lists and notices in lower case,
// whatever case the files have on disk.
std::string Lower(std::string s) {
  for (char& c : s) c = char(tolower(c));
  return s;
}

using tw_testing::FolderContents;
using tw_testing::ReadFile;
using tw_testing::WriteFile;

int Shell(const std::string& cmd) { return tw_testing::QuietShell(cmd); }

// Gives each fixture in this process its own receiver number; the process id in the caption
// separates concurrent test processes. Both matter because a caption that two windows share names
// no receiver, and a preparation without one stops with 106.
std::atomic<int> g_receiverCount{0};

// Gives each test a fresh site and a receiver window of its own, with helpers that run FilePrep on
// that site and read back what it left: notices from the receiver, work files from the site and
// the archive's contents through unzip. Notices pile up until receiver->Clear(), so a test that
// runs FilePrep twice clears between the runs before it checks a sequence.
class fileprepFixture : public ::testing::Test {
 protected:
  // Archives, unpacked copies and scripts that are no part of the site go in dir, beside site;
  // inside site a preparation would count and pack them.
  fs::path dir, site;
  std::string winSite;
  std::unique_ptr<Receiver> receiver;

  void SetUp() override {
    // The test's name is part of the scratch folder's name, which keeps tests of this fixture out
    // of each other's files.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = tw_testing::ScratchDir("fileprep_" + name);
    site = dir / "Site";
    fs::create_directories(site);
    winSite = Win(site);
    receiver = std::make_unique<Receiver>("fileprep test receiver " + std::to_string(getpid()) + "." +
                                          std::to_string(g_receiverCount++));
    // Without a window the size notices go unanswered and preparations end with 106, so a test
    // stops here rather than fail later with a misleading result.
    ASSERT_TRUE(receiver->hwnd()) << "no receiver window";
  }

  // With withReceiver false the caption is empty, which makes a preparation stop at its first size
  // notice; the path modes still do their work.
  FilePrepBlock Block(int mode, const std::string& folder, bool withReceiver = true) {
    return PrepBlock(mode, folder, withReceiver ? receiver->caption() : "");
  }

  // The block is local, so what FilePrep writes back into it is lost. A test that looks at mode or
  // folder afterwards builds its own block.
  int Prepare(int mode = ModePrepare, bool cleanFirst = false) {
    FilePrepBlock b = Block(mode, winSite);
    b.cleanFirst = cleanFirst;
    return FilePrep(&b);
  }
  int Commit() {
    FilePrepBlock b = Block(ModeCommit, winSite);
    return FilePrep(&b);
  }

  // Builds a path as the lists and notices spell it: the site's full Windows path, a backslash and
  // the relative path, all in lower case. The relative part has to use backslashes already, as in
  // pics\logo.gif, since only case is changed here.
  std::string Key(const std::string& relative) {
    std::string k = winSite + "\\" + relative;
    return Lower(k);
  }

  // The site's files that the archive should hold: all but the work files it leaves out.
  std::map<std::string, std::string> Packable() {
    // Reads the site as it is now, so a comparison with Archive() holds only while the site has
    // not changed since the preparation.
    auto all = FolderContents(site);
    // The new list, _a_c_c_t.tin, is missing from these names on purpose: it travels in the
    // archive along with the site's files.
    for (const char* n : {"_a_c_c_t.del", "_a_c_c_t.fin", "_a_c_c_t.dat", "_a_c_c_t.ini", "_a_c_c_t.zip"})
      all.erase(n);
    return all;
  }
  std::map<std::string, std::string> Archive() {
    // Unpacks beside the site, not in it, so that the unpacked files are not met by the next
    // preparation.
    return tw_testing::UnzipContents(site / "_a_c_c_t.zip", dir / "unzipped");
  }
  // Keys of a list file, read with the format as documented.
  std::set<std::string> ListKeys(const fs::path& list) {
    std::string b = ReadFile(list);
    std::set<std::string> keys;
    // Shorter than the six bytes before the first entry, so there is nothing to read and the set
    // is empty.
    if (b.size() < 6) return keys;
    // The entry count is two bytes, low byte first, at offsets 4 and 5; shift binds tighter than
    // or. Bytes 2C 01 give 0x2C | 0x01 << 8 = 44 + 256 = 300.
    size_t n = uint8_t(b[4]) | uint8_t(b[5]) << 8, pos = 6;
    for (size_t i = 0; i < n; ++i) {
      size_t len = uint8_t(b[pos++]);
      keys.insert(b.substr(pos, len));
      // After its length byte and key, the first entry has 15 + 8 more bytes and each later one 2
      // + 8. A key of 10 characters thus takes 1 + 10 + 23 = 34 bytes as the first entry and 1 +
      // 10 + 10 = 21 anywhere else.
      pos += len + (i == 0 ? 15 : 2) + 8;
    }
    // Ending exactly at the end of the file shows that the count and every step fitted; a wrong
    // stride would miss it. It is an EXPECT because the fatal ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_EQ(pos, b.size());
    return keys;
  }
  // Copies the notices of one code in the order they arrived, so the result stays valid after
  // receiver->Clear(). It may be empty: check its size before indexing where a missing notice is
  // possible.
  std::vector<Notice> OfCode(int code) {
    std::vector<Notice> out;
    for (auto& n : receiver->Notices())
      if (n.code == code) out.push_back(n);
    return out;
  }
  // Each file covers one case: index.htm has 17 bytes, Logo.GIF is long enough for one progress
  // tick and has capitals for the keys to lose, and empty.txt has a byte sum of zero. The total is
  // 17 + 12000 + 0 = 12017 bytes.
  void ThreeFiles() {
    WriteFile(site / "index.htm", "<html>home</html>");
    WriteFile(site / "Pics" / "Logo.GIF", std::string(12000, 'L'));
    WriteFile(site / "empty.txt", "");
  }
};

TEST_F(fileprepFixture, FirstPreparationSendsTheNoticesInOrder) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  // 6, byte-sum notices (a tick for the 12000-byte file, a path per non-zero sum),
  // the end of the pass, 7, the zip library's notices, 1.
  EXPECT_EQ(receiver->Sequence(), "6 4 4/100 7 z 1");
  auto six = OfCode(6);
  ASSERT_EQ(six.size(), 1u);
  // In the size notices the percent field carries a number of files and value a number of bytes,
  // so this 3 is the file count, not a percentage.
  EXPECT_EQ(six[0].percent, 3);
  EXPECT_EQ(six[0].value, 17 + 12000);
  EXPECT_EQ(six[0].text, "Total File Size");
  std::set<std::string> changed;
  int ticks = 0;
  for (auto& n : OfCode(4)) {
    // Among notices of code 4 with percent 0, one with text names a changed file and one without
    // is a tick. The closing notice has percent 100 and is counted as neither.
    if (n.percent == 0 && !n.text.empty()) changed.insert(n.text);
    if (n.percent == 0 && n.text.empty()) ++ticks;
  }
  EXPECT_EQ(changed, (std::set<std::string>{Key("index.htm"), Key("pics\\logo.gif")}));
  EXPECT_EQ(ticks, 1);
  auto seven = OfCode(7);
  ASSERT_EQ(seven.size(), 1u);
  EXPECT_EQ(seven[0].percent, 3);
  EXPECT_EQ(seven[0].value, 17 + 12000);
  EXPECT_EQ(seven[0].text, "Send File Size");
  auto last = receiver->Notices().back();
  EXPECT_EQ(last.code, 1);
  EXPECT_EQ(last.value, 0);
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.text, "File Preparation Complete!");

  EXPECT_EQ(ReadFile(site / "_a_c_c_t.del"), "");
  // empty.txt is in the list though no notice named it above: the list covers every counted file,
  // whatever its byte sum.
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin"),
            (std::set<std::string>{Key("index.htm"), Key("pics\\logo.gif"), Key("empty.txt")}));
  EXPECT_EQ(Archive(), Packable());
  EXPECT_TRUE(Archive().count("_a_c_c_t.tin"));
}

// The byte-sum pass's notices come from the preparing thread, whether or not it owns a
// window, while the files are read ahead of it (the site is large enough for workers): the
// receiver sees the very same notices in both cases.
TEST_F(fileprepFixture, TheSumPassSendsTheSameNoticesFromEveryKindOfThread) {
  // Together with the loop below this makes 71 files of differing sizes, from the empty f0.htm to
  // f69.htm with 69 * 997 = 68793 bytes, so a notice sent out of order or with another file's
  // figures would show.
  WriteFile(site / "big.htm", std::string(300037, 'b'));
  for (int i = 0; i < 70; ++i)
    WriteFile(site / "d" / ("f" + std::to_string(i) + ".htm"), std::string(i * 997, 'x'));
  // Runs one preparation and its commit on the calling thread and returns the notices of both. The
  // window, if asked for, belongs to that same thread and lives only for the preparation.
  auto prepareAndCommit = [&](bool ownWindow) {
    receiver->Clear();
    HWND own = ownWindow ? CreateWindowExA(0, "STATIC", "fileprep own window", 0, 0, 0, 1, 1, nullptr,
                                           nullptr, nullptr, nullptr)
                         : nullptr;
    // If the window could not be created, the second case would quietly repeat the first and the
    // comparison would prove nothing.
    EXPECT_EQ(ownWindow, own != nullptr);
    EXPECT_EQ(Prepare(), 0);
    if (own) DestroyWindow(own);
    EXPECT_EQ(Commit(), 0);
    return receiver->Notices();
  };
  // Compares code, percent, value and text in order, and names the first notice that differs
  // instead of giving a bare false.
  auto same = [](const std::vector<Notice>& a, const std::vector<Notice>& b) {
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << a.size() << " notices, then " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].code != b[i].code || a[i].percent != b[i].percent || a[i].value != b[i].value ||
          a[i].text != b[i].text)
        return ::testing::AssertionFailure() << "notice " << i << " differs";
    return ::testing::AssertionSuccess();
  };
  auto windowless = prepareAndCommit(false);
  // The same state again: clean first, so that every file counts as new both times.
  fs::remove(site / "_a_c_c_t.fin");
  auto windowed = prepareAndCommit(true);
  EXPECT_TRUE(same(windowless, windowed));
  // Two empty or nearly empty runs would compare equal as well, so the count shows that there was
  // something to compare.
  EXPECT_GT(windowless.size(), 40u);
  // And after a change of bytes in two files, with their paths among the ticks.
  WriteFile(site / "big.htm", std::string(300036, 'b') + "c");
  // Both files keep their size: 6978 x and one y are again 7 * 997 = 6979 bytes. Only the byte sum
  // can reveal the change.
  WriteFile(site / "d" / "f7.htm", std::string(7 * 997 - 1, 'x') + "y");
  auto windowlessAfter = prepareAndCommit(false);
  // The run before has committed the changed files. Putting the old bytes back and committing them
  // restores the earlier committed list, so that the same change, made again below, is compared
  // against the same state.
  WriteFile(site / "big.htm", std::string(300037, 'b'));
  WriteFile(site / "d" / "f7.htm", std::string(7 * 997, 'x'));
  prepareAndCommit(true);
  WriteFile(site / "big.htm", std::string(300036, 'b') + "c");
  WriteFile(site / "d" / "f7.htm", std::string(7 * 997 - 1, 'x') + "y");
  auto windowedAfter = prepareAndCommit(true);
  EXPECT_TRUE(same(windowlessAfter, windowedAfter));
  // Counts the notices that carry a path, which must be the two changed files; the ticks and the
  // closing notice have no text.
  int paths = 0;
  for (const Notice& n : windowlessAfter) paths += n.code == NoticeScanProgress && !n.text.empty();
  EXPECT_EQ(paths, 2);
}

TEST_F(fileprepFixture, UnchangedAfterCommitGives100AndExcludesEveryFile) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  // The commit turns the new list into the committed one, which the next preparation compares the
  // site with. Without it every file would count as new again.
  ASSERT_EQ(Commit(), 0);
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));
  receiver->Clear();
  // 100 is the result for a site with nothing to send and nothing deleted. It still runs the whole
  // course, up to a new list and an archive.
  ASSERT_EQ(Prepare(), 100);
  // The 12000-byte file still ticks while it is summed; no file is reported as changed.
  EXPECT_EQ(receiver->Sequence(), "6 4 4/100 7 z 1");
  for (auto& n : OfCode(4)) EXPECT_EQ(n.text, "");
  // No file is to be sent, though notice 6 went out before it with the site's full size.
  EXPECT_EQ(OfCode(7)[0].percent, 0);
  EXPECT_EQ(OfCode(1)[0].value, 100);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.del"), "");
  // Only the new list is packed.
  auto got = Archive();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.count("_a_c_c_t.tin"));
  // The same entries; keys from the committed list enter the map first, so the order
  // within a bucket may differ.
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin"), ListKeys(site / "_a_c_c_t.fin"));
  // The sizes agree even if the order differs: each entry takes its key's length plus a fixed
  // part, and the 13 bytes by which the first entry is longer do not depend on which key comes
  // first.
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.tin").size(), ReadFile(site / "_a_c_c_t.fin").size());
}

TEST_F(fileprepFixture, DeletedFileIsListedAndOnlyTheNewListIsPacked) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  ASSERT_EQ(Commit(), 0);
  fs::remove(site / "Pics" / "Logo.GIF");
  receiver->Clear();
  // A deletion alone counts as a change: the result is 0, not 100, although no site file has to be
  // sent.
  ASSERT_EQ(Prepare(), 0);
  // The deleted-files list holds the same full lower-case path as the file list, one to a line,
  // and each line ends in a newline.
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.del"), Key("pics\\logo.gif") + "\n");
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin"), (std::set<std::string>{Key("index.htm"), Key("empty.txt")}));
  auto got = Archive();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.count("_a_c_c_t.tin"));
  EXPECT_EQ(OfCode(1)[0].value, 0);
}

TEST_F(fileprepFixture, SameSizeChangeIsFoundByTheByteSum) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  ASSERT_EQ(Commit(), 0);
  // Each of the four letters drops by 32 from small to capital, so the byte sum falls by 128 while
  // the length stays 17.
  WriteFile(site / "index.htm", "<html>HOME</html>");  // same length
  receiver->Clear();
  ASSERT_EQ(Prepare(), 0);
  std::vector<std::string> paths;
  for (auto& n : OfCode(4))
    if (!n.text.empty()) paths.push_back(n.text);
  EXPECT_EQ(paths, std::vector<std::string>{Key("index.htm")});
  EXPECT_EQ(OfCode(7)[0].percent, 1);
  auto got = Archive();
  // The changed file and the new list. The size is checked before got is indexed, because
  // operator[] on a map adds an empty entry for a missing name.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got["index.htm"], "<html>HOME</html>");
  EXPECT_TRUE(got.count("_a_c_c_t.tin"));
}

// A site over a limit is refused with 107: a failure notice gives the limit and the
// figures, then notice 1; no work file is written.
TEST_F(fileprepFixture, LimitsStopTheWalkWith107AndANoticeOfTheFigures) {
  // The names run from f0 to f1000, one file more than the limit allows.
  for (int i = 0; i < 1001; ++i) WriteFile(site / ("f" + std::to_string(i) + ".txt"), "x");
  EXPECT_EQ(Prepare(), 107);
  EXPECT_EQ(receiver->Sequence(), "0 1");
  EXPECT_EQ(OfCode(1)[0].value, 107);
  EXPECT_EQ(OfCode(0)[0].value, 107);
  // Finding the text at position 0 makes this a prefix test. It ends at "the next was f" because
  // the file that is one too many depends on the order in which the folder is walked.
  EXPECT_EQ(OfCode(0)[0].text.rfind("more than 1000 files, the most a site may hold (the next was f", 0), 0u)
      << OfCode(0)[0].text;
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.del"));

  // 1000 files are fine.
  fs::remove(site / "f1000.txt");
  receiver->Clear();
  // Answering 1 to notice 6 ends the run with 106 before any file is read. That is enough here, as
  // a site over the limit gets 107 and no notice 6.
  receiver->SetAnswer([](const Notice& n) { return n.code == 6 ? 1 : 0; });
  EXPECT_EQ(Prepare(), 106);
  EXPECT_EQ(OfCode(6)[0].percent, 1000);

  // One sparse file just above 100000000 bytes.
  fs::remove_all(site);
  fs::create_directories(site);
  WriteFile(site / "small.txt", "abc");
  { std::ofstream big(site / "big.bin", std::ios::binary); }
  // With the 3 bytes of small.txt the site comes to exactly 100000000 bytes. Two lines of figures
  // follow from this: 99999997 + 3 is still accepted, and 99999998 + 3 = 100000001 below is not.
  fs::resize_file(site / "big.bin", 100000000 - 3);
  // The answer set above would still stop the run at notice 6, and the site at the limit has to go
  // all the way through.
  receiver->SetAnswer(nullptr);
  receiver->Clear();
  EXPECT_EQ(Prepare(), 0);  // exactly at the limit: goes on
  fs::resize_file(site / "big.bin", 100000000 - 2);
  receiver->Clear();
  EXPECT_EQ(Prepare(), 107);
  EXPECT_EQ(receiver->Sequence(), "0 1");
  const std::string why = OfCode(0)[0].text;
  // The walk meets the two files in either order.
  EXPECT_TRUE(why ==
                  "at least 100000001 bytes, more than the 100000000 a site may hold (at big.bin, 99999998 "
                  "bytes, after 1 files of 3 bytes)" ||
              why ==
                  "at least 100000001 bytes, more than the 100000000 a site may hold (at small.txt, 3 bytes, "
                  "after 1 files of 99999998 bytes)")
      << why;
}

// The names that stop a preparation are named, relative to the site folder, in the
// failure notice before notice 1.
TEST_F(fileprepFixture, RefusedNamesAreNamedInTheFailureNotice) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    int result;
    std::vector<std::string> texts;  // any one of them (the walk's order is the folder's)
  };
  const Case cases[] = {
      {"case twins",
       {"Docs/Index.html", "Docs/index.HTML"},
       111,
       {"two names differ only in case: Docs/Index.html and Docs/index.HTML",
        "two names differ only in case: Docs/index.HTML and Docs/Index.html"}},
      {"case twin folders",
       {"Pics/x.gif", "pics/y.gif"},
       111,
       {"two names differ only in case: Pics and pics", "two names differ only in case: pics and Pics"}},
      {"control byte", {"sub/bell\a.htm"}, 110, {"a name the file list cannot hold: sub/bell\\x07.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole site goes, not only its files, so that a folder of the former case, such as Pics,
    // cannot clash with a name of the next one.
    fs::remove_all(site);
    fs::create_directories(site);
    // The twin cases need a host file system that tells case apart; on another one the second name
    // would land on the first and there would be no clash to refuse.
    for (const std::string& f : c.files) WriteFile(site / f, "x");
    receiver->Clear();
    EXPECT_EQ(Prepare(), c.result);
    // The refusal comes during the walk, before the total size is known, so there is no notice 6.
    EXPECT_EQ(receiver->Sequence(), "0 1");
    // Fatal, because the lines below index the first failure notice.
    ASSERT_EQ(OfCode(0).size(), 1u);
    EXPECT_EQ(OfCode(0)[0].value, c.result);
    const std::string text = OfCode(0)[0].text;
    EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), text), c.texts.end()) << text;
  }
}

// Names that begin with _a_c_c_t in any case, in the site folder or below it, are left out of the
// count and the list. The archive's exclusions are narrower, so such a file can be packed without
// being listed.
TEST_F(fileprepFixture, WorkFilesInAnyCaseAreNeverCounted) {
  ThreeFiles();
  WriteFile(site / "_A_C_C_T_notes.txt", "mine");
  WriteFile(site / "Pics" / "_a_C_c_T.dat", "x");
  WriteFile(site / "_a_c_c_t.ini", "ini");
  ASSERT_EQ(Prepare(), 0);
  // Six files were written, but only the three from ThreeFiles count.
  EXPECT_EQ(OfCode(6)[0].percent, 3);
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin").size(), 3u);
  auto got = Archive();
  // Not named by the exclusions, so the wildcard still hands these to the zip library.
  EXPECT_TRUE(got.count("_A_C_C_T_notes.txt"));
  EXPECT_TRUE(got.count("Pics/_a_C_c_T.dat"));
  EXPECT_FALSE(got.count("_a_c_c_t.ini"));
  EXPECT_FALSE(got.count("_a_c_c_t.del"));
}

// A non-zero answer to either size notice ends the preparation with 106, and what is on disk then
// depends on which one it was: after 6 nothing has been written, after 7 both lists have, but the
// archive has not been touched.
TEST_F(fileprepFixture, AnswersToTheSizeNoticesStopThePreparation) {
  ThreeFiles();
  receiver->SetAnswer([](const Notice& n) { return n.code == 6 ? 1 : 0; });
  EXPECT_EQ(Prepare(), 106);
  EXPECT_EQ(receiver->Sequence(), "6 1");
  EXPECT_EQ(OfCode(1)[0].value, 106);
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.del"));

  // Stands in the archive's place so that the last check can tell whether packing began.
  WriteFile(site / "_a_c_c_t.zip", "old archive");
  receiver->Clear();
  receiver->SetAnswer([](const Notice& n) { return n.code == 7 ? 1 : 0; });
  EXPECT_EQ(Prepare(), 106);
  EXPECT_EQ(receiver->Sequence(), "6 4 4/100 7 1");
  EXPECT_TRUE(fs::exists(site / "_a_c_c_t.del"));
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin").size(), 3u);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.zip"), "old archive");
}

TEST_F(fileprepFixture, ModeRoutingAndNoReceiver) {
  ThreeFiles();
  // None of these values is another request with a course of its own: each runs as a preparation,
  // and the block's mode is rewritten to 2 to say so.
  for (int mode : {1, 4, 0, 7, -3}) {
    FilePrepBlock b = Block(mode, winSite, false);
    EXPECT_EQ(FilePrep(&b), 106) << mode;  // no receiver: stops at the first size notice
    EXPECT_EQ(b.mode, 2) << mode;
  }
  // A stop at the first size notice comes before the lists are written, so five runs have left the
  // site as it was.
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.del"));
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));
  // A caption that names no window is the same as none.
  FilePrepBlock b = Block(ModePrepare, winSite, false);
  strcpy(b.notifyCaption, "no window has this caption");
  EXPECT_EQ(FilePrep(&b), 106);
  // A folder that does not exist: 105, before any notice.
  FilePrepBlock missing = Block(ModePrepare, winSite + "\\nothere");
  EXPECT_EQ(FilePrep(&missing), 105);
  // One notice 1 and no failure notice before it, unlike the refusals for limits and names, which
  // send a notice 0 first.
  EXPECT_EQ(receiver->Sequence(), "1");
  // With a receiver mode 4 runs a preparation too.
  receiver->Clear();
  FilePrepBlock four = Block(ModeNone, winSite);
  EXPECT_EQ(FilePrep(&four), 0);
  EXPECT_EQ(four.mode, 2);
  EXPECT_EQ(receiver->Notices().back().code, 1);
}

TEST_F(fileprepFixture, CleanFirstAndCleaningWithAReadOnlyWorkFile) {
  ThreeFiles();
  // Nothing to clean: the preparation runs, and no notice 0.
  ASSERT_EQ(Prepare(ModePrepare, true), 0);
  EXPECT_TRUE(OfCode(0).empty());
  ASSERT_EQ(Commit(), 0);
  // Shows that the committed list is in force, so that the 3 files to send after the clean pass
  // below can only come from its removal.
  ASSERT_EQ(Prepare(), 100);
  ASSERT_TRUE(fs::exists(site / "_a_c_c_t.fin"));
  // A clean pass removes the committed list, so everything is new again.
  receiver->Clear();
  ASSERT_EQ(Prepare(ModePrepare, true), 0);
  EXPECT_EQ(OfCode(7)[0].percent, 3);
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.fin"));

  // A read-only new list cannot be deleted: 102, the others are gone, no preparation.
  WriteFile(site / "_a_c_c_t.fin", "committed");
  // Takes write permission from the file, which makes it read-only in Windows terms, and Windows
  // does not delete such a file. The host alone would, since removing a name needs write
  // permission on the folder only.
  chmod((site / "_a_c_c_t.tin").c_str(), 0444);
  receiver->Clear();
  FilePrepBlock b = Block(ModePrepare, winSite);
  b.cleanFirst = 1;
  EXPECT_EQ(FilePrep(&b), 102);
  // The mode is left at 1, not 2, which tells a caller that the run ended in the clean pass.
  EXPECT_EQ(b.mode, 1);
  // Only notice 0 goes out; notice 1 closes a preparation, and none was begun.
  EXPECT_EQ(receiver->Sequence(), "0");
  auto zero = OfCode(0);
  EXPECT_EQ(zero[0].value, 102);
  EXPECT_EQ(zero[0].text, "File Preparation Failed!");
  EXPECT_TRUE(fs::exists(site / "_a_c_c_t.tin"));
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.fin"));
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.del"));
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.zip"));
  chmod((site / "_a_c_c_t.tin").c_str(), 0644);
}

TEST_F(fileprepFixture, CommitWithAndWithoutANewList) {
  // Neither text is a real list. The commit moves the file without reading its format, so plain
  // words are enough to see which one ended up where.
  WriteFile(site / "_a_c_c_t.fin", "old committed");
  WriteFile(site / "_a_c_c_t.tin", "new list");
  EXPECT_EQ(Commit(), 0);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.fin"), "new list");
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));
  auto five = OfCode(5);
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0].value, 0);
  EXPECT_EQ(five[0].percent, 100);
  EXPECT_EQ(five[0].text, "File Preparation Commit Done!");

  receiver->Clear();
  EXPECT_EQ(Commit(), 103);  // no new list: the committed one goes all the same
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.fin"));
  EXPECT_EQ(OfCode(5)[0].value, 103);

  // A read-only committed list cannot be replaced: 102, the new list stays.
  WriteFile(site / "_a_c_c_t.fin", "old");
  WriteFile(site / "_a_c_c_t.tin", "new");
  chmod((site / "_a_c_c_t.fin").c_str(), 0444);
  receiver->Clear();
  // Results differ by what stood in the way: 103 above means there was no new list, 102 that the
  // committed one could not be replaced. After 102 both files are as before, so the commit can be
  // tried again.
  EXPECT_EQ(Commit(), 102);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.fin"), "old");
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.tin"), "new");
  EXPECT_EQ(OfCode(5)[0].value, 102);
  chmod((site / "_a_c_c_t.fin").c_str(), 0644);
}

TEST_F(fileprepFixture, ShortPaths) {
  fs::create_directories(site / "A Long Folder Name");
  FilePrepBlock b = Block(ModeShortPath, Win(site / "A Long Folder Name"));
  EXPECT_EQ(FilePrep(&b), 0);
  char want[MAX_PATH];
  // The expected path is asked of the system rather than written out, as a short name depends on
  // the folder it is in.
  ASSERT_GT(GetShortPathNameA(Win(site / "A Long Folder Name").c_str(), want, MAX_PATH), 0u);
  EXPECT_STREQ(b.folder, want);
  EXPECT_EQ(b.mode, 5);
  std::string shortName(want);
  EXPECT_EQ(shortName.find(' '), std::string::npos);
  auto eight = OfCode(8);
  ASSERT_EQ(eight.size(), 1u);
  EXPECT_EQ(eight[0].value, 0);
  EXPECT_EQ(eight[0].text, shortName);

  receiver->Clear();
  std::string missing = Win(site / "not there");
  FilePrepBlock m = Block(ModeShortPath, missing);
  EXPECT_EQ(FilePrep(&m), 108);
  // On failure the caller's folder is left as it was passed in, and the notice has an empty text.
  EXPECT_EQ(std::string(m.folder), missing);
  eight = OfCode(8);
  ASSERT_EQ(eight.size(), 1u);
  EXPECT_EQ(eight[0].value, 108);
  EXPECT_EQ(eight[0].text, "");

  // Without a receiver mode 5 still writes the short path back.
  FilePrepBlock quiet = Block(ModeShortPath, Win(site / "A Long Folder Name"), false);
  EXPECT_EQ(FilePrep(&quiet), 0);
  EXPECT_STREQ(quiet.folder, want);
}

TEST_F(fileprepFixture, MakeFoldersCreatesEachLevel) {
  // Only Top exists beforehand, so the request has two levels to create, one inside the other.
  fs::create_directories(site / "Top");
  std::string path = Win(site / "Top" / "Middle Level" / "Low");
  FilePrepBlock b = Block(ModeMakeFolders, path);
  EXPECT_EQ(FilePrep(&b), 0);
  EXPECT_TRUE(fs::is_directory(site / "Top" / "Middle Level" / "Low"));
  EXPECT_EQ(std::string(b.folder), path);  // the short path reaches the caller in notice 9 only
  EXPECT_EQ(b.mode, 6);
  auto nine = OfCode(9);
  ASSERT_EQ(nine.size(), 1u);
  EXPECT_EQ(nine[0].value, 0);
  char want[MAX_PATH];
  // Asked after the request, since GetShortPathNameA fails for a path that does not exist yet.
  ASSERT_GT(GetShortPathNameA(path.c_str(), want, MAX_PATH), 0u);
  EXPECT_EQ(nine[0].text, want);

  // Existing folders, and an existing file of a folder's name, count as created; a folder
  // below a file cannot be.
  WriteFile(site / "afile", "x");
  receiver->Clear();
  FilePrepBlock f = Block(ModeMakeFolders, Win(site / "afile"));
  EXPECT_EQ(FilePrep(&f), 0);
  receiver->Clear();
  FilePrepBlock g = Block(ModeMakeFolders, Win(site / "afile" / "below"));
  EXPECT_EQ(FilePrep(&g), 109);
  nine = OfCode(9);
  ASSERT_EQ(nine.size(), 1u);
  EXPECT_EQ(nine[0].value, 109);
  EXPECT_EQ(nine[0].text, "");
}

TEST_F(fileprepFixture, DamagedCommittedListCountsAsEmpty) {
  ThreeFiles();
  // Read by the format that ListKeys uses, the bytes FF FF at offsets 4 and 5 would announce 65535
  // entries, far more than 5000 bytes can hold.
  std::string junk(5000, '\xff');
  junk[0] = 1;
  WriteFile(site / "_a_c_c_t.fin", junk);
  ASSERT_EQ(Prepare(), 0);
  // All three files count as new and none as deleted, just as in a first preparation.
  EXPECT_EQ(OfCode(7)[0].percent, 3);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.del"), "");
}

TEST_F(fileprepFixture, TrailingBackslashGivesTheSameListsAndExclusions) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  std::set<std::string> first = ListKeys(site / "_a_c_c_t.tin");
  ASSERT_EQ(Commit(), 0);
  FilePrepBlock b = Block(ModePrepare, winSite + "\\");
  // 100 shows that the keys match those of the first run. Had the extra backslash found its way
  // into them, every file would have looked new and every old key deleted.
  EXPECT_EQ(FilePrep(&b), 100);
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin"), first);
  // The exclusions are matched by path too, so an archive of one entry shows that they still hit
  // the unchanged files.
  EXPECT_EQ(Archive().size(), 1u);
}

TEST_F(fileprepFixture, ArchiveCodeAndLevelReachTheArchive) {
  ThreeFiles();
  FilePrepBlock b = Block(ModePrepare, winSite);
  b.zipLevel = 0;
  strcpy(b.archiveCode, "open sesame");
  ASSERT_EQ(FilePrep(&b), 0);
  std::string bytes = ReadFile(site / "_a_c_c_t.zip");
  // The code itself must not be readable in the archive. At level 0 the page's text would be, were
  // it not encrypted, which makes the next search a test of the encryption alone.
  EXPECT_EQ(bytes.find("open sesame"), std::string::npos);
  EXPECT_EQ(bytes.find("<html>home</html>"), std::string::npos);  // stored, but encrypted
  // Unpacked with the code it gives the folder back.
  CStringArray none;
  fs::path out = dir / "out";
  // The wrong code is tried first, into the same folder. The full comparison further down
  // therefore also shows that the failed attempt left no stray file behind.
  EXPECT_EQ(UnCompressFile(CString(Win(site / "_a_c_c_t.zip").c_str()), CString(Win(out).c_str()), none,
                           CString("wrong")),
            0);
  EXPECT_EQ(UnCompressFile(CString(Win(site / "_a_c_c_t.zip").c_str()), CString(Win(out).c_str()), none,
                           CString("open sesame")),
            1);
  EXPECT_EQ(FolderContents(out), Packable());

  // Level 0 without a code stores the files as they are.
  FilePrepBlock plain = Block(ModePrepare, winSite);
  plain.zipLevel = 0;
  plain.cleanFirst = 1;
  ASSERT_EQ(FilePrep(&plain), 0);
  // The counterpart of the search above: without a code the same text is found, so its absence
  // there was not due to compression.
  EXPECT_NE(ReadFile(site / "_a_c_c_t.zip").find("<html>home</html>"), std::string::npos);
}

TEST_F(fileprepFixture, PrepareCommitChangePrepareCycle) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    std::string rel = "d" + std::to_string(i % 7) + "/Page" + std::to_string(i) + ".htm";
    // i * 13 % 700 gives the pages varied sizes; page 60, for example, gets 780 % 700 = 80 filler
    // characters.
    files[rel] = "page " + std::to_string(i) + std::string(size_t(i * 13 % 700), 'x');
    WriteFile(site / rel, files[rel]);
  }
  ASSERT_EQ(Prepare(), 0);
  EXPECT_EQ(Archive(), Packable());
  ASSERT_EQ(Commit(), 0);

  // Change 10 files (5 of them keeping their size), delete 3, add 2.
  std::map<std::string, std::string> changed;
  for (int i = 0; i < 10; ++i) {
    // Takes the pages 0, 11, 22 up to 99, with the folder worked out as above: for i = 3 it is
    // page 33 in folder 33 % 7 = 5, so d5/Page33.htm.
    std::string rel = "d" + std::to_string(i * 11 % 7) + "/Page" + std::to_string(i * 11) + ".htm";
    std::string data = files[rel];
    // Odd i turns the first letter of "page" into a capital and keeps the size; even i adds four
    // bytes. Both ways of noticing a change are thus tried.
    if (i % 2)
      data[0] = 'P';
    else
      data += "more";
    WriteFile(site / rel, data);
    changed[rel] = data;
  }
  // None of 1, 2 and 3 is a multiple of 11, so no deleted page is also among the changed ones.
  std::vector<std::string> gone = {"d1/Page1.htm", "d2/Page2.htm", "d3/Page3.htm"};
  for (auto& g : gone) fs::remove(site / g);
  WriteFile(site / "new" / "One.htm", "one");
  WriteFile(site / "new" / "Two.htm", "two");
  changed["new/One.htm"] = "one";
  changed["new/Two.htm"] = "two";
  changed["_a_c_c_t.tin"] = ReadFile(site / "_a_c_c_t.tin");

  receiver->Clear();
  ASSERT_EQ(Prepare(), 0);
  // Has to be read after the preparation, because that run writes the new list which the archive
  // carries.
  changed["_a_c_c_t.tin"] = ReadFile(site / "_a_c_c_t.tin");
  EXPECT_EQ(Archive(), changed);
  std::string del = ReadFile(site / "_a_c_c_t.del");
  for (auto& g : gone) {
    std::string k = Key(g);
    // The names in gone use the host's slashes, which Key leaves alone, while the list has
    // backslashes.
    std::replace(k.begin(), k.end(), '/', '\\');
    EXPECT_NE(del.find(k + "\n"), std::string::npos) << k;
  }
  // With the three searches above, exactly three lines means that no other path was listed.
  EXPECT_EQ(std::count(del.begin(), del.end(), '\n'), 3);
  // 10 changed and 2 added pages make 12 files to send. The list below holds 300 - 3 + 2 = 299
  // entries, because unchanged files are listed as well.
  EXPECT_EQ(OfCode(7)[0].percent, 12);
  EXPECT_EQ(ListKeys(site / "_a_c_c_t.tin").size(), 299u);
}

TEST_F(fileprepFixture, AFailedListWriteLeavesNoListToCommit) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  std::string oldDel = ReadFile(site / "_a_c_c_t.del");
  // The new list cannot be written (its temporary name is taken by a folder): 104, and the
  // list of the former preparation is gone too, so a commit cannot make it the committed one.
  fs::create_directories(site / "_a_c_c_t.tin.new");
  receiver->Clear();
  EXPECT_EQ(Prepare(), 104);
  // The run ends after the byte sums: no notice 7 asks to go on, and nothing is packed.
  EXPECT_EQ(receiver->Sequence(), "6 4 4/100 1");
  EXPECT_EQ(OfCode(1)[0].value, 104);
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin"));
  EXPECT_EQ(Commit(), 103);
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.fin"));
  fs::remove_all(site / "_a_c_c_t.tin.new");

  // The deleted-files list cannot be written: 104, and the former one is whole.
  ASSERT_EQ(Prepare(), 0);
  fs::create_directories(site / "_a_c_c_t.del.new");
  std::string oldTin = ReadFile(site / "_a_c_c_t.tin");
  EXPECT_EQ(Prepare(), 104);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.del"), oldDel);
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.tin"), oldTin);
}

TEST_F(fileprepFixture, UnCompressFileRefusesNamesThatLeaveTheDestination) {
  fs::path archive = dir / "evil.zip";
  WriteFile(dir / "make.py",
            "import zipfile,sys\n"
            "z=zipfile.ZipFile(sys.argv[1],'w')\n"
            "z.writestr('good.txt','fine')\n"
            "z.writestr('../../escaped.txt','evil')\n"
            "z.close()\n");
  ASSERT_EQ(Shell("python3 '" + (dir / "make.py").string() + "' '" + archive.string() + "'"), 0);
  // Two levels below dir/x, so ../../escaped.txt from here would land in dir/x, still within the
  // scratch folder, where the checks look for it.
  fs::path dest = dir / "x" / "y" / "dest";
  CStringArray list;
  list.Add("ignored");
  EXPECT_EQ(UnCompressFile(CString(Win(archive).c_str()), CString(Win(dest).c_str()), list, CString("")), 0);
  EXPECT_FALSE(fs::exists(dir / "x" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  // Not even good.txt is there, although it comes before the bad entry: one name that leaves the
  // destination refuses the whole archive.
  EXPECT_TRUE(FolderContents(dir / "x").empty());

  // A plain archive unpacks, whatever the list holds.
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  EXPECT_EQ(UnCompressFile(CString(Win(site / "_a_c_c_t.zip").c_str()), CString(Win(dest).c_str()), list,
                           CString("")),
            1);
  EXPECT_EQ(FolderContents(dest), Packable());
}

TEST(fileprepExports, FoundByNameAndOrdinal) {
  std::string lib = Win(fs::path(TIDEWELL_BINARY_DIR) / "lib" / "libbalerz.so");
  HMODULE module = LoadLibraryA(lib.c_str());
  ASSERT_TRUE(module) << lib;
  FARPROC byName = GetProcAddress(module, "FilePrep");
  EXPECT_EQ(byName, GetProcAddress(module, MAKEINTRESOURCEA(1)));
  // The address is that of the function this test is linked with, so loading by path gave the copy
  // already in the process and not a second one.
  EXPECT_EQ((void*)byName, (void*)&FilePrep);
  FARPROC unpack = GetProcAddress(module, MAKEINTRESOURCEA(2));
  EXPECT_EQ((void*)unpack, (void*)&UnCompressFile);
  EXPECT_EQ(GetProcAddress(module, "UnCompressFile"), unpack);
  FreeLibrary(module);

  // Both are plain, undecorated symbols of the library itself, as any loader sees them.
  std::string host = (fs::path(TIDEWELL_BINARY_DIR) / "lib" / "libbalerz.so").string();
  // RTLD_NOLOAD returns a handle only if the library is already in the process, which it is
  // because the test is linked with it. The handle still counts as a reference, hence the dlclose.
  void* so = dlopen(host.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(so) << host;
  EXPECT_EQ(dlsym(so, "FilePrep"), (void*)&FilePrep);
  EXPECT_EQ(dlsym(so, "UnCompressFile"), (void*)&UnCompressFile);
  dlclose(so);
}

TEST_F(fileprepFixture, AWorkFileHeldOpenWithoutSharingCountsAsAbsent) {
  ThreeFiles();
  WriteFile(site / "_a_c_c_t.zip", "held");
  WriteFile(site / "_a_c_c_t.del", "old");
  // A share mode of 0 lets nobody else open or delete the file while the handle is open.
  HANDLE held = CreateFileA(Win(site / "_a_c_c_t.zip").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  FilePrepBlock b = Block(ModePrepare, winSite);
  b.cleanFirst = 1;
  // Stops the run before packing, so that the held archive is met by the clean pass only.
  receiver->SetAnswer([](const Notice& n) { return n.code == 6 ? 1 : 0; });
  EXPECT_EQ(FilePrep(&b), 106);  // the clean passed, the preparation was stopped at 6
  EXPECT_TRUE(OfCode(0).empty());
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.del"));
  // The clean pass reported no failure although this file is still there; only the .del file,
  // which nobody held, was removed.
  EXPECT_EQ(ReadFile(site / "_a_c_c_t.zip"), "held");
  CloseHandle(held);
}

TEST(fileprepApp, TheApplicationObjectNamesItself) {
  // The module is found through an address inside it, here that of FilePrep itself.
  CWinApp* app = AfxGetModuleApp(reinterpret_cast<const void*>(&FilePrep));
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->m_bInitialized);
  EXPECT_STREQ(app->m_pszAppName, "Quillmoor - Publish Wizard");
}

TEST_F(fileprepFixture, ASecondRunOfTheSameFolderIsRefusedWhileTheFirstRuns) {
  ThreeFiles();
  // The first preparation waits in its first size notice until the others have been refused.
  std::mutex m;
  // The receiver's answer and this thread share waiting and release under m. The answer sets
  // waiting once the first run is inside FilePrep, and this thread sets release when all refusals
  // have been seen.
  std::condition_variable cv;
  bool waiting = false, release = false;
  receiver->SetAnswer([&](const Notice& n) -> LRESULT {
    if (n.code != NoticeTotalSize) return 0;
    std::unique_lock<std::mutex> lock(m);
    waiting = true;
    cv.notify_all();
    // The wait gives up the mutex while it lasts, so this thread can see waiting and later set
    // release. The time limit keeps a failure elsewhere from hanging the test.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    return 0;
  });
  int firstResult = -1;
  std::thread first([&] { firstResult = Prepare(); });
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate is tested before sleeping, so it does not matter if the answer has notified
    // already.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
  }
  Receiver other("fileprep second receiver " + std::to_string(getpid()));
  ASSERT_TRUE(other.hwnd());
  // Each row is a request made while the folder is busy, the notice that must carry the refusal
  // and the mode left in the block. ModeNone ends as ModePrepare, as it does when it is not
  // refused.
  struct Case {
    int mode;
    int cleanFirst;
    int notice;
    int modeAfter;
  } cases[] = {{ModePrepare, 0, NoticeComplete, ModePrepare},
               {ModePrepare, 1, NoticeComplete, ModePrepare},
               {ModeNone, 0, NoticeComplete, ModePrepare},
               {ModeCommit, 0, NoticeCommitDone, ModeCommit}};
  for (const Case& c : cases) {
    other.Clear();
    FilePrepBlock b = Block(c.mode, winSite, false);
    b.cleanFirst = int16_t(c.cleanFirst);
    // The refusals go to a second receiver because the fixture's own is held in its answer to the
    // first run.
    strcpy(b.notifyCaption, other.caption().c_str());
    EXPECT_EQ(FilePrep(&b), PrepBusy) << c.mode;
    EXPECT_EQ(b.mode, c.modeAfter);
    auto got = other.Notices();
    // Exactly one notice, for the row with cleanFirst as well: the refusal comes without a size
    // notice or a failure notice from the clean pass.
    ASSERT_EQ(got.size(), 1u) << c.mode;
    EXPECT_EQ(got[0].code, c.notice);
    EXPECT_EQ(got[0].value, PrepBusy);
  }
  // Another process is refused the same way, and siteprep says why.
  fs::path out = dir / "siteprep.out", err = dir / "siteprep.err";
  std::system((tw_testing::ShellQuote(SITEPREP_PATH) + " prepare " + tw_testing::ShellQuote(site.string()) +
               " >" + tw_testing::ShellQuote(out.string()) + " 2>" + tw_testing::ShellQuote(err.string()))
                  .c_str());
  EXPECT_NE(ReadFile(out).find("result 112 (busy)"), std::string::npos) << ReadFile(out);
  EXPECT_NE(ReadFile(err).find("another preparation or commit of this folder is running"), std::string::npos);
  // Path requests take no lock.
  FilePrepBlock shortPath = Block(ModeShortPath, winSite, false);
  EXPECT_EQ(FilePrep(&shortPath), 0);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // firstResult is written by the other thread, so it may be read only after the join.
  first.join();
  EXPECT_EQ(firstResult, 0);
  EXPECT_EQ(Archive(), Packable());
  // The answer refers to m, cv and the flags of this function, while the receiver belongs to the
  // fixture and outlives them.
  receiver->SetAnswer(nullptr);
  // 0 and not 100, because the first preparation was not committed and its files still count as
  // new.
  EXPECT_EQ(Prepare(), 0) << "the lock went with the first run";
}

TEST_F(fileprepFixture, AKilledPreparationLeavesNothingALaterOneMeets) {
  // 40 MB that does not compress, so that packing takes long enough to be cut short.
  std::mt19937 random(7);
  for (int i = 0; i < 4; ++i) {
    std::string data(10 << 20, '\0');
    for (char& c : data) c = char(random());
    WriteFile(site / ("data" + std::to_string(i) + ".bin"), data);
  }
  WriteFile(site / "index.htm", "<html>home</html>");
  // posix_spawn takes an array of char pointers that are not const, so the arguments are kept in
  // named strings, which must live until the call returns.
  std::string program = SITEPREP_PATH, command = "prepare", folder = site.string();
  char* argv[] = {program.data(), command.data(), folder.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Killed while the zip library writes the archive under its temporary name.
  auto leftovers = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(site)) {
      std::string n = e.path().filename().string();
      // The dot at the end of the prefix matters: it matches temporary names such as
      // _a_c_c_t.zip.AbC123 but not the finished _a_c_c_t.zip.
      if (n.rfind("_a_c_c_t.zip.", 0) == 0) out.push_back(n);
    }
    return out;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the temporary archive appears, and stops early at the deadline or when the child
  // ends; waitpid with WNOHANG returns 0 as long as it is running.
  while (leftovers().empty() && std::chrono::steady_clock::now() < deadline &&
         waitpid(child, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // SIGKILL cannot be caught, so the child gets no chance to remove its temporary file. The
  // waitpid after it makes sure the process is gone before the folder is looked at.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_FALSE(leftovers().empty()) << "the run ended before it was killed";
  // Leftovers of the list writer as well.
  WriteFile(site / "_a_c_c_t.tin.new", "half a list");
  WriteFile(site / "_a_c_c_t.del.new", "half a list");

  EXPECT_EQ(Prepare(), 0) << "the killed run holds no lock";
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(site / "_a_c_c_t.tin.new"));
  EXPECT_EQ(Archive(), Packable());

  // The clean-first pass removes them too.
  WriteFile(site / "_a_c_c_t.zip.AbC123", "left by a killed run");
  FilePrepBlock b = Block(ModePrepare, winSite);
  b.cleanFirst = 1;
  // Stopped at notice 6 the run does no packing, so it must be the clean pass that removes the
  // leftover.
  receiver->SetAnswer([](const Notice& n) { return n.code == 6 ? 1 : 0; });
  EXPECT_EQ(FilePrep(&b), PrepCancelled);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(fileprepFixture, UnCompressFileSaysWhyThroughTheLastError) {
  ThreeFiles();
  ASSERT_EQ(Prepare(), 0);
  fs::path dest = dir / "dest";
  CStringArray none;
  auto unpack = [&](const fs::path& archive, const char* code) {
    // Cleared first, so that an error left by an earlier call cannot pass for this one's.
    SetLastError(0);
    int r = UnCompressFile(CString(Win(archive).c_str()), CString(Win(dest).c_str()), none, CString(code));
    return std::make_pair(r, GetLastError());
  };
  EXPECT_EQ(unpack(site / "_a_c_c_t.zip", "").first, 1);
  WriteFile(dir / "junk.zip", "not an archive, not even close to one, no...............");
  struct Case {
    fs::path archive;
    int zipResult;
  } cases[] = {{dir / "junk.zip", ZipErrBadArchive}, {dir / "missing.zip", ZipErrArchiveOpen}};
  for (const Case& c : cases) {
    auto [result, error] = unpack(c.archive, "");
    EXPECT_EQ(result, 0) << c.archive;
    // The last error is the zip library's result combined with a flag, so a caller can tell it
    // from an ordinary system error and still get the result back.
    EXPECT_EQ(error, UnpackErrorFlag | DWORD(c.zipResult)) << c.archive;
  }
}

// Refused unpacks through siteprep and through UnCompressFile: the reason on standard error,
// the zip library's result in the last error, and nothing of the refused entry unpacked.
TEST_F(fileprepFixture, RefusedUnpacksSayWhy) {
  WriteFile(site / "page.htm", std::string(3000, 'p'));
  // A stored archive with a code, made by a preparation.
  FilePrepBlock b = Block(ModePrepare, winSite);
  // Level 0 stores the page as it is, which lets the damage below be done by searching the archive
  // for the page's own bytes.
  b.zipLevel = 0;
  strcpy(b.archiveCode, "open sesame");
  ASSERT_EQ(FilePrep(&b), 0);
  fs::path coded = dir / "coded.zip";
  // Copied out of the site because the next preparation, with cleanFirst, removes and rewrites the
  // archive.
  fs::copy_file(site / "_a_c_c_t.zip", coded);
  b = Block(ModePrepare, winSite);
  b.zipLevel = 0;
  b.cleanFirst = 1;
  ASSERT_EQ(FilePrep(&b), 0);
  fs::path badCrc = dir / "badcrc.zip";
  std::string data = ReadFile(site / "_a_c_c_t.zip");
  // A run of 100 p occurs in the page's stored data, not in a name such as page.htm, so the byte
  // changed below is file content. One p becomes q, which leaves every size right and only the CRC
  // wrong.
  size_t at = data.find(std::string(100, 'p'));
  ASSERT_NE(at, std::string::npos);
  data[at + 10] = 'q';
  WriteFile(badCrc, data);
  fs::path plain = dir / "plain.zip";
  fs::copy_file(site / "_a_c_c_t.zip", plain);
  fs::path evil = dir / "evil.zip";
  WriteFile(
      dir / "make.py",
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('../evil.txt','x')\nz.close()\n");
  ASSERT_EQ(Shell("python3 " + (dir / "make.py").string() + " " + evil.string()), 0);

  // limit is put in the environment for that row alone and is empty where none is wanted. The
  // plain archive is sound, and fails only because its 3000-byte page exceeds a limit of 100.
  struct Case {
    fs::path archive;
    const char* limit;
    int zipResult;
    const char* reason;
  } cases[] = {
      {evil, "", ZipErrUnsafeName, "would leave the destination"},
      {coded, "", ZipErrPassword, "the code is missing or wrong"},
      {badCrc, "", ZipErrCrc, "does not match its CRC"},
      {plain, "100", ZipErrTooLarge, "TIDEWELL_UNZIP_LIMIT"},
  };
  CStringArray none;
  for (const Case& c : cases) {
    fs::path dest = dir / "dest";
    fs::remove_all(dest);
    // Set before both unpacks: the call in this process and siteprep, which inherits the
    // environment. It is removed again before the checks, so it does not reach the next case.
    if (*c.limit) setenv("TIDEWELL_UNZIP_LIMIT", c.limit, 1);
    SetLastError(0);
    int result =
        UnCompressFile(CString(Win(c.archive).c_str()), CString(Win(dest).c_str()), none, CString(""));
    // Read before anything else is called, since later calls may set another last error.
    DWORD error = GetLastError();
    fs::path err = dir / "unpack.err";
    std::string out = tw_testing::ShellQuote(SITEPREP_PATH) + " unpack " +
                      tw_testing::ShellQuote(c.archive.string()) + " " +
                      tw_testing::ShellQuote(dest.string()) + " 2>" + tw_testing::ShellQuote(err.string());
    int status = std::system((out + " >/dev/null").c_str());
    unsetenv("TIDEWELL_UNZIP_LIMIT");
    EXPECT_EQ(result, 0) << c.archive;
    EXPECT_EQ(error, UnpackErrorFlag | DWORD(c.zipResult)) << c.archive;
    EXPECT_NE(status, 0) << c.archive;
    EXPECT_NE(ReadFile(err).find("siteprep: unpack failed: "), std::string::npos) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find(c.reason), std::string::npos) << ReadFile(err);
    // Entries before a damaged one stay unpacked; the damaged one leaves nothing, not even
    // its temporary file.
    auto left = FolderContents(dest);
    EXPECT_FALSE(left.count("page.htm")) << c.archive;
    // Only the CRC is found wrong while entries are being unpacked, so only there may an earlier
    // entry remain, and the loop below allows the new list and nothing else.
    if (c.zipResult != ZipErrCrc) {
      EXPECT_TRUE(left.empty()) << c.archive;
    }
    for (auto& [name, bytes] : left) EXPECT_EQ(name, "_a_c_c_t.tin");
  }
}

}  // namespace
