// Files, share modes, deleting, moving, folders, attributes, listings, temporary names.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <tw/twpath.h>

#include "kernel_fixture.h"
#include "tw_testing/threads.h"

using kt::DriveD;
namespace fs = std::filesystem;

using kernelFiles = DriveD;

// Fixes the arguments the tests do not vary. The caller owns the returned handle.
// FILE_ATTRIBUTE_NORMAL is more than filler: the Attributes test relies on it to have
// CREATE_ALWAYS refused on a hidden file.
static HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The rows run in order on one folder and build on each other. there.txt exists beforehand, each
// successful creation uses a fresh name, and missing.txt must stay absent because two rows need
// it.
TEST_F(kernelFiles, CreateDispositions) {
  kt::WriteText(d() / "there.txt", "old");
  struct Case {
    const char* path;
    DWORD disposition;
    bool ok;
    // ERROR_ALREADY_EXISTS goes with a successful open here: it is how CREATE_ALWAYS and
    // OPEN_ALWAYS tell that the file was there before.
    DWORD error;  // last error after the call
  } cases[] = {
      {"D:\\there.txt", CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"D:\\new1.txt", CREATE_NEW, true, 0},
      {"D:\\THERE.TXT", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"D:\\new2.txt", CREATE_ALWAYS, true, 0},
      {"D:\\missing.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {"D:\\nofolder\\x.txt", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
      {"D:\\nofolder\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {"D:\\there.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"D:\\new3.txt", OPEN_ALWAYS, true, 0},
      {"D:\\missing.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {"D:\\", OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // A value no row expects, so a successful call must set the last error itself, to 0 for a new
    // file. Leaving the old value in place would fail the comparison.
    SetLastError(12345);
    // Share mode 0 makes each handle exclusive, so it has to be closed at the end of the pass.
    // Otherwise the later OPEN_ALWAYS row on there.txt would meet a sharing violation.
    HANDLE h = Open(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << c.path << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // CREATE_ALWAYS emptied the file, and the name kept its stored case.
  EXPECT_EQ(kt::ReadText(d() / "there.txt"), "");
  // On a case-sensitive host file system a second file THERE.TXT could exist beside there.txt. Its
  // absence shows that the open found the existing file by a case-blind lookup.
  EXPECT_FALSE(fs::exists(d() / "THERE.TXT"));
}

// A named pipe where a file was expected (put there by anyone who can write the folder)
// holds neither the open nor a read or write: without a writer a read finds nothing, and
// a write without a reader stops short.
TEST_F(kernelFiles, NamedPipesDoNotBlock) {
  ASSERT_EQ(mkfifo((d() / "pipe.htm").c_str(), 0644), 0);
  // A call that blocked would never return: the bound catches it.
  tw_testing::ReturnsWithin(30000, "the calls on a named pipe", [&] {
    HANDLE h = Open("D:\\pipe.htm", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Inside the lambda a failed ASSERT returns from the lambda only, which still lets the time
    // bound end normally.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16];
    // Starts at 7 so that the 0 checked below must have been stored by ReadFile. The return value
    // is left open; only the count matters.
    DWORD n = 7;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
    // Writing more than the pipe holds, with nobody reading, stops short instead of waiting.
    h = Open("D:\\pipe.htm", GENERIC_WRITE, 0, OPEN_EXISTING);
    // Either outcome is accepted: a non-blocking POSIX open for writing fails when nobody has the
    // pipe open for reading.
    if (h != INVALID_HANDLE_VALUE) {
      // 1 << 20 is 1,048,576 bytes, well above the 65,536 a Linux pipe holds by default, so the
      // write cannot complete without a reader.
      std::vector<char> big(1 << 20, 'x');
      DWORD written = 0;
      BOOL ok = WriteFile(h, big.data(), DWORD(big.size()), &written, nullptr);
      // Failure and a short count both pass; only success with the full count is wrong.
      EXPECT_FALSE(ok && written == big.size());
      CloseHandle(h);
    }
  });
}

// One handle carries its file position through all the steps, so their order matters: each read or
// relative seek starts where the previous call stopped.
TEST_F(kernelFiles, ReadWriteSeekSize) {
  HANDLE h = Open("D:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Preset to 7 to show that GetFileSize writes the high half even when it is 0.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  // Zero-filled, so the 5 bytes read from offset 6 are followed by a NUL and can be compared as a
  // string.
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, 0 bytes
  EXPECT_EQ(n, 0u);
  // The file has 11 bytes, so 11 - 5 = 6. The next move gives 6 - 1 = 5, and the one after would
  // land at 5 - 10 = -5, which is refused.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last error is
  // what identifies the failure.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  LONG hi = 1;  // 4 GiB + 2: a sparse seek past the end is allowed
  // The position is split: the high half 1 and low half 2 make 4,294,967,298. The low half is
  // returned and the high half comes back through hi.
  EXPECT_EQ(SetFilePointer(h, 2, &hi, FILE_BEGIN), 2u);
  EXPECT_EQ(hi, 1);
  EXPECT_TRUE(CloseHandle(h));
  // Nothing is opened between the two closes, so the handle value cannot have been reused and the
  // second close must fail.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // Access is a property of the handle, not of the file: the same file refuses writes through this
  // handle and reads through the write-only one below.
  HANDLE ro = Open("D:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(ro);
  HANDLE wo = Open("D:\\data.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(wo, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(wo);
}

TEST_F(kernelFiles, SixteenBitFileFunctions) {
  HFILE w = _lcreat("D:\\old.dat", 0);
  ASSERT_NE(w, HFILE_ERROR);
  EXPECT_EQ(_lwrite(w, "abcdef", 6), 6u);
  EXPECT_EQ(_lclose(w), 0);
  HFILE r = _lopen("d:\\OLD.DAT", OF_READ);
  ASSERT_NE(r, HFILE_ERROR);
  // The zero fill ends the first 4-byte read with a NUL for the string comparison.
  char buf[8] = {};
  EXPECT_EQ(_lread(r, buf, 4), 4u);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(_llseek(r, 1, FILE_BEGIN), 1);
  // From offset 1 of the 6-byte file only 5 bytes remain, so a request for 8 returns a short
  // count, not an error.
  EXPECT_EQ(_lread(r, buf, 8), 5u);
  EXPECT_EQ(_lclose(r), 0);
  EXPECT_EQ(_lopen("D:\\none.dat", OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lclose(r), HFILE_ERROR);
}

// The second open succeeds only if each side's access is allowed by the other's share mode. In {W,
// SR, R, SR} the first side shares reading, but the second does not share writing, which the first
// already has, so it is refused. A handle with no access still counts through its share mode: {0,
// 0, R, SR} is refused too.
TEST_F(kernelFiles, ShareModesInOneProcess) {
  kt::WriteText(d() / "s.txt", "x");
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {R, SR, R, SR, true},           {R, SR, W, SR | SW, false},     {R, 0, R, SR | SW, false},
      {W, SR, R, SR | SW, true},      {W, SR, R, SR, false},          {W, SR | SW, R, SR, false},
      {W, SR | SW, W, SR | SW, true}, {R, SR | SW, W, SR | SW, true}, {0, 0, R, SR, false},
      {R, SR, 0, 0, false},           {0, SR | SW, 0, SR | SW, true},
  };
  for (const auto& c : cases) {
    HANDLE a = Open("D:\\s.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Spelled in another case on purpose: share modes must be tracked per file, not per spelling
    // of its name.
    HANDLE b = Open("D:\\S.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
        << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (b == INVALID_HANDLE_VALUE)
      EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    else
      CloseHandle(b);
    // Must be closed before the next row, whose first open is asserted to succeed.
    CloseHandle(a);
  }
  // A truncating open that is refused leaves the data alone.
  HANDLE a = Open("D:\\s.txt", R, 0, OPEN_EXISTING);
  EXPECT_EQ(Open("D:\\s.txt", W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(kt::ReadText(d() / "s.txt"), "x");
  // The runtime's streams take part too.
  errno = 0;
  // Handle a is still open with share mode 0, so the stream is refused. The C runtime reports this
  // through errno instead of the last error.
  EXPECT_EQ(TwFopen("D:\\s.txt", "rb"), nullptr);
  EXPECT_EQ(errno, EACCES);
  CloseHandle(a);
  // The same call succeeds once a is closed, which ties the refusal to the share mode and not to
  // the file.
  FILE* f = TwFopen("D:\\s.txt", "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
}

TEST_F(kernelFiles, ShareModesBetweenProcesses) {
  kt::WriteText(d() / "held.txt", "x");
  // Two pipes keep the processes in step: ready tells the parent that the child has tried its
  // open, and release tells the child that it may end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = Open("D:\\HELD.txt", GENERIC_READ, 0, OPEN_EXISTING);
    // The child reports its result as one byte, because a failed assertion in the forked copy
    // would not reach the parent's test result.
    char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Ends the child without returning into the test framework, so fixture teardown does not run
    // twice. The handle is not closed: the end of the process must release the hold.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried its open, so the checks below cannot run too early.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  HANDLE h = Open("D:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // Deleting counts as a conflicting use as well, since the child shares nothing.
  EXPECT_FALSE(DeleteFileA("D:\\held.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  (void)!write(release[1], "x", 1);
  int status = 0;
  // The hold lasts until the child has ended, so the open below is only certain to succeed after
  // this wait.
  waitpid(child, &status, 0);
  h = Open("D:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The steps share their files: the content "A" travels from a.txt to b.txt and then to
// dir\Moved.txt, so each check depends on the moves before it.
TEST_F(kernelFiles, DeleteMoveCopy) {
  kt::WriteText(d() / "a.txt", "A");
  kt::WriteText(d() / "b.txt", "B");
  fs::create_directories(d() / "dir");
  EXPECT_FALSE(DeleteFileA("D:\\none.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("D:\\nodir\\none.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("D:\\dir"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

  // B.TXT names the existing b.txt, so a plain move must refuse it although the spelling differs.
  EXPECT_FALSE(MoveFileA("D:\\a.txt", "D:\\B.TXT"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(MoveFileA("D:\\none.txt", "D:\\c.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(MoveFileExA("D:\\a.txt", "D:\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(kt::ReadText(d() / "b.txt"), "A");
  EXPECT_FALSE(fs::exists(d() / "a.txt"));
  // Existing folders are matched without regard to case, while the new last name is stored as
  // given: the file lands in dir as Moved.txt.
  EXPECT_TRUE(MoveFileA("D:\\b.txt", "D:\\DIR\\Moved.txt"));
  EXPECT_EQ(kt::ReadText(d() / "dir" / "Moved.txt"), "A");
  // Changing only the case of a name is a move onto itself.
  EXPECT_TRUE(MoveFileA("D:\\dir\\moved.txt", "D:\\dir\\MOVED.TXT"));
  EXPECT_TRUE(fs::exists(d() / "dir" / "MOVED.TXT"));
  EXPECT_TRUE(MoveFileA("D:\\dir", "D:\\dir2"));  // folders move too
  EXPECT_TRUE(fs::is_directory(d() / "dir2"));

  kt::WriteText(d() / "src.txt", "source");
  EXPECT_TRUE(CopyFileA("D:\\src.txt", "D:\\copy.txt", TRUE));
  EXPECT_EQ(kt::ReadText(d() / "copy.txt"), "source");
  EXPECT_FALSE(CopyFileA("D:\\src.txt", "D:\\copy.txt", TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // New source text makes the overwrite visible; with the old content a copy that did nothing
  // would pass.
  kt::WriteText(d() / "src.txt", "second");
  EXPECT_TRUE(CopyFileA("D:\\src.txt", "D:\\COPY.txt", FALSE));
  // Read through the old spelling: COPY.txt must have overwritten copy.txt instead of creating a
  // second file.
  EXPECT_EQ(kt::ReadText(d() / "copy.txt"), "second");
  EXPECT_TRUE(DeleteFileA("D:\\copy.TXT"));
  EXPECT_FALSE(fs::exists(d() / "copy.txt"));
}

// The rows depend on their order: New has to exist before "new" can collide with it and before
// Inner can be created inside it.
TEST_F(kernelFiles, Folders) {
  kt::WriteText(d() / "file", "");
  struct Case {
    const char* path;
    bool ok;
    DWORD error;
  } cases[] = {
      {"D:\\New", true, 0},
      {"D:\\new", false, ERROR_ALREADY_EXISTS},
      {"D:\\file", false, ERROR_ALREADY_EXISTS},
      {"D:\\a\\b", false, ERROR_PATH_NOT_FOUND},
      {"D:\\New\\Inner", true, 0},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateDirectoryA(c.path, nullptr) != 0, c.ok) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(d() / "New" / "Inner"));
  // Refused because Inner is still there; the removals below therefore go from the innermost
  // folder outwards.
  EXPECT_FALSE(RemoveDirectoryA("D:\\NEW"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryA("D:\\file"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  EXPECT_TRUE(RemoveDirectoryA("D:\\new\\inner"));
  EXPECT_TRUE(RemoveDirectoryA("D:\\new"));
  EXPECT_FALSE(RemoveDirectoryA("D:\\new"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// Reads the hidden mark with an outside tool, independently of the functions under test. Error
// output is dropped, so an absent attribute and a failed command both give an empty string. The
// path stands in single quotes and must not contain one.
static std::string Getfattr(const fs::path& p) {
  std::string cmd =
      "getfattr --absolute-names --only-values -n user.tidewell.hidden '" + p.string() + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  pclose(f);
  return std::string(buf, n);
}

// Tries a user attribute on a throwaway file, since not every file system accepts them. The result
// is kept before the probe is removed, so the probe does not show up in later listings.
static bool XattrsWork(const fs::path& dir) {
  fs::path probe = dir / ".xattr-probe";
  kt::WriteText(probe, "");
  bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return ok;
}

// The tests run as root in CI: read-only must hold for root as well.
TEST_F(kernelFiles, Attributes) {
  if (!XattrsWork(d())) GTEST_SKIP() << "the scratch file system keeps no user attributes";
  kt::WriteText(d() / "f.txt", "data");
  fs::create_directories(d() / "sub");
  EXPECT_EQ(GetFileAttributesA("D:\\F.TXT"), DWORD(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("D:\\sub"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("D:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  ASSERT_TRUE(SetFileAttributesA("D:\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("D:\\f.txt"), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Getfattr(d() / "f.txt"), "1");  // as the attr tools see it
  struct stat st;
  ASSERT_EQ(stat((d() / "f.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others. A file of mode 0644 would become 0444.
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // The host does not hold root to missing write bits, so under root this refusal has to come from
  // a check of the attribute itself.
  EXPECT_EQ(Open("D:\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Open("D:\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileA("D:\\f.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  kt::WriteText(d() / "other.txt", "other");
  EXPECT_FALSE(MoveFileExA("D:\\other.txt", "D:\\f.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(TwFopen("D:\\f.txt", "ab"), nullptr);
  // Checked after the refused truncation, replacement and append: none of them may have touched
  // the data first.
  EXPECT_EQ(kt::ReadText(d() / "f.txt"), "data");
  HANDLE r = Open("D:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(r, INVALID_HANDLE_VALUE);  // reading is fine
  CloseHandle(r);

  // Hidden goes alone; read-only stays.
  kt::WriteText(d() / "hidden.txt", "h");
  ASSERT_TRUE(SetFileAttributesA("D:\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(Open("D:\\hidden.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Succeeds where the call above failed because the request itself names FILE_ATTRIBUTE_HIDDEN,
  // matching the existing file.
  HANDLE again =
      CreateFileA("D:\\hidden.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  EXPECT_TRUE(DeleteFileA("D:\\hidden.txt"));
  // The given set replaces the old one: naming only READONLY clears HIDDEN, and the attribute then
  // reads back empty.
  ASSERT_TRUE(SetFileAttributesA("D:\\f.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("D:\\f.txt"), DWORD(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Getfattr(d() / "f.txt"), "");
  // Read-only has to be cleared first, as deletion was refused while it was set.
  ASSERT_TRUE(SetFileAttributesA("D:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("D:\\f.txt"));

  // A new file can be created read-only and hidden.
  HANDLE h = CreateFileA("D:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // the creating handle may still write
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("D:\\ro.txt"), DWORD(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
}

// Returns the names in the order delivered. attrs, if given, is filled in step, so attrs[i]
// belongs to names[i]. A failed first search gives an empty list.
static std::vector<std::string> List(const char* pattern, std::vector<DWORD>* attrs = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  // The first entry already came with FindFirstFileA, so it is stored before FindNextFileA is
  // asked for another.
  do {
    names.push_back(fd.cFileName);
    if (attrs) attrs->push_back(fd.dwFileAttributes);
  } while (FindNextFileA(h, &fd));
  // Tells a finished listing from one that broke off. It is read before FindClose, which could
  // change the last error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  return names;
}

// The comparisons include the order: "." and ".." first, then names sorted without regard to case.
// Plain byte order would put "Sub" before "b.txt".
TEST_F(kernelFiles, Listings) {
  fs::create_directories(d() / "site" / "Sub");
  kt::WriteText(d() / "site" / "b.txt", "12345");
  kt::WriteText(d() / "site" / "A.htm", "");
  kt::WriteText(d() / "site" / "noext", "");
  kt::WriteText(d() / "site" / "c.html", "");
  kt::WriteText(d() / "top.txt", "");
  using V = std::vector<std::string>;
  // The patterns follow the DOS rules: "*.*" also matches noext, and "*." matches only names
  // without an extension. "*.htm" must not return c.html, even though its short alias ends in
  // .HTM.
  struct Case {
    const char* pattern;
    V names;
  } cases[] = {
      {"D:\\site\\*.*", {".", "..", "A.htm", "b.txt", "c.html", "noext", "Sub"}},
      {"D:\\SITE\\*", {".", "..", "A.htm", "b.txt", "c.html", "noext", "Sub"}},
      {"D:\\site\\*.htm", {"A.htm"}},
      {"D:\\site\\*.HTM*", {"A.htm", "c.html"}},
      {"D:\\site\\?.txt", {"b.txt"}},
      {"D:\\site\\B.TXT", {"b.txt"}},
      {"D:\\site\\noext.*", {"noext"}},
      {"D:\\site\\*.", {".", "..", "noext", "Sub"}},
      {"D:\\site\\x*", {}},
      {"D:\\*.*", {"site", "top.txt"}},  // no "." and ".." at a drive's root
  };
  for (const auto& c : cases) EXPECT_EQ(List(c.pattern), c.names) << c.pattern;

  std::vector<DWORD> attrs;
  V names = List("D:\\site\\*.*", &attrs);
  // Stops the test before the fixed indexes below could run past the end. They stand for "." (0),
  // b.txt (3) and Sub (6).
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(attrs[0], DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(attrs[6], DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(attrs[3], DWORD(FILE_ATTRIBUTE_NORMAL));

  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA("D:\\site\\b.txt", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 5u);
  EXPECT_EQ(fd.nFileSizeHigh, 0u);
  EXPECT_STREQ(fd.cAlternateFileName, "");  // already 8.3
  FindClose(h);
  h = FindFirstFileA("D:\\site\\c.html", &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string alias = fd.cAlternateFileName;
  EXPECT_EQ(alias.substr(0, 1), "C");
  // Only the first letter and the last six characters are fixed; what lies between them is left
  // open.
  EXPECT_EQ(alias.substr(alias.size() - 6), "~1.HTM");
  FindClose(h);

  // An existing folder without a match and a missing folder give different errors, although both
  // return an invalid handle.
  EXPECT_EQ(FindFirstFileA("D:\\site\\x*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("D:\\nosite\\*.*", &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST(kernelLastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, so the 0 expected later must come from the new thread, which may not inherit the
  // error set above.
  DWORD inThread = 1;
  std::thread t([&] {
    inThread = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // After the join inThread can be read without a race, and the thread's own SetLastError has
  // certainly happened.
  t.join();
  EXPECT_EQ(inThread, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(kernelFiles, TemporaryAndWindowsFolders) {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buf);
  ASSERT_GT(n, 0u);
  std::string temp(buf);
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_EQ(TwHostPath(temp.c_str()), (root / "temp").string());

  char name1[MAX_PATH], name2[MAX_PATH];
  // Number 0 asks for a free name and creates the file, which keeps the second call from returning
  // the same one. Only three characters of the prefix are used: "Mlwxyz" becomes "Mlw".
  UINT u1 = GetTempFileNameA(temp.c_str(), "Mlwxyz", 0, name1);
  UINT u2 = GetTempFileNameA(temp.c_str(), "Mlwxyz", 0, name2);
  ASSERT_NE(u1, 0u);
  ASSERT_NE(u2, 0u);
  EXPECT_NE(u1, u2);
  EXPECT_NE(std::string(name1), std::string(name2));
  std::string file1 = fs::path(TwHostPath(name1)).filename().string();
  EXPECT_EQ(file1.substr(0, 3), "Mlw");
  EXPECT_EQ(file1.substr(file1.size() - 4), ".TMP");
  EXPECT_EQ(fs::file_size(TwHostPath(name1)), 0u);  // created, empty
  // A given number makes the name only.
  EXPECT_EQ(GetTempFileNameA("D:\\", "ab", 0x1F2, buf), 0x1F2u);
  // The number appears in upper-case hexadecimal without padding: 0x1F2 gives "1F2" after the
  // prefix "ab".
  EXPECT_STREQ(buf, "D:\\ab1F2.TMP");
  EXPECT_FALSE(fs::exists(d() / "ab1F2.TMP"));
  EXPECT_EQ(GetTempFileNameA("D:\\none", "ab", 0, buf), 0u);

  n = GetWindowsDirectoryA(buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(TwHostPath(buf), (root / "windows").string());
  // With a buffer that is too small the result is the size needed, including the NUL. On success
  // it is the length without it, so a 10-character path would give 11 here.
  EXPECT_EQ(GetWindowsDirectoryA(buf, 2), n + 1);
}

TEST_F(kernelFiles, RuntimeStreams) {
  // The first stream opens a bare name, which must resolve against this folder; reading d() /
  // "Swap.TMP" later confirms it.
  ASSERT_TRUE(SetCurrentDirectoryA("D:\\"));
  FILE* f = TwFopen("Swap.TMP", "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite("abc", 1, 3, f), 3u);
  // C requires a reposition or flush between writing and reading on an update stream.
  ASSERT_EQ(fseek(f, 1, SEEK_SET), 0);
  char c = 0;
  ASSERT_EQ(fread(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'b');
  fclose(f);
  f = TwFopen("D:\\SWAP.tmp", "ab");
  ASSERT_NE(f, nullptr);
  fputs("de", f);
  fclose(f);
  EXPECT_EQ(kt::ReadText(d() / "Swap.TMP"), "abcde");
  EXPECT_EQ(_access("d:\\swap.tmp", 0), 0);
  EXPECT_EQ(TwRename("D:\\swap.tmp", "D:\\moved.tmp"), 0);
  EXPECT_EQ(TwRemove("D:\\MOVED.TMP"), 0);
  EXPECT_EQ(_access("d:\\moved.tmp", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(TwFopen("D:\\none\\x", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  char cwd[MAX_PATH];
  ASSERT_NE(_getcwd(cwd, MAX_PATH), nullptr);
  // A drive's root keeps its trailing backslash.
  EXPECT_STREQ(cwd, "D:\\");
}

TEST(kernelText, CaseAndStrings) {
  char s[] = "Ab\xc3\x84Z-\xe2\x82\xac";  // UTF-8: only ASCII letters change
  CharLowerA(s);
  EXPECT_STREQ(s, "ab\xc3\x84z-\xe2\x82\xac");
  CharUpperA(s);
  EXPECT_STREQ(s, "AB\xc3\x84Z-\xe2\x82\xac");
  // A pointer argument that holds just a character code is converted as a single character and
  // returned the same way, without being read as an address.
  EXPECT_EQ((uintptr_t)CharLowerA((LPSTR)(uintptr_t)'Q'), uintptr_t('q'));
  EXPECT_EQ(lstrcmpiA("Hello", "hELLO"), 0);
  // Ignoring case, 'c' sorts before 'd'. A case-sensitive comparison would give the opposite sign,
  // since 'a' is greater than 'A'.
  EXPECT_LT(lstrcmpiA("abc", "ABD"), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  char buf[6];
  // The count includes the NUL, so a size of 6 leaves room for five characters.
  lstrcpynA(buf, "truncated", sizeof buf);
  EXPECT_STREQ(buf, "trunc");
  char out[64];
  LONG neg = -5;
  DWORD big = 4000000000u;
  // The result counts characters without the NUL: 2 + 10 + 1 + 4 for the values plus 3 separators
  // make 20. 4000000000 exceeds the signed 32-bit range, so %lu must treat it as unsigned.
  EXPECT_EQ(wsprintfA(out, "%ld|%lu|%s|%04X", neg, big, "x", 0xAB), 20);
  EXPECT_STREQ(out, "-5|4000000000|x|00AB");
}
