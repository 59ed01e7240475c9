// Drive letters, current drive and folders, full paths, lookup without regard to case,
// and 8.3 aliases.
#include <strings.h>
#include <tw/twpath.h>

#include <set>

#include "kernel_fixture.h"

using kt::DriveD;
namespace fs = std::filesystem;

using kernelPaths = DriveD;

// Checks path translation both ways between drive-letter names and host paths, and the Win32 calls
// built on it. The tests create files through host paths under d(), then name the same files
// through D: and compare results, lengths and last-error codes. Current drive and folder are
// process state, so tests that use relative names set the folder first. Like and Short serve the
// alias tests, where the hash characters cannot be written out in advance.
TEST_F(kernelPaths, DriveLettersMapToHostFolders) {
  fs::create_directories(d() / "Web" / "Site");
  kt::WriteText(d() / "Web" / "Site" / "Index.HTM", "x");
  EXPECT_EQ(TwHostPath("D:\\Web\\Site\\Index.HTM"), (d() / "Web/Site/Index.HTM").string());
  // Every component is found without regard to case, with either separator.
  EXPECT_EQ(TwHostPath("d:/web/SITE\\index.htm"), (d() / "Web/Site/Index.HTM").string());
  // A missing component keeps its spelling.
  EXPECT_EQ(TwHostPath("D:\\web\\New\\File.txt"), (d() / "Web/New/File.txt").string());
  // C: is the host's root, so the D: folder also lies below C:. The next check shows that the D:
  // spelling wins for paths inside it.
  EXPECT_EQ(TwHostPath("C:\\"), "/");
  EXPECT_EQ(TwWindowsPath((d() / "Web/Site").c_str()), "D:\\Web\\Site");
  EXPECT_EQ(TwHostPath("Q:\\x"), "");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // Bit 0 is A:, so C: is bit 2, D: is bit 3 and the unmapped Q: is bit 16.
  DWORD drives = GetLogicalDrives();
  EXPECT_TRUE(drives & (1u << 2));
  EXPECT_TRUE(drives & (1u << 3));
  EXPECT_FALSE(drives & (1u << 16));
}

// A path spelled as it is stored is found in one step; spelled in another case it is found
// component by component. Both must agree on every kind of entry along the way.
TEST_F(kernelPaths, SpelledAsStoredAndInAnotherCaseAgree) {
  fs::create_directories(d() / "web" / "site");
  kt::WriteText(d() / "web" / "site" / "index.htm", "x");
  kt::WriteText(d() / "plain.txt", "p");
  // Three kinds of link: to a folder, to nothing and to a file. The paths below use each both as
  // the last component and, with more behind it, as a folder.
  fs::create_directory_symlink(d() / "web", d() / "linkdir");
  fs::create_symlink(d() / "missing", d() / "dangling");
  fs::create_symlink(d() / "plain.txt", d() / "filelink");
  const char* paths[] = {
      "D:\\web\\site\\index.htm",
      "D:\\web\\site",
      "D:\\linkdir\\site\\index.htm",
      "D:\\linkdir",
      "D:\\dangling",
      "D:\\filelink",
      "D:\\plain.txt\\x",
      "D:\\web\\missing\\x.htm",
      "D:\\web\\x.htm",
      "D:\\dangling\\x",
      "D:\\filelink\\x",
  };
  for (const char* path : paths) {
    std::string upper = path;
    for (char& c : upper) c = char(toupper((unsigned char)c));
    // A successful call need not reset the last error, so it is cleared before each of the two
    // lookups; otherwise an old code could make them seem to differ.
    SetLastError(0);
    DWORD attrs = GetFileAttributesA(path);
    DWORD error = GetLastError();
    std::string host = TwHostPath(path);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(upper.c_str()), attrs) << path;
    EXPECT_EQ(GetLastError(), error) << path;
    // Missing components keep their spelling.
    EXPECT_EQ(strcasecmp(TwHostPath(upper.c_str()).c_str(), host.c_str()), 0) << path;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Saved now because the second open may overwrite it. It is compared only when the open
    // failed, as the code means nothing after a success.
    error = GetLastError();
    HANDLE hu = CreateFileA(upper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(hu == INVALID_HANDLE_VALUE, h == INVALID_HANDLE_VALUE) << path;
    if (h == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), error) << path;
    }
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (hu != INVALID_HANDLE_VALUE) CloseHandle(hu);
  }
  // A link to a folder reports the plain directory attribute, with no sign of the link, and the
  // host path keeps the link's name instead of its target.
  EXPECT_EQ(GetFileAttributesA("D:\\linkdir"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(TwHostPath("D:\\linkdir\\site\\index.htm"), (d() / "linkdir/site/index.htm").string());
  // The error tells where the lookup stopped. A file used as a folder gives "path not found"; a
  // missing last component in an existing folder gives "file not found".
  EXPECT_EQ(GetFileAttributesA("D:\\plain.txt\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesA("D:\\web\\x.htm"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(kernelPaths, CurrentDriveAndFoldersPerDrive) {
  fs::create_directories(d() / "Web" / "Site");
  fs::create_directories(root / "c-side");
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\Web"));
  // _getdrive counts from 1 for A:, so D: is 4 and C: is 3, one more than the bit positions of
  // GetLogicalDrives.
  EXPECT_EQ(_getdrive(), 4);
  char buf[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectoryA(MAX_PATH, buf), 6u);
  EXPECT_STREQ(buf, "D:\\Web");
  // A path starting with a backslash is on the current drive.
  ASSERT_GT(GetFullPathNameA("\\x.txt", MAX_PATH, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "D:\\x.txt");
  // Switch to C:, D: keeps its own folder.
  std::string cSide = TwWindowsPath((root / "c-side").c_str());
  // Setting a folder on another drive also changes the current drive.
  ASSERT_TRUE(SetCurrentDirectoryA(cSide.c_str()));
  EXPECT_EQ(_getdrive(), 3);
  // With no backslash after the colon, the name is relative to D:'s remembered folder, D:\Web,
  // even while C: is current.
  ASSERT_GT(GetFullPathNameA("D:Site\\a.htm", MAX_PATH, buf, nullptr), 0u);
  EXPECT_STREQ(buf, "D:\\Web\\Site\\a.htm");
  ASSERT_EQ(_chdrive(4), 0);
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "D:\\Web");
  // The host's own current folder follows, so children and relative host paths agree.
  EXPECT_EQ(fs::current_path(), d() / "Web");
  EXPECT_EQ(_chdrive(17), -1);  // Q: is not mapped
  EXPECT_EQ(_getdrive(), 4);
  // A failed change must leave drive and folder as they were, which the last check confirms.
  EXPECT_FALSE(SetCurrentDirectoryA("D:\\Missing"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  GetCurrentDirectoryA(MAX_PATH, buf);
  EXPECT_STREQ(buf, "D:\\Web");
}

TEST_F(kernelPaths, FullPathNames) {
  // Fixes the base for "rel\f.txt" and the bare "D:". None of the names below exists on D:, so the
  // result comes from the text and the current folder alone.
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\"));
  // "." is dropped and ".." removes the component before it, so a\.\b\..\c becomes a\c; at the
  // root ".." has nothing to remove. Forward and doubled slashes become single backslashes. A
  // result ending in a backslash has no file part, so the pointer must be null.
  struct Case {
    const char* in;
    const char* out;
    const char* filePart;
  } cases[] = {
      {"D:\\a\\.\\b\\..\\c", "D:\\a\\c", "c"},
      {"D:/a//b/", "D:\\a\\b\\", nullptr},
      {"D:\\..\\..\\x", "D:\\x", "x"},
      {"rel\\f.txt", "D:\\rel\\f.txt", "f.txt"},
      {"D:", "D:\\", nullptr},
      {"c:\\Windows", "C:\\Windows", "Windows"},
  };
  for (const auto& c : cases) {
    char buf[MAX_PATH];
    char* part = nullptr;
    DWORD n = GetFullPathNameA(c.in, MAX_PATH, buf, &part);
    EXPECT_EQ(n, strlen(c.out)) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
    if (c.filePart) {
      ASSERT_NE(part, nullptr) << c.in;
      EXPECT_STREQ(part, c.filePart);
    } else {
      EXPECT_EQ(part, nullptr) << c.in;
    }
  }
  // Two calls: the room needed (with the NUL), then the length.
  char small[4];
  // "D:\abcdef" has 9 characters. A buffer of 4 or 0 gets 10 back, counting the NUL; a buffer of
  // exactly 10 succeeds and returns 9.
  EXPECT_EQ(GetFullPathNameA("D:\\abcdef", sizeof small, small, nullptr), 10u);
  EXPECT_EQ(GetFullPathNameA("D:\\abcdef", 0, nullptr, nullptr), 10u);
  char exact[10];
  EXPECT_EQ(GetFullPathNameA("D:\\abcdef", sizeof exact, exact, nullptr), 9u);
}

// Splitting is pure text work, so this test needs no mapped drive. The extension starts at the
// last dot, giving "a.b" and ".c"; a server name stays in the folder part with an empty drive; a
// trailing slash leaves name and extension empty.
TEST(kernelSplitPath, Parts) {
  struct Case {
    const char *in, *drive, *dir, *fname, *ext;
  } cases[] = {
      {"D:\\Web\\Site\\index.htm", "D:", "\\Web\\Site\\", "index", ".htm"},
      {"\\\\server\\share\\x", "", "\\\\server\\share\\", "x", ""},
      {"a.b.c", "", "", "a.b", ".c"},
      {"D:name", "D:", "", "name", ""},
      {"dir/sub/", "", "dir/sub/", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.in, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.in;
    EXPECT_STREQ(dir, c.dir) << c.in;
    EXPECT_STREQ(fname, c.fname) << c.in;
    EXPECT_STREQ(ext, c.ext) << c.in;
  }
  char fname[_MAX_FNAME];
  // Null skips a part the caller does not want.
  _splitpath("D:\\x\\only.name", nullptr, nullptr, fname, nullptr);
  EXPECT_STREQ(fname, "only");
}

// '#' stands for a hash character of an alias (0-9, A-V), '?' for a digit 1-9.
static bool Like(const std::string& pattern, const std::string& s) {
  // Each pattern character stands for exactly one character, so lengths must agree. "RE####~?.HTM"
  // accepts "RE0A1V~2.HTM" but not "RE0A1W~2.HTM", since W is past V.
  if (pattern.size() != s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char p = pattern[i], c = s[i];
    if (p == '#'   ? !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'))
        : p == '?' ? !(c >= '1' && c <= '9')
                   : p != c)
      return false;
  }
  return true;
}

static std::string Short(const std::string& p) {
  char buf[MAX_PATH];
  DWORD n = GetShortPathNameA(p.c_str(), buf, sizeof buf);
  // Zero means failure, and a value of at least the buffer size means the result did not fit. Both
  // become an empty string, which matches none of the patterns used here.
  if (n == 0 || n >= sizeof buf) return "";
  return buf;
}

TEST_F(kernelPaths, ShortNames) {
  fs::create_directories(d() / "My Web Site" / "sub");
  kt::WriteText(d() / "My Web Site" / "index.htm", "a");
  kt::WriteText(d() / "My Web Site" / "Picture.jpeg", "b");
  // A long component becomes its first two letters in upper case, four hash characters, "~1" and
  // at most three letters of extension. A component that already fits keeps its name. The drive
  // letter stays as the caller wrote it, and so does a trailing backslash.
  struct Case {
    const char* in;
    const char* pattern;  // see Like
  } cases[] = {
      {"D:\\My Web Site\\index.htm", "D:\\MY####~1\\index.htm"},
      {"d:\\my web site\\PICTURE.JPEG", "d:\\MY####~1\\PI####~1.JPE"},
      {"D:\\My Web Site\\sub\\", "D:\\MY####~1\\sub\\"},
      {"D:\\", "D:\\"},
  };
  for (const auto& c : cases) {
    std::string s = Short(c.in);
    EXPECT_TRUE(Like(c.pattern, s)) << c.in << " -> " << s;
  }
  // The alias opens the same file.
  std::string alias = Short("D:\\My Web Site\\Picture.jpeg");
  EXPECT_EQ(TwHostPath(alias.c_str()), (d() / "My Web Site/Picture.jpeg").string());
  HANDLE h = CreateFileA(alias.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char c = 0;
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, &c, 1, &got, nullptr));
  // index.htm in the same folder holds 'a', so reading 'b' proves the alias led to the right file.
  EXPECT_EQ(c, 'b');
  CloseHandle(h);
  char longName[MAX_PATH];
  ASSERT_GT(GetLongPathNameA(alias.c_str(), longName, MAX_PATH), 0u);
  EXPECT_STREQ(longName, "D:\\My Web Site\\Picture.jpeg");

  // Relative paths stay relative; an alias inside a path is resolved like its long name.
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\"));
  // The folder was given as "SUB" but comes back as "sub", the spelling on disk.
  EXPECT_TRUE(Like("MY####~1\\sub", Short("my web site\\SUB"))) << Short("my web site\\SUB");
  std::string folderAlias = Short("D:\\My Web Site");
  // Mixing an alias with a long name must give the same result as the long path throughout.
  EXPECT_EQ(Short(folderAlias + "\\Picture.jpeg"), alias);
  EXPECT_TRUE(CreateDirectoryA((folderAlias + "\\New Folder").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(d() / "My Web Site" / "New Folder"));

  // Two calls: the room including the NUL, then the length.
  DWORD need = GetShortPathNameA("D:\\My Web Site", nullptr, 0);
  // Three characters for "D:\" and eight for the alias make 11, plus the NUL. One byte less than
  // that returns 12 again instead of the length.
  EXPECT_EQ(need, 12u);  // "D:\MYxxxx~1"
  std::string buf(need, '?');
  EXPECT_EQ(GetShortPathNameA("D:\\My Web Site", buf.data(), need), need - 1);
  EXPECT_EQ(GetShortPathNameA("D:\\My Web Site", buf.data(), need - 1), need);
  // A path that does not exist has no short form.
  EXPECT_EQ(GetShortPathNameA("D:\\Nowhere\\x", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(GetShortPathNameA("D:\\My Web Site\\none.htm", nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(kernelPaths, ShortNamesStayWhenTheFolderChanges) {
  fs::create_directories(d() / "f");
  kt::WriteText(d() / "f" / "Annual Report.html", "");
  std::string before = Short("D:\\f\\Annual Report.html");
  // Without this check, two failed lookups would both give an empty string and compare equal.
  ASSERT_FALSE(before.empty());
  // These names share their opening letters and extension with the first file. An alias numbered
  // by position in the folder could shift as they arrive.
  for (int i = 0; i < 40; ++i)
    kt::WriteText(d() / "f" / ("Annual Report " + std::to_string(i) + ".html"), "");
  kt::WriteText(d() / "f" / "ANNUAL~1.HTM", "");  // a real short name like an alias
  EXPECT_EQ(Short("D:\\f\\Annual Report.html"), before);
}

TEST_F(kernelPaths, ShortNamesAreUniqueInAFolder) {
  // Enough similar names that some share the hash part of their alias.
  fs::create_directories(d() / "many");
  // Four hash characters of 32 values each allow 1,048,576 combinations. With 3000 names there are
  // about 4.5 million pairs, so an even hash would give around four collisions.
  const int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i)
    kt::WriteText(d() / "many" / ("Report number " + std::to_string(i) + ".html"), "");
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("D:\\many\\*.*", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::set<std::string> aliases;
  std::vector<std::pair<std::string, std::string>> numbered;  // alias ~2 and beyond
  int files = 0;
  do {
    std::string name = fd.cFileName;
    // In a do-while loop, continue still evaluates the condition, so the search moves on past the
    // dot entries.
    if (name == "." || name == "..") continue;
    ++files;
    std::string alias = fd.cAlternateFileName;
    EXPECT_TRUE(Like("RE####~?.HTM", alias)) << alias;
    // insert reports false when the alias is already in the set, which catches two files sharing
    // one.
    EXPECT_TRUE(aliases.insert(alias).second) << "alias twice: " << alias;
    if (alias.find("~1") == std::string::npos) numbered.push_back({alias, name});
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  EXPECT_EQ(files, kFiles);
  // Every alias, also a renumbered one, opens its own file.
  for (auto& [alias, name] : numbered) {
    // Going back from alias to long name shows that the number after the tilde picks the same file
    // in a lookup as it did in the listing.
    char longName[MAX_PATH];
    ASSERT_GT(GetLongPathNameA(("D:\\many\\" + alias).c_str(), longName, MAX_PATH), 0u) << alias;
    EXPECT_EQ(std::string(longName), "D:\\many\\" + name);
  }
}

TEST_F(kernelPaths, NamesThatFit83AreTheirOwnShortForm) {
  // A tilde, braces, an underscore, lower case or a missing extension do not by themselves call
  // for an alias, so the name comes back unchanged.
  for (const char* name : {"index.htm", "A.B", "READ_ME", "x~1.txt", "{a}.1"}) {
    kt::WriteText(d() / name, "");
    EXPECT_EQ(Short(std::string("D:\\") + name), std::string("D:\\") + name);
  }
  // Each name breaks the 8.3 form in its own way: a four-letter extension, a second dot, a space,
  // nothing before the dot, and nine characters before the dot.
  for (const char* name : {"index.html", "two.dots.txt", "with space", ".hidden", "nine1234x.a"}) {
    kt::WriteText(d() / name, "");
    std::string s = Short(std::string("D:\\") + name);
    EXPECT_NE(s, std::string("D:\\") + name) << name;
    EXPECT_NE(s.find('~'), std::string::npos) << name;
  }
}
