// Site folders holding what Windows never had (wildcards, quotes, brackets, line breaks, case
// twins, links, unreadable entries), prepared through FilePrep and through siteprep: what the
// new file list claims as sent is in the archive, and what the deleted-files list names is
// gone; a folder that the lists cannot describe is refused with a clear result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <afxcoll.h>
#include <afxwin.h>
#include <tw/twpath.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PrepBlock.h"
#include "Receiver.h"
#include "fileprep.h"
#include "tw_testing/corpus.h"
#include "tw_testing/files.h"

namespace fs = std::filesystem;
using tw_testing::FolderContents;
using tw_testing::ReadFile;
using tw_testing::ShellQuote;
using tw_testing::WriteFile;

namespace {

// Folds only the ASCII letters A to Z, whatever the locale. Bytes from 0x80 up stay as they are,
// so the names of the NonUtf8Bytes case keep their exact bytes in a key.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Equal size and sum together count as "unchanged" when the lists are compared with the archive; a
// difference in either one means the file must have been sent again.
struct Mark {
  uint32_t size, sum;
  bool operator==(const Mark& o) const { return size == o.size && sum == o.sum; }
};

// A file list read with the documented layout; a list that does not parse fails the test.
std::map<std::string, Mark> ReadList(const fs::path& p) {
  std::map<std::string, Mark> out;
  // A missing list reads as an empty one without failing here; the caller's set comparison then
  // shows the missing names.
  if (!fs::exists(p)) return out;
  std::string b = ReadFile(p);
  size_t pos = 0;
  bool ok = true;
  // Reads n bytes, least significant first. A read past the end returns 0, leaves pos where it was
  // and clears ok for good, so the loop ends and the last check reports the damage.
  auto get = [&](size_t n) -> uint64_t {
    if (pos + n > b.size()) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(b[pos + i])) << (8 * i);
    pos += n;
    return v;
  };
  EXPECT_EQ(get(4), 1u) << p;
  uint64_t count = get(2);
  // A count too large for two bytes is written as 0xFFFF and then four bytes: 3 is 03 00, while
  // 70000 is FF FF 70 11 01 00.
  if (count == 0xFFFF) count = get(4);
  for (uint64_t i = 0; i < count && ok; ++i) {
    uint64_t len = get(1);
    // The key length widens in the same way, from one byte to two to four: 200 is C8, 300 is FF 2C
    // 01. The long paths of VeryLongNames need the second form.
    if (len == 0xFF) {
      len = get(2);
      if (len == 0xFFFF) len = get(4);
    }
    if (pos + len > b.size()) {
      ok = false;
      break;
    }
    std::string key = b.substr(pos, len);
    pos += len;
    uint64_t tag = get(2);
    // MFC's archive format describes a class once, before its first object: tag 0xFFFF, schema
    // number, name length, then the name (9 bytes, skipped here). Later objects refer back to it
    // as 0x8001, which is 0x8000 with class index 1.
    if (i == 0) {
      EXPECT_EQ(tag, 0xFFFFu);
      EXPECT_EQ(get(2), 1u);
      EXPECT_EQ(get(2), 9u);
      pos += 9;
    } else {
      EXPECT_EQ(tag, 0x8001u);
    }
    Mark m;
    m.size = uint32_t(get(4));
    m.sum = uint32_t(get(4));
    out[key] = m;
  }
  // Bytes left over after the last entry fail the list just as a short one does.
  EXPECT_TRUE(ok && pos == b.size()) << "damaged list " << p;
  return out;
}

// Splits at line feeds only, so a carriage return would stay in its line and match no key.
// "a\nb\n" gives "a" and "b" with start at 4, the size of the text; empty text gives no lines and
// passes.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') out.push_back(text.substr(start, i - start)), start = i + 1;
  EXPECT_EQ(start, text.size()) << "the deleted-files list ends without a line feed";
  return out;
}

// Without a '/', find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is the
// leaf. "sub/_A_C_C_T.zip" counts as a work file too, since only the first eight characters of the
// leaf are compared, in lower case.
bool IsWorkFile(const std::string& relative) {
  std::string leaf = relative.substr(relative.find_last_of('/') + 1);
  return Lower(leaf).compare(0, 8, "_a_c_c_t") == 0;
}

// How a preparation is run: through the library in this process, or through siteprep.
enum class Via { Library, Siteprep };

// A result of -1 means that no result was obtained, for instance when siteprep printed none.
struct Outcome {
  int result = -1;
  std::string errors;  // siteprep's standard error
};

// Numbers the receivers within this process; with the process id it keeps each caption distinct,
// so notices sent by caption reach the right window.
std::atomic<int> g_receivers{0};

// Gives both ways of running a preparation the same calls and the same Outcome, so the test body
// has no branches for them. Library calls go straight to FilePrep and need a Receiver for the
// notices; Siteprep calls go through a shell command, and their result is read back from the
// printed text.
class Runner {
 public:
  Runner(Via via, const fs::path& scratch) : m_via(via), m_scratch(scratch) {
    if (via == Via::Library) {
      m_receiver = std::make_unique<Receiver>("awkward receiver " + std::to_string(getpid()) + "." +
                                              std::to_string(g_receivers++));
      EXPECT_TRUE(m_receiver->hwnd());
    }
  }

  // siteprep runs as another user (root reads every file), with its own desktop and home.
  void RunAs(int uid, const fs::path& program) {
    m_program = program;
    // Both folders are made by the current user inside the case's folder. The fixture's change of
    // owner hands them over afterwards, so RunAs has to be called before it.
    fs::path home = m_scratch / "home", desktop = m_scratch / "desktop";
    fs::create_directories(home);
    fs::create_directories(desktop);
    // The supplementary groups are cleared as well, because one kept from root could still open
    // what the user id alone cannot.
    m_prefix = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
               " --clear-groups env HOME=" + ShellQuote(home.string()) +
               " TIDEWELL_DESKTOP=" + ShellQuote(desktop.string()) + " ";
  }

  Outcome Prepare(const fs::path& site) { return Mode(ModePrepare, "prepare", site); }
  Outcome Commit(const fs::path& site) { return Mode(ModeCommit, "commit", site); }

  // 1 when the archive unpacked into `destination`.
  Outcome Unpack(const fs::path& archive, const fs::path& destination) {
    if (m_via == Via::Library) {
      CStringArray none;
      Outcome o;
      o.result = UnCompressFile(CString(TwWindowsPath(archive.c_str()).c_str()),
                                CString(TwWindowsPath(destination.c_str()).c_str()), none, CString(""));
      return o;
    }
    return Siteprep("unpack " + ShellQuote(archive.string()) + " " + ShellQuote(destination.string()));
  }

 private:
  Outcome Mode(int mode, const char* command, const fs::path& site) {
    if (m_via == Via::Siteprep) return Siteprep(std::string(command) + " " + ShellQuote(site.string()));
    std::string folder = TwWindowsPath(site.c_str());
    // PrepBlock cuts a path that does not fit the field, and a cut path would name another folder.
    EXPECT_LT(folder.size(), sizeof FilePrepBlock::folder);
    FilePrepBlock b = PrepBlock(mode, folder, m_receiver->caption());
    Outcome o;
    o.result = FilePrep(&b);
    return o;
  }

  // Both output files are emptied by the redirection on every call, so a run that prints nothing
  // cannot pass on the text of the run before.
  Outcome Siteprep(const std::string& arguments) {
    fs::path out = m_scratch / "siteprep.out", err = m_scratch / "siteprep.err";
    std::string command = m_prefix + ShellQuote(m_program.string()) + " " + arguments + " >" +
                          ShellQuote(out.string()) + " 2>" + ShellQuote(err.string());
    std::system(command.c_str());
    Outcome o;
    o.errors = ReadFile(err);
    std::string text = ReadFile(out);
    // The last "result " counts, in case earlier output holds the same word; 7 is its length, so
    // "result 110" gives 110. The exit status of the command is not looked at.
    size_t at = text.rfind("result ");
    if (at != std::string::npos) o.result = atoi(text.c_str() + at + 7);
    return o;
  }

  Via m_via;
  fs::path m_scratch;
  fs::path m_program = SITEPREP_PATH;
  std::unique_ptr<Receiver> m_receiver;
  std::string m_prefix;
};

// One awkward folder: what it holds besides the plain files every case has, and what the
// first preparation must answer. The first awkward file is changed before the second
// preparation; the others stay as they are, so they reach the exclusions.
struct Awkward {
  const char* name;
  // Makes the entries and returns the names of the plain files among them, relative to the site. A
  // case that expects PrepOk must return at least one, because the test changes the first.
  std::function<std::vector<std::string>(const fs::path& site, const fs::path& outside)> make;
  int firstResult;
  // Permission bits do not stop root, so such a case proves something only under another user.
  bool needsNonRoot = false;
};

// Each file holds its own name, so contents packed under the wrong entry show up as a difference.
std::vector<std::string> Files(const fs::path& site, std::vector<std::string> names) {
  for (const std::string& n : names) WriteFile(site / n, "awkward " + n);
  return names;
}

// The position in this table is the test parameter, and the name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
const Awkward kCases[] = {
    {"Wildcards",
     [](auto& s, auto&) {
       // "*.*" stays unchanged and so reaches the exclusions of the second preparation. Read as a
       // pattern there, it would also match index.htm and new.htm and keep them out of the
       // archive.
       return Files(s, {"*.htm", "?.htm", "sub/*", "a*b?.txt", "*.*"});
     },
     PrepOk},
    {"Quotes",
     [](auto& s, auto&) {
       return Files(s, {"quo\"te.htm", "\"lead.htm", "trail\"", "sub/\"\"x.htm"});
     },
     PrepOk},
    {"Brackets",
     [](auto& s, auto&) {
       // Read as a set of characters, "[a].htm" would match a.htm but not itself, and "[.htm"
       // never closes its bracket.
       return Files(s, {"[a].htm", "a[b]c.htm", "]x[.htm", "[*].htm", "[.htm"});
     },
     PrepOk},
    {"Spaces",
     [](auto& s, auto&) {
       return Files(s, {" lead.htm", "two  spaces.htm", "sub dir/x y.htm", "trail .htm"});
     },
     PrepOk},
    {"LeadingDashes",
     [](auto& s, auto&) {
       return Files(s, {"-rf.htm", "--all", "-d/-x.htm"});
     },
     PrepOk},
    // Any byte but 0xFF, which unzip drops from names.
    {"NonUtf8Bytes",
     [](auto& s, auto&) {
       // None of these is valid UTF-8: 0xE9 lacks its continuation bytes, 0xFE never occurs, and
       // 0xC3 is followed by '('.
       return Files(s, {"caf\xe9.htm", "\xfe\x80.htm", "d\xc3\x28/x.htm"});
     },
     PrepOk},
    {"VeryLongNames",
     [](auto& s, auto&) {
       // Each component stays below the usual limit of 255 bytes (240 + 4 = 244), while the last
       // path has 100 + 1 + 200 = 301, past what a one-byte key length can hold.
       std::string n(240, 'n');
       return Files(s, {n + ".htm", "sub/" + n + ".b", std::string(100, 'f') + "/" + std::string(200, 'g')});
     },
     PrepOk},
    {"CaseTwins",
     [](auto& s, auto&) {
       return Files(s, {"A.htm", "a.htm"});
     },
     PrepCaseTwins},
    {"CaseTwinFolders",
     [](auto& s, auto&) {
       // The files' own keys differ (pics\x.gif and pics\y.gif), so only the folder names collide.
       return Files(s, {"Pics/x.gif", "pics/y.gif"});
     },
     PrepCaseTwins},
    {"LineBreak", [](auto& s, auto&) { return Files(s, {"x\nc:\\site\\index.htm"}); }, PrepUnsafeName},
    {"LineBreakInFolder", [](auto& s, auto&) { return Files(s, {"sub\nx/y.htm"}); }, PrepUnsafeName},
    {"ControlByte", [](auto& s, auto&) { return Files(s, {"bell\a.htm"}); }, PrepUnsafeName},
    {"Backslash", [](auto& s, auto&) { return Files(s, {"sub\\page.htm"}); }, PrepUnsafeName},
    {"Colon", [](auto& s, auto&) { return Files(s, {"c:x.htm"}); }, PrepUnsafeName},
    {"OnlyDots", [](auto& s, auto&) { return Files(s, {".../x.htm"}); }, PrepUnsafeName},
    {"LinksToFilesAndFolders",
     [](auto& s, auto&) {
       auto names = Files(s, {"real.htm"});
       fs::create_symlink("real.htm", s / "link.htm");
       fs::create_directory_symlink("sub", s / "linked sub");
       // Points back at the site itself: a walk that followed it would meet the same files again
       // one level deeper.
       fs::create_directory_symlink(".", s / "loop");
       fs::create_symlink("missing.htm", s / "dangling.htm");
       return names;
     },
     PrepOk},
    {"LinksOutOfTheSite",
     [](auto& s, auto& o) {
       WriteFile(o / "secret.txt", "outside the site");
       WriteFile(o / "tree" / "big.bin", std::string(5000, 'b'));
       auto names = Files(s, {"plain.htm"});
       fs::create_symlink(o / "secret.txt", s / "secret.txt");
       fs::create_directory_symlink(o / "tree", s / "tree");
       // A walk that followed this link would take in the whole file system.
       fs::create_directory_symlink("/", s / "root");
       return names;
     },
     PrepOk},
    {"UnreadableFile",
     [](auto& s, auto&) {
       auto names = Files(s, {"locked.htm"});
       fs::permissions(s / "locked.htm", fs::perms::none);
       return names;
     },
     4 /* the zip library cannot read it */, true},
    {"UnreadableFolder",
     [](auto& s, auto&) {
       auto names = Files(s, {"locked/x.htm"});
       fs::permissions(s / "locked", fs::perms::none);
       return names;
     },
     PrepFolderNotEntered, true},
};

// Each test gets a fresh site with three plain files and the entries of its case, then a Runner
// for its Via. When the tests run as root, a case that needs another user runs only through
// siteprep, because the library works inside this process and with its rights.
class fileprepAwkward : public ::testing::TestWithParam<std::tuple<int, Via>> {
 protected:
  void SetUp() override {
    const Awkward& c = kCases[std::get<0>(GetParam())];
    bool asNobody = c.needsNonRoot && geteuid() == 0;
    if (asNobody && std::get<1>(GetParam()) == Via::Library)
      GTEST_SKIP() << "root reads every file; the siteprep case runs as another user";
    if (asNobody && !tw_testing::HaveTool("setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
    std::string id = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : id)
      if (ch == '/') ch = '_';
    if (asNobody) {
      // The other user may not reach the build tree (a checkout inside a folder of mode
      // 0700): the case and a copy of siteprep with its libraries go where it can.
      dir = fs::temp_directory_path() / ("tidewell-fileprep-awkward-" + id + "-" + std::to_string(getpid()));
      fs::remove_all(dir);
      fs::create_directories(dir);
      ownDir = true;
    } else {
      dir = tw_testing::ScratchDir("fileprep_awkward_" + id);
    }
    site = dir / "Site";
    outside = dir / "Outside";
    fs::create_directories(outside);
    WriteFile(site / "index.htm", "<html>home</html>");
    WriteFile(site / "sub" / "page.htm", "<html>page</html>");
    WriteFile(site / "gone.htm", "deleted before the second preparation");
    awkward = c.make(site, outside);
    winSite = TwWindowsPath(site.c_str());
    runner = std::make_unique<Runner>(std::get<1>(GetParam()), dir);
    if (asNobody) {
      constexpr int kNobody = 65534;
      runner->RunAs(kNobody, CopyOfSiteprep(dir / "programs"));
      // Comes after everything has been created, so the other user owns the site, the program copy
      // and the home folder. lchown changes a link itself and not its target; the iterator leaves
      // out dir, which is why it follows separately.
      for (auto& e : fs::recursive_directory_iterator(dir)) lchown(e.path().c_str(), kNobody, kNobody);
      lchown(dir.c_str(), kNobody, kNobody);
    }
  }
  void TearDown() override {
    // Give the test's own clean-up its rights back.
    std::error_code ec;
    // Only the two unreadable cases make these entries, so the error code takes up the failure
    // everywhere else. Without the rights back, a later removal by an ordinary user could not
    // empty the locked folder.
    for (const char* n : {"locked.htm", "locked"}) fs::permissions(site / n, fs::perms::owner_all, ec);
    if (ownDir) fs::remove_all(dir, ec);
  }

  // siteprep in programs/bin with the libraries beside its build in programs/lib, where
  // its run path looks.
  static fs::path CopyOfSiteprep(const fs::path& programs) {
    const fs::path built = SITEPREP_PATH;
    fs::create_directories(programs / "bin");
    fs::create_directories(programs / "lib");
    fs::copy_file(built, programs / "bin" / built.filename());
    for (auto& e : fs::directory_iterator(built.parent_path().parent_path() / "lib"))
      if (e.is_regular_file() && e.path().extension() == ".so")
        fs::copy_file(e.path(), programs / "lib" / e.path().filename());
    return programs / "bin" / built.filename();
  }

  // Builds the form in which the lists name a file: with winSite "C:\Site", "sub/Page.htm" becomes
  // "c:\site\sub\page.htm".
  std::string Key(const std::string& relative) {
    std::string k = winSite + "\\" + relative;
    for (char& c : k)
      if (c == '/') c = '\\';
    return Lower(k);
  }

  // The rule of a successful preparation, against the folder as it is now and the committed
  // list it started from.
  void ExpectListsMatchTheArchive(const std::map<std::string, Mark>& committed) {
    auto fresh = ReadList(site / "_a_c_c_t.tin");
    std::map<std::string, std::string> files;  // key -> relative path
    for (auto& [relative, data] : FolderContents(site))
      if (!IsWorkFile(relative)) files[Key(relative)] = relative;
    std::set<std::string> listed, present;
    for (auto& [k, m] : fresh) listed.insert(k);
    for (auto& [k, r] : files) present.insert(k);
    EXPECT_EQ(listed, present) << "the new list names exactly the site's files";

    auto archive = tw_testing::UnzipContents(site / "_a_c_c_t.zip", dir / "unzipped");
    std::set<std::string> packed;
    for (auto& [entry, data] : archive) {
      // The new list travels in the archive but is no file of the site and has no mark, so it is
      // compared on its own below.
      if (entry == "_a_c_c_t.tin") continue;
      packed.insert(Key(entry));
      EXPECT_EQ(data, ReadFile(site / entry)) << "stale or foreign entry " << entry;
    }
    std::set<std::string> claimed;
    for (auto& [k, m] : fresh) {
      // A file is claimed as sent when the committed list lacks it or holds another mark. With an
      // empty committed list, as in the first preparation, that is every file.
      auto old = committed.find(k);
      if (old == committed.end() || !(old->second == m)) claimed.insert(k);
    }
    EXPECT_EQ(packed, claimed) << "the archive holds what the list claims as sent, and no more";
    // Indexing the map adds an empty entry when the archive lacks the list, so its absence shows
    // as a difference in contents.
    EXPECT_EQ(archive["_a_c_c_t.tin"], ReadFile(site / "_a_c_c_t.tin"));

    std::set<std::string> deleted;
    for (const std::string& line : Lines(ReadFile(site / "_a_c_c_t.del"))) {
      deleted.insert(line);
      EXPECT_FALSE(present.count(line)) << "listed as deleted but still there: " << line;
    }
    std::set<std::string> dropped;
    for (auto& [k, m] : committed)
      if (!fresh.count(k)) dropped.insert(k);
    EXPECT_EQ(deleted, dropped);

    // The library's own unpacking gives back what unzip found.
    fs::path out = dir / "unpacked";
    // This runs twice in one test, and files unpacked the first time would otherwise be counted
    // with the second archive.
    fs::remove_all(out);
    EXPECT_EQ(runner->Unpack(site / "_a_c_c_t.zip", out).result, 1);
    EXPECT_EQ(FolderContents(out), archive);
  }

  fs::path dir, site, outside;
  std::string winSite;
  std::vector<std::string> awkward;
  std::unique_ptr<Runner> runner;
  bool ownDir = false;  // dir is not in the build tree's scratch folder: removed at the end
};

// A case that expects a failure ends after the first preparation. The others go on through
// prepare, commit, changes and a second prepare, with the lists checked against the archive after
// each preparation.
TEST_P(fileprepAwkward, TheListsTellTheTruth) {
  const Awkward& c = kCases[std::get<0>(GetParam())];
  Outcome first = runner->Prepare(site);
  ASSERT_EQ(first.result, c.firstResult) << first.errors;
  if (c.firstResult != PrepOk) {
    // These results refuse the folder before anything is written. The zip library's 4 is not among
    // them, so nothing is asserted about the work files in that case.
    if (c.firstResult >= PrepUnsafeName || c.firstResult == PrepFolderNotEntered) {
      for (const char* n : {"_a_c_c_t.tin", "_a_c_c_t.del", "_a_c_c_t.zip"})
        EXPECT_FALSE(fs::exists(site / n)) << n << " written by a refused preparation";
    }
    if (std::get<1>(GetParam()) == Via::Siteprep) {
      EXPECT_NE(first.errors.find("siteprep: prepare failed: "), std::string::npos) << first.errors;
    }
    return;
  }
  ExpectListsMatchTheArchive({});
  ASSERT_EQ(runner->Commit(site).result, 0);
  // The list left by the commit is the base of the second preparation, so it is read before the
  // site changes.
  auto committed = ReadList(site / "_a_c_c_t.fin");

  // A same-size change, a new file, a deleted file, and the first awkward file changed.
  WriteFile(site / "index.htm", "<html>HOME</html>");
  WriteFile(site / "new.htm", "new");
  fs::remove(site / "gone.htm");
  std::string first_awkward = ReadFile(site / awkward.front());
  // Turns the 'a' of "awkward" into 'A'. The size stays the same, so only the sum can reveal the
  // change.
  first_awkward[0] ^= 0x20;
  WriteFile(site / awkward.front(), first_awkward);
  ASSERT_EQ(runner->Prepare(site).result, PrepOk);
  ExpectListsMatchTheArchive(committed);
  auto archive = tw_testing::UnzipContents(site / "_a_c_c_t.zip", dir / "unzipped");
  // The check above compares the list with the archive, and the two would still agree if both had
  // missed a change; this one demands the three files by name.
  EXPECT_TRUE(archive.count("index.htm") && archive.count("new.htm") && archive.count(awkward.front()));
}

// Joins the case and the way it is run, as in "Wildcards_Library", so a failure tells which of the
// two went wrong.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Via>>& info) {
  return std::string(kCases[std::get<0>(info.param)].name) +
         (std::get<1>(info.param) == Via::Library ? "_Library" : "_Siteprep");
}

// The end of Range is excluded, so the indexes run from 0 to the last case, and a case added to
// the table is picked up here in both ways.
INSTANTIATE_TEST_SUITE_P(Folders, fileprepAwkward,
                         ::testing::Combine(::testing::Range(0, int(std::size(kCases))),
                                            ::testing::Values(Via::Library, Via::Siteprep)),
                         CaseName);

}  // namespace
