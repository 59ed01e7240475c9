// The preparation's parts: paths, the byte sum, the folder walk, the file list and the
// archive job's command records.
#include <gtest/gtest.h>

#include <tw/twpath.h>
#include <tw/wincrt.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArchiveJob.h"
#include "FileChecksum.h"
#include "FileMark.h"
#include "FolderScanner.h"
#include "PathName.h"
#include "PrepSession.h"
#include "Receiver.h"
#include "tw_testing/corpus.h"
#include "tw_testing/files.h"

namespace fs = std::filesystem;

namespace {

// Checks path joining, file byte sums, the saved list format, folder walks, archive commands,
// notices and result texts, with GoogleTest. Most list tests go through ListOf, which puts marks
// in a scanner and encodes them, and the bytes are then compared at fixed offsets or decoded by a
// second scanner. ByHand builds the same layout independently, so that keys can repeat or keep an
// order the scanner would not write. Tests that touch the disk get their own scratch folder and
// turn its host path into a Windows path before passing it to the code under test.
std::string Win(const fs::path& host) { return TwWindowsPath(host.c_str()); }

using tw_testing::WriteFile;

// A space follows each byte, the last one too, so expected strings must end in a space. The
// four-byte buffer holds exactly two digits, the space and the terminator.
std::string Hex(const std::vector<uint8_t>& v) {
  std::string out;
  char b[4];
  for (uint8_t c : v) snprintf(b, sizeof b, "%02x ", c), out += b;
  return out;
}

// h = h * 33 + signed byte, mod 17: the map's bucket of a key.
unsigned Bucket(const std::string& key) {
  uint32_t h = 0;
  // The cast through signed char sign-extends bytes from 0x80 up: 0xff adds 0xffffffff, which is
  // -1 in the wrapping sum. For plain ASCII keys, signed and unsigned bytes give the same bucket.
  for (char c : key) h = h * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
  return h % 17;
}

TEST(fileprepPath, AppendNameAndDrives) {
  // A separator is added only where one is needed. An empty base stays relative, with no leading
  // backslash, while a bare "D:" becomes "D:\x.htm" and not the drive-relative "D:x.htm".
  struct Case {
    const char* base;
    const char* name;
    const char* want;
  } cases[] = {{"D:\\Site\\", "x.htm", "D:\\Site\\x.htm"},
               {"D:\\Site", "x.htm", "D:\\Site\\x.htm"},
               {"", "x.htm", "x.htm"},
               {"D:", "x.htm", "D:\\x.htm"}};
  for (const Case& c : cases) {
    CPathName p(c.base);
    p.AppendName(c.name);
    EXPECT_STREQ((const char*)p, c.want) << c.base;
  }
  // Drive numbers start at 1 for A and ignore case, so d gives 4. Network and relative paths have
  // no drive letter and give -1.
  EXPECT_EQ(CPathName("d:\\site").GetDriveNumber(), 4);
  EXPECT_EQ(CPathName("A:x").GetDriveNumber(), 1);
  EXPECT_EQ(CPathName("\\\\server\\share").GetDriveNumber(), -1);
  EXPECT_EQ(CPathName("site\\x").GetDriveNumber(), -1);
  EXPECT_STREQ((const char*)CPathName("D:\\Site").GetDrive(), "D:");
  EXPECT_STREQ((const char*)CPathName("\\\\server\\share").GetDrive(), "");
}

// Stands in as the owner of a checksum. Only calls with a null text and a tick of 1 are counted,
// so a call reporting a file name would not inflate the number.
struct TickCounter : CFolderScanner {
  TickCounter() : CFolderScanner(CPathName("C:\\"), ScanFullPathKeys) {}
  int OnProgress(const char* text, int tick) override {
    if (!text && tick == 1) ++ticks;
    return 1;
  }
  int ticks = 0;
};

// One tick stands for 157 whole blocks of 64 bytes, that is 10048 bytes. A file of 10047 bytes has
// only 156 whole blocks and gives none; 100000 bytes hold 1562 blocks, and 1562 / 157 gives 9.
TEST(fileprepChecksum, SumsBytesAndTicksPer157Blocks) {
  fs::path dir = tw_testing::ScratchDir("fileprep_checksum");
  struct Case {
    size_t size;
    int ticks;
  } cases[] = {{0, 0},
               {63, 0},
               {10047, 0},
               {10048, 1},
               {16384, 1},
               {20000, 1},
               {20096, 2},
               {32768, 3},
               {100000, 9},
               // Across several reads with a tail, and a sum that wraps at 32 bits.
               {300037, 29},
               {40000000, 3980}};
  for (const Case& c : cases) {
    std::string data(c.size, '\0');
    uint32_t want = 0;
    for (size_t i = 0; i < c.size; ++i) {
      // Since 7 is odd, the pattern runs through all 256 byte values in every 256 bytes, high ones
      // included. At 40000000 bytes the true total is 156250 * 32640 = 5100000000, which wraps to
      // 805032704.
      data[i] = char((i * 7 + 200) & 0xff);
      want += uint8_t(data[i]);
    }
    fs::path file = dir / ("f" + std::to_string(c.size));
    WriteFile(file, data);
    TickCounter owner;
    CFileChecksum sum(&owner);
    // Starting from -1 shows that the empty file really has its sum of 0 written.
    int32_t got = -1;
    ASSERT_TRUE(sum.SumFile(CPathName(Win(file).c_str()), &got)) << c.size;
    EXPECT_EQ(uint32_t(got), want) << c.size;
    EXPECT_EQ(owner.ticks, c.ticks) << c.size;
    EXPECT_EQ(sum.m_nTicks, uint32_t(c.ticks)) << c.size;
    // Without an owner the ticks are counted all the same, also through a small buffer.
    CFileChecksum alone(nullptr);
    // 1000 is not a multiple of 64, so blocks straddle the reads. If the 40 left-over bytes were
    // dropped each time, 10048 bytes would count as 150 blocks and miss their tick.
    uint8_t small[1000];
    got = -1;
    ASSERT_TRUE(alone.SumFile(CPathName(Win(file).c_str()), &got, small, sizeof small)) << c.size;
    EXPECT_EQ(uint32_t(got), want) << c.size;
    EXPECT_EQ(alone.m_nTicks, uint32_t(c.ticks)) << c.size;
  }
  CFileChecksum none(nullptr);
  // The 7 must survive both failures: an empty path and a missing file return false without
  // touching the caller's sum.
  int32_t got = 7;
  EXPECT_FALSE(none.SumFile(CPathName(""), &got));
  EXPECT_FALSE(none.SumFile(CPathName(Win(dir / "missing").c_str()), &got));
  EXPECT_EQ(got, 7);
  // High bytes count as unsigned.
  uint8_t bytes[3] = {0xff, 0x80, 0x01};
  // 255 + 128 + 1 = 384, or 0x180. Read as signed bytes they would give -128.
  EXPECT_EQ(none.AddBytes(bytes, 3), 0x180u);
}

struct HandEntry {
  std::string key;
  uint32_t size, sum;
};

// List bytes written entry by entry in the given order (short keys only).
std::vector<uint8_t> ByHand(const std::vector<HandEntry>& entries) {
  // The header is a four-byte 1 followed by the entry count in two bytes, low byte first. Only the
  // count's low byte is filled in, so this holds for up to 255 entries.
  std::vector<uint8_t> v = {1, 0, 0, 0, uint8_t(entries.size()), 0};
  bool first = true;
  for (const HandEntry& e : entries) {
    // One byte is enough for a length up to 254; 0xff would announce a longer form.
    v.push_back(uint8_t(e.key.size()));
    v.insert(v.end(), e.key.begin(), e.key.end());
    if (first) {
      // The first object introduces its class: the tag 0xffff, schema 1, name length 9, then the
      // name itself. This takes 15 bytes, against 2 for the objects after it.
      for (int b : {0xff, 0xff, 1, 0, 9, 0}) v.push_back(uint8_t(b));
      for (char c : std::string("CFileMark")) v.push_back(uint8_t(c));
      first = false;
    } else {
      // Low byte first, this is 0x8001: the class flag 0x8000 with index 1, which refers back to
      // the class named in the first entry.
      v.push_back(0x01);
      v.push_back(0x80);
    }
    // Size comes before sum, each as four bytes with the low byte first, so a size of 5 is written
    // 05 00 00 00.
    for (uint32_t x : {e.size, e.sum})
      for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  }
  return v;
}

// The list's bytes for keys inserted in order, all with size 5 and byte sum 6.
std::vector<uint8_t> ListOf(const std::vector<std::string>& keys) {
  // The root folder is never walked here; the scanner is used only for its marks and its encoder.
  CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
  for (const std::string& k : keys) scanner.m_marks.AddMark(k.c_str(), CFileMark(5, 6, MarkNew));
  return scanner.EncodeList();
}

TEST(fileprepList, EmptyAndOneEntryLayouts) {
  EXPECT_EQ(Hex(ListOf({})), "01 00 00 00 00 00 ");
  std::vector<uint8_t> one = ListOf({"c:\\site\\abc.htm"});  // 15 characters
  std::string key = "c:\\site\\abcd.htm";                    // 16 characters
  std::vector<uint8_t> sixteen = ListOf({key});
  // 6 bytes of header, 1 of key length, 16 of key, 15 of class introduction and 8 of size and sum
  // make 46. The key of 15 characters gives 45, so the length field does not grow between the two.
  ASSERT_EQ(sixteen.size(), 46u);
  std::vector<uint8_t> want = {1, 0, 0, 0, 1, 0, 16};
  want.insert(want.end(), key.begin(), key.end());
  for (int b : {0xff, 0xff, 1, 0, 9, 0}) want.push_back(uint8_t(b));
  for (char c : std::string("CFileMark")) want.push_back(uint8_t(c));
  for (int b : {5, 0, 0, 0, 6, 0, 0, 0}) want.push_back(uint8_t(b));
  EXPECT_EQ(Hex(sixteen), Hex(want));
  EXPECT_EQ(one.size(), 45u);
}

TEST(fileprepList, KeyLengthFormsAndLaterClassTags) {
  // The lengths sit on the limits of the three forms: 254 is the last to fit one byte, 255 needs
  // 0xff and a two-byte length, and 70000 needs 0xff, 0xffff and a four-byte length. 70000 is
  // 0x11170, hence 70 11 01 00.
  std::string k254(254, 'a'), k255(255, 'b'), k70000(70000, 'c');
  std::vector<uint8_t> v = ListOf({k254});
  EXPECT_EQ(v[6], 254);
  EXPECT_EQ(v[7], 'a');
  v = ListOf({k255});
  EXPECT_EQ(v[6], 0xff);
  EXPECT_EQ(v[7], 255);
  EXPECT_EQ(v[8], 0);
  EXPECT_EQ(v[9], 'b');
  v = ListOf({k70000});
  EXPECT_EQ(Hex({v.begin() + 6, v.begin() + 13}), "ff ff ff 70 11 01 00 ");
  // Every entry after the first carries 0x8001.
  v = ListOf({"x1", "x2", "x3"});
  // This comes to 32, the offset just past the first entry. The two later entries take 13 bytes
  // each, so the whole list is 58 bytes long.
  size_t firstEntry = 6 + 1 + 2 + 15 + 8;
  EXPECT_EQ(v.size(), firstEntry + 2 * (1 + 2 + 2 + 8));
  // Skipping 3 bytes passes the second entry's length byte and its two-character key, leaving the
  // class tag.
  EXPECT_EQ(Hex({v.begin() + long(firstEntry) + 3, v.begin() + long(firstEntry) + 5}), "01 80 ");
  // Round trip through the reader.
  for (auto keys : std::vector<std::vector<std::string>>{{k254, k255, k70000}, {"x1", "x2", "x3"}}) {
    std::vector<uint8_t> bytes = ListOf(keys);
    CFolderScanner back(CPathName("C:\\"), ScanFullPathKeys);
    ASSERT_TRUE(back.DecodeList(bytes.data(), bytes.size()));
    EXPECT_EQ(back.m_marks.GetCount(), int(keys.size()));
    for (auto& k : keys) {
      CFileMark* m = back.m_marks.FindMark(k.c_str());
      ASSERT_TRUE(m);
      EXPECT_EQ(m->m_nSize, 5);
      EXPECT_EQ(m->m_nChecksum, 6);
      // The marks were added as MarkNew, but the state is not part of the list. Marks read back
      // start as unseen until a walk finds their files.
      EXPECT_EQ(m->m_nState, MarkUnseen);
    }
  }
}

TEST(fileprepList, EntriesFollowBucketsThenNewestFirst) {
  // Find three keys in one bucket and two in others.
  std::vector<std::string> same;
  // Keys are searched for by their hash rather than written out, so the test states its need
  // directly: three keys that share bucket 5.
  for (int i = 0; same.size() < 3; ++i) {
    std::string k = "c:\\s\\f" + std::to_string(i) + ".htm";
    if (Bucket(k) == 5) same.push_back(k);
  }
  std::string low, high;
  for (int i = 0; low.empty() || high.empty(); ++i) {
    std::string k = "c:\\s\\g" + std::to_string(i) + ".htm";
    if (Bucket(k) == 2 && low.empty()) low = k;
    if (Bucket(k) == 16 && high.empty()) high = k;
  }
  // Insertion mixes the buckets on purpose. The expected order is bucket 2, then bucket 5 from the
  // last key added to the first, then bucket 16, which differs from the order of insertion.
  std::vector<std::string> inserted = {same[0], high, same[1], low, same[2]};
  CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
  for (auto& k : inserted) scanner.m_marks.AddMark(k.c_str(), CFileMark(1, 2, MarkNew));
  std::vector<uint8_t> bytes = scanner.EncodeList();
  // Read the keys back out of the bytes in file order.
  std::vector<std::string> order;
  size_t pos = 6;
  for (int i = 0; i < 5; ++i) {
    size_t len = bytes[pos++];
    order.emplace_back(reinterpret_cast<const char*>(&bytes[pos]), len);
    // Past the key come the class tag, 15 bytes for the first entry and 2 for the others, and then
    // 8 bytes of size and sum. The single length byte read above is enough because these keys are
    // far shorter than 255.
    pos += len + (i == 0 ? 2 + 2 + 2 + 9 : 2) + 8;
  }
  EXPECT_EQ(pos, bytes.size());
  std::vector<std::string> want = {low, same[2], same[1], same[0], high};
  EXPECT_EQ(order, want);
}

TEST(fileprepList, DamagedListsReadAsEmpty) {
  // Both keys have four characters, so the offsets used below hold whichever of the two is written
  // first.
  std::vector<uint8_t> good = ListOf({"c:\\a", "c:\\b"});
  auto with = [&](size_t at, uint8_t byte) {
    std::vector<uint8_t> v = good;
    v[at] = byte;
    return v;
  };
  // The offsets follow the layout: the first tag is at 6 + 1 + 4 = 11, its schema at 13 and the
  // class name at 17. The second entry starts at 34, so its tag is at 39. The two huge cases use
  // the escape forms to claim 4294967295 entries or key characters with almost no bytes behind
  // them.
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"no bytes", {}},
      {"3 bytes", {1, 0, 0}},
      {"5 bytes", {1, 0, 0, 0, 0}},
      {"version 2", with(0, 2)},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"count too large", with(4, 3)},
      {"schema 2", with(6 + 1 + 4 + 2, 2)},
      {"class name", with(6 + 1 + 4 + 6, 'X')},
      {"second tag", with(6 + 1 + 4 + 15 + 8 + 1 + 4, 0x02)},
      {"first tag", with(6 + 1 + 4, 0x01)},
      {"huge count", {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 'a'}},
      {"huge key", {1, 0, 0, 0, 1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a'}},
  };
  for (auto& [name, bytes] : cases) {
    CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
    // An existing mark is put in first, so a count of 0 proves that a failed read empties the map
    // rather than leaving the old marks.
    scanner.m_marks.AddMark("c:\\old", CFileMark(1, 1, MarkSame));
    EXPECT_FALSE(scanner.DecodeList(bytes.data(), bytes.size())) << name;
    EXPECT_EQ(scanner.m_marks.GetCount(), 0) << name;
  }
  // A key listed twice: the later entry wins.
  std::vector<uint8_t> twice = ByHand({{"c:\\a", 1, 1}, {"c:\\b", 2, 2}, {"c:\\a", 9, 9}});
  CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
  ASSERT_TRUE(scanner.DecodeList(twice.data(), twice.size())) << Hex(twice);
  ASSERT_EQ(scanner.m_marks.GetCount(), 2);
  EXPECT_EQ(scanner.m_marks.FindMark("c:\\a")->m_nSize, 9);
  // Upper case keys are kept as they are (and so never match a scanned file).
  std::vector<uint8_t> upper = ByHand({{"C:\\SITE\\A.HTM", 1, 1}});
  ASSERT_TRUE(scanner.DecodeList(upper.data(), upper.size()));
  EXPECT_TRUE(scanner.m_marks.FindMark("C:\\SITE\\A.HTM"));
  EXPECT_FALSE(scanner.m_marks.FindMark("c:\\site\\a.htm"));
}

TEST(fileprepList, RandomDamageNeverCrashes) {
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("c:\\site\\page" + std::to_string(i) + ".htm");
  std::vector<uint8_t> good = ListOf(keys);
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> v = good;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) v[rng() % v.size()] = uint8_t(rng());
    // The new length is below the old one and may be 0, so cut and entirely empty inputs are both
    // covered.
    if (rng() % 3 == 0) v.resize(rng() % v.size());
    CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
    bool ok = scanner.DecodeList(v.data(), v.size());
    // Success is allowed: an edit that hits only a size or sum leaves a well-formed list. What
    // must hold is that a refused list leaves no marks behind.
    if (!ok) {
      EXPECT_EQ(scanner.m_marks.GetCount(), 0);
    }
    // Damage replaces or removes bytes but never adds them, so the input is never longer than a
    // list of 40 entries.
    EXPECT_LE(scanner.m_marks.GetCount(), 40);
  }
}

TEST(fileprepList, SaveAndLoadThroughFiles) {
  fs::path dir = tw_testing::ScratchDir("fileprep_listfile");
  CFolderScanner scanner(CPathName("C:\\"), ScanFullPathKeys);
  scanner.m_marks.AddMark("c:\\x\\a.htm", CFileMark(10, 20, MarkSame));
  std::string path = Win(dir / "_a_c_c_t.tin");
  ASSERT_EQ(scanner.SaveList(CPathName(path.c_str())), 0);
  EXPECT_EQ(tw_testing::ReadFileBytes(dir / "_a_c_c_t.tin"), scanner.EncodeList());
  // Nothing is left under the temporary name.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  CFolderScanner back(CPathName("C:\\"), ScanFullPathKeys);
  back.LoadList(CPathName(path.c_str()));
  ASSERT_EQ(back.m_marks.GetCount(), 1);
  EXPECT_EQ(back.m_marks.FindMark("c:\\x\\a.htm")->m_nChecksum, 20);
  // A missing file is not an error to the caller, but it does replace the mark loaded above with
  // an empty map.
  back.LoadList(CPathName(Win(dir / "missing").c_str()));
  EXPECT_EQ(back.m_marks.GetCount(), 0);
  // A folder that does not exist cannot take a list.
  EXPECT_EQ(scanner.SaveList(CPathName(Win(dir / "no" / "x").c_str())), 104);
}

TEST(fileprepWalk, KeysAreLowerCaseFullPathsAndTheFolderIsRestored) {
  fs::path dir = tw_testing::ScratchDir("fileprep_walk");
  WriteFile(dir / "Index.HTM", "abc");
  WriteFile(dir / "Sub" / "Page.htm", "defg");
  WriteFile(dir / "Sub" / "Deep" / "x.gif", "");
  std::string root = Win(dir);
  // The walk must leave the process's current folder and drive as they were, so both are noted
  // first. They are separate settings and are compared separately.
  char before[MAX_PATH + 1];
  ASSERT_TRUE(_getcwd(before, MAX_PATH));
  int driveBefore = _getdrive();

  // The root is given with a trailing backslash and must be stored without it; otherwise the keys
  // would hold a doubled separator.
  CFolderScanner scanner(CPathName((root + "\\").c_str()), ScanFullPathKeys);
  EXPECT_STREQ((const char*)scanner.m_strRoot, root.c_str());
  ASSERT_EQ(scanner.Walk(), 0);
  // The root part of a key is lowered along with the rest, so lookups need the whole path in lower
  // case, not just the file name.
  std::string lower = root;
  for (char& c : lower) c = char(tolower(c));
  EXPECT_EQ(scanner.m_marks.GetCount(), 3);
  CFileMark* a = scanner.m_marks.FindMark((lower + "\\index.htm").c_str());
  CFileMark* b = scanner.m_marks.FindMark((lower + "\\sub\\page.htm").c_str());
  CFileMark* c = scanner.m_marks.FindMark((lower + "\\sub\\deep\\x.gif").c_str());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->m_nSize, 3);
  EXPECT_EQ(b->m_nSize, 4);
  // The empty file in the deepest folder gets a mark like the others.
  EXPECT_EQ(c->m_nState, MarkNew);
  char after[MAX_PATH + 1];
  ASSERT_TRUE(_getcwd(after, MAX_PATH));
  EXPECT_STREQ(after, before);
  EXPECT_EQ(_getdrive(), driveBefore);

  // Of the three files only Index.HTM lies directly in the root, so one mark remains without
  // recursion.
  CFolderScanner flat(CPathName(root.c_str()), ScanFullPathKeys | ScanNoRecursion);
  ASSERT_EQ(flat.Walk(), 0);
  EXPECT_EQ(flat.m_marks.GetCount(), 1);

  // Without a drive letter the walk cannot start: 105, and nothing moved.
  CFolderScanner network(CPathName("\\\\server\\share\\site"), ScanFullPathKeys);
  EXPECT_EQ(network.Walk(), 105);
  CFolderScanner missing(CPathName((root + "\\nothere").c_str()), ScanFullPathKeys);
  EXPECT_EQ(missing.Walk(), 105);
  ASSERT_TRUE(_getcwd(after, MAX_PATH));
  EXPECT_STREQ(after, before);
}

TEST(fileprepWalk, ListedSizeZeroIsTakenFromTheOpenFile) {
  fs::path dir = tw_testing::ScratchDir("fileprep_size0");
  WriteFile(dir / "growing.txt", std::string(1234, 'g'));
  std::string root = Win(dir);
  CFolderScanner scanner(CPathName(root.c_str()), ScanFullPathKeys);
  FolderEntry entry{};
  strcpy(entry.cFileName, "growing.txt");
  // A listed size of 0 makes the scanner ask the file itself, so the mark gets 1234.
  entry.nFileSizeLow = 0;  // as a listing of a file still being written reports it
  EXPECT_EQ(scanner.OnFileFound(CPathName(root.c_str()), entry), 0);
  std::string key = root + "\\growing.txt";
  for (char& c : key) c = char(tolower(c));
  ASSERT_TRUE(scanner.m_marks.FindMark(key.c_str()));
  EXPECT_EQ(scanner.m_marks.FindMark(key.c_str())->m_nSize, 1234);
  // Seen again with its listed size: the same size, so the same file.
  entry.nFileSizeLow = 1234;
  scanner.OnFileFound(CPathName(root.c_str()), entry);
  EXPECT_EQ(scanner.m_marks.FindMark(key.c_str())->m_nState, MarkSame);
  // The file on disk still has 1234 bytes. A mark of 99 shows that a listed size other than 0 is
  // taken as it is.
  entry.nFileSizeLow = 99;
  scanner.OnFileFound(CPathName(root.c_str()), entry);
  EXPECT_EQ(scanner.m_marks.FindMark(key.c_str())->m_nState, MarkChanged);
  EXPECT_EQ(scanner.m_marks.FindMark(key.c_str())->m_nSize, 99);
}

TEST(fileprepArchiveJob, CommandRecordsAsFilled) {
  CStringArray none;
  CArchiveJob job(CString("C:\\a.zip"), none, CString(""), nullptr, 1);
  // The level is already 9 after construction, before either command record is filled.
  EXPECT_EQ(job.m_nLevel, 9);
  job.FillZipCommand();
  EXPECT_EQ(job.m_zipCommand.structSize, int32_t(sizeof(ZipCommand)));
  EXPECT_EQ(job.m_zipCommand.function, 6);
  EXPECT_EQ(job.m_zipCommand.encrypt, 0);
  // An empty password is passed differently in the two records: null with encryption off for
  // packing, but a real empty string for unpacking, checked below.
  EXPECT_EQ(job.m_zipCommand.password, nullptr);
  EXPECT_EQ(job.m_zipCommand.recurse, 1);
  EXPECT_EQ(job.m_zipCommand.level, 9);
  // The contexts carry the job's own address, so the record must not outlive the job or be used
  // after it moves.
  EXPECT_EQ(job.m_zipCommand.progressAContext, &job);
  EXPECT_EQ(job.m_zipCommand.queryContext, &job);
  EXPECT_EQ(job.m_zipCommand.version, 3);
  job.FillUnzipCommand();
  EXPECT_EQ(job.m_unzipCommand.function, 0);
  EXPECT_EQ(job.m_unzipCommand.entryIndex, -1);
  ASSERT_NE(job.m_unzipCommand.password, nullptr);
  EXPECT_STREQ(job.m_unzipCommand.password, "");
  EXPECT_EQ(job.m_unzipCommand.version, 2);

  CArchiveJob coded(CString("C:\\a.zip"), none, CString("k3y"), nullptr, 0);
  coded.FillZipCommand();
  EXPECT_EQ(coded.m_zipCommand.encrypt, 1);
  EXPECT_STREQ(coded.m_zipCommand.password, "k3y");

  CStringArray three;
  three.Add("\"a\"");
  three.Add("\"b c\"");
  three.Add("d");
  // Names are joined with single spaces and taken as they come: existing quotes stay, and none are
  // added around d. An empty array gives an empty string.
  EXPECT_STREQ((const char*)CArchiveJob::JoinNames(three), "\"a\" \"b c\" d");
  EXPECT_STREQ((const char*)CArchiveJob::JoinNames(none), "");
}

TEST(fileprepArchiveJob, EmptySpecDeletesTheArchiveWithoutPacking) {
  fs::path dir = tw_testing::ScratchDir("fileprep_zipspec");
  WriteFile(dir / "a.zip", "old archive");
  CStringArray none;
  // The null receiver also means that the progress call at the end has nobody to reach.
  CArchiveJob job(CString(Win(dir / "a.zip").c_str()), none, CString(""), nullptr, 1);
  EXPECT_EQ(job.ZipSpec(CString("")), 0);
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
  // A text of 255 characters is not sent; without a receiver nothing is sent at all.
  EXPECT_EQ(job.OnArchiveProgressA(std::string(300, 'x').c_str(), 5), 0);
}

TEST(fileprepNotify, TextsArriveCutOrEmptyAndPercentsAsLow16Bits) {
  // The process number keeps the receiver's name apart from that of another test run at the same
  // time.
  Receiver receiver("fileprep notify receiver " + std::to_string(getpid()));
  ASSERT_TRUE(receiver.hwnd());
  // Only code 6 is answered with 42, which shows that Notify hands back the receiver's own answer
  // rather than a fixed value.
  receiver.SetAnswer([](const Notice& n) { return n.code == 6 ? 42 : 0; });
  FilePrepBlock block{};
  CPrepSession session(&block, receiver.hwnd());
  // The two senders treat long texts differently. Notify cuts 300 characters to 255, while the
  // archive job sends an empty text once the length reaches 255; 254 characters still arrive
  // whole.
  std::string t300(300, 'a');
  EXPECT_EQ(session.Notify(6, 1000, 123456789, t300.c_str()), 42);
  EXPECT_EQ(session.Notify(4, 0, 0, nullptr), 0);

  CStringArray none;
  CArchiveJob job(CString("C:\\a.zip"), none, CString(""), receiver.hwnd(), 1);
  std::string t255(255, 'b'), t254(254, 'c');
  EXPECT_EQ(job.OnArchiveProgressA(t255.c_str(), 70000), 0);
  EXPECT_EQ(job.OnArchiveProgressB(t254.c_str(), 50), 0);
  EXPECT_EQ(job.OnArchiveQuery(1, 2, 3, 4, 5, 6), 0);

  auto notices = receiver.Notices();
  // Five calls were made but four notices arrive: OnArchiveQuery answers 0 without sending one.
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0].code, 6);
  EXPECT_EQ(notices[0].percent, 1000);
  EXPECT_EQ(notices[0].value, 123456789);
  EXPECT_EQ(notices[0].text, std::string(255, 'a'));
  EXPECT_EQ(notices[1].text, "");
  EXPECT_EQ(notices[2].code, 2);
  // 70000 is 0x11170, and its low 16 bits are 0x1170, so the receiver sees 4464.
  EXPECT_EQ(notices[2].percent, int16_t(70000 & 0xffff));
  EXPECT_EQ(notices[2].text, "");
  EXPECT_EQ(notices[3].code, 3);
  EXPECT_EQ(notices[3].text, t254);

  // Without a receiver: Notify answers 1, the archive job 0.
  CPrepSession alone(&block, nullptr);
  EXPECT_EQ(alone.Notify(6, 1, 1, "x"), 1);
  CArchiveJob quiet(CString("C:\\a.zip"), none, CString(""), nullptr, 1);
  EXPECT_EQ(quiet.OnArchiveProgressB("x", 1), 0);
}

// Every result has a text and a short name of its own; any other value, the zip library's
// codes among them, gets the neutral ones.
TEST(PrepResultText, EveryResultHasItsOwnTextAndOthersTheNeutralOne) {
  // The list is kept by hand: a new result is checked for a text and name of its own only once it
  // is added here.
  const int results[] = {PrepOk,
                         PrepNothingChanged,
                         PrepBadMode,
                         PrepDeleteFailed,
                         PrepRenameFailed,
                         PrepListWriteFailed,
                         PrepFolderNotEntered,
                         PrepCancelled,
                         PrepTooLarge,
                         PrepNoShortPath,
                         PrepMakeFolderFailed,
                         PrepUnsafeName,
                         PrepCaseTwins,
                         PrepBusy};
  // -1 serves as the sample of an unknown value. Copying into std::string makes the comparisons
  // below look at the characters, not at the pointers.
  const std::string neutralText = PrepResultText(-1), neutralName = PrepResultName(-1);
  std::set<std::string> texts, names;
  for (int r : results) {
    const std::string text = PrepResultText(r), name = PrepResultName(r);
    EXPECT_FALSE(text.empty()) << r;
    EXPECT_FALSE(name.empty()) << r;
    EXPECT_NE(text, neutralText) << r;
    EXPECT_NE(name, neutralName) << r;
    // The insert reports false for a text already in the set, so two results sharing one wording
    // fail here even if both differ from the neutral text.
    EXPECT_TRUE(texts.insert(text).second) << r << " repeats " << text;
    EXPECT_TRUE(names.insert(name).second) << r << " repeats " << name;
  }
  for (int r : {-1, 1, 16, 99, 113, 0x7fffffff}) {
    EXPECT_EQ(PrepResultText(r), neutralText) << r;
    EXPECT_EQ(PrepResultName(r), neutralName) << r;
  }
}

}  // namespace
