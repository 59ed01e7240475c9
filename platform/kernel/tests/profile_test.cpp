// Profile (INI) files: reading, writing, lists, and writers in several processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <tw/twpath.h>

#include "kernel_fixture.h"

using kt::DriveD;
namespace fs = std::filesystem;

using kernelProfile = DriveD;

// Nearly every line stands for one parsing rule, and the tables in Reading and Integers hold the
// expected results, so a change here must be matched in both.
static const char kSample[] =
    "; a comment line\r\n"
    "key0=before any section\r\n"
    "[Main]\r\n"
    "  Name = Value with spaces  \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single=' x'\r\n"
    "Unmatched=\"abc\r\n"
    "Trailing=b ;c\r\n"
    "Hash=#not a comment\r\n"
    ";Commented=yes\r\n"
    "Empty=\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "Number=42A\r\n"
    "Neg=-3\r\n"
    "Letters=x1\r\n"
    "Mixed='quotes\"\r\n"
    "  [ Spaced Out ]  \r\n"
    "inner = 1\r\n";

// The buffer is filled with '#' and is one character longer than the size passed on, so a missing
// terminator shows up as stray '#' in the returned text. The raw return value goes to result when
// the caller wants it.
static std::string Get(const char* section, const char* key, const char* def, const char* file,
                       DWORD size = 256, DWORD* result = nullptr) {
  std::string buf(size + 1, '#');
  DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file);
  if (result) *result = n;
  return std::string(buf.c_str());
}

TEST_F(kernelProfile, Reading) {
  kt::WriteText(d() / "sample.ini", kSample);
  // The file was written as sample.ini; the upper-case spelling checks that names on the drive are
  // found regardless of case.
  const char* ini = "D:\\SAMPLE.INI";
  // The less obvious rows: quotes are stripped only as a matching pair, so Mixed and Unmatched
  // keep theirs; of duplicate keys the first wins; a default loses its trailing blanks but keeps
  // leading ones; a null default acts as an empty string.
  struct Case {
    const char *section, *key, *def, *expected;
  } cases[] = {
      {"Main", "Name", "d", "Value with spaces"},
      {"MAIN", "name", "d", "Value with spaces"},
      {"main", "Quoted", "d", "  padded  "},
      {"Main", "Single", "d", " x"},
      {"Main", "Unmatched", "d", "\"abc"},
      {"Main", "Mixed", "d", "'quotes\""},
      {"Main", "Trailing", "d", "b ;c"},
      {"Main", "Hash", "d", "#not a comment"},
      {"Main", "Commented", "d", "d"},
      {"Main", "Empty", "d", ""},
      {"Main", "Dup", "d", "first"},
      {"Spaced Out", "INNER", "d", "1"},
      {"Main", "key0", "d", "d"},  // keys before any section belong to none
      {"Main", "Missing", "default  ", "default"},
      {"Main", "Missing", " in ner ", " in ner"},
      {"Main", "Missing", nullptr, ""},
      {"Nowhere", "Name", "dflt", "dflt"},
  };
  for (const auto& c : cases) {
    DWORD n = 0;
    EXPECT_EQ(Get(c.section, c.key, c.def, ini, 256, &n), c.expected) << c.section << "/" << c.key;
    // The returned length leaves out the terminating NUL.
    EXPECT_EQ(n, strlen(c.expected)) << c.section << "/" << c.key;
  }
  EXPECT_EQ(Get("Main", "Name", "gone", "D:\\missing.ini"), "gone");
}

TEST_F(kernelProfile, TruncationAndLists) {
  kt::WriteText(d() / "t.ini", "[One]\na=1\nbb=22\n[Two]\nc=3\n");
  DWORD n;
  // Size 2 has room for one character and the NUL, so "22" comes back as "2" with length 1.
  EXPECT_EQ(Get("One", "bb", "", "D:\\t.ini", 2, &n), "2");
  EXPECT_EQ(n, 1u);
  // Size 0: nothing copied, buffer left alone.
  char untouched[4] = "xyz";
  EXPECT_EQ(GetPrivateProfileStringA("One", "bb", "", untouched, 0, "D:\\t.ini"), 0u);
  EXPECT_STREQ(untouched, "xyz");

  char buf[64];
  memset(buf, '#', sizeof buf);
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "D:\\t.ini");
  // "One" and "Two" with a NUL each make 4 + 4 = 8; the extra NUL that closes the list is not
  // counted, though the comparison below includes it as the ninth character.
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(std::string(buf, 9), std::string("One\0Two\0\0", 9));
  memset(buf, '#', sizeof buf);
  n = GetPrivateProfileStringA("one", nullptr, "", buf, sizeof buf, "D:\\t.ini");
  // Keys are listed without their values: "a" and "bb" with their NULs give 2 + 3 = 5.
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 6), std::string("a\0bb\0\0", 6));
  // A list that does not fit is cut, ends in two NULs and gives size - 2.
  memset(buf, '#', sizeof buf);
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 6, "D:\\t.ini");
  // 6 - 2 = 4 characters are reported, which is just "One" and its NUL.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 6), std::string("One\0\0\0", 6));
  memset(buf, '#', sizeof buf);
  n = GetPrivateProfileSectionNamesA(buf, sizeof buf, "D:\\t.ini");
  EXPECT_EQ(n, 8u);
  // A missing section lists nothing.
  n = GetPrivateProfileStringA("Three", nullptr, "dflt", buf, sizeof buf, "D:\\t.ini");
  // The default "dflt" is not used when keys are being listed.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(kernelProfile, LineEndings) {
  for (const char* eol : {"\n", "\r", "\r\n"}) {
    // The text has no line end after a=3, so the last key must also be found when the file simply
    // stops.
    std::string text = std::string("[S]") + eol + "a=1" + eol + "b = two" + eol + "[T]" + eol + "a=3";
    kt::WriteText(d() / "e.ini", text);
    EXPECT_EQ(Get("S", "b", "", "D:\\e.ini"), "two");
    EXPECT_EQ(Get("T", "a", "", "D:\\e.ini"), "3");
  }
}

TEST_F(kernelProfile, Integers) {
  kt::WriteText(d() / "sample.ini", kSample);
  // Digits are read up to the first other character, so 42A gives 42, and a value with no leading
  // number gives 0 instead of the default. The default applies only when the key is missing or its
  // value is empty.
  struct Case {
    const char* key;
    int def;
    int expected;
  } cases[] = {
      {"Number", 7, 42}, {"Neg", 7, -3},  {"Letters", 7, 0}, {"Missing", 7, 7},
      {"Empty", 7, 7},   {"Name", -1, 0}, {"Dup", 9, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(int(GetPrivateProfileIntA("Main", c.key, c.def, "D:\\sample.ini")), c.expected) << c.key;
  kt::WriteText(d() / "n.ini", "[N]\nbig=99999999999\nplus=+12\nspace=  5\n");
  // A number too large for an int is held at the largest int instead of wrapping.
  EXPECT_EQ(int(GetPrivateProfileIntA("N", "big", 0, "D:\\n.ini")), 2147483647);
  EXPECT_EQ(int(GetPrivateProfileIntA("N", "plus", 0, "D:\\n.ini")), 12);
  EXPECT_EQ(int(GetPrivateProfileIntA("N", "space", 0, "D:\\n.ini")), 5);
}

TEST_F(kernelProfile, Writing) {
  const char* ini = "D:\\w.ini";
  // A missing file is created, with the section and the key.
  ASSERT_TRUE(WritePrivateProfileStringA("Update DLL", "Move Files Status", "1", ini));
  // A newly created file gets CR LF line ends; the existing files below keep the LF they already
  // use.
  EXPECT_EQ(kt::ReadText(d() / "w.ini"), "[Update DLL]\r\nMove Files Status=1\r\n");
  // An existing key is replaced in place; a new key goes at the end of its section.
  kt::WriteText(d() / "w.ini", "; keep me\n[A]\nx = 1\ny=2\n\n[B]\nz=3\n");
  // Section and key match regardless of case, and the file's own spelling stays: "x = 1" becomes
  // "x=10", without the blanks around the equals sign.
  ASSERT_TRUE(WritePrivateProfileStringA("a", "X", "10", ini));
  ASSERT_TRUE(WritePrivateProfileStringA("A", "new", "", ini));
  ASSERT_TRUE(WritePrivateProfileStringA("C", "k", "v", ini));
  // The new key lands after y=2 but before the blank line, so the gap between the sections
  // survives.
  EXPECT_EQ(kt::ReadText(d() / "w.ini"), "; keep me\n[A]\nx=10\ny=2\nnew=\n\n[B]\nz=3\n[C]\nk=v\n");
  EXPECT_EQ(Get("A", "new", "dflt", ini), "");
  // NULL value deletes the key, NULL key the section.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "y", nullptr, ini));
  // Deleting a key that is not there counts as success and changes nothing.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "absent", nullptr, ini));
  ASSERT_TRUE(WritePrivateProfileStringA("B", nullptr, nullptr, ini));
  EXPECT_EQ(kt::ReadText(d() / "w.ini"), "; keep me\n[A]\nx=10\nnew=\n\n[C]\nk=v\n");
  // Deleting from a missing file succeeds and creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringA("A", "y", nullptr, "D:\\none.ini"));
  EXPECT_FALSE(fs::exists(d() / "none.ini"));
  // The folder must exist.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "y", "1", "D:\\nofolder\\x.ini"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // A last line without a line end gets one before the new section.
  kt::WriteText(d() / "w.ini", "[A]\nx=1");
  ASSERT_TRUE(WritePrivateProfileStringA("B", "y", "2", ini));
  EXPECT_EQ(kt::ReadText(d() / "w.ini"), "[A]\nx=1\n[B]\ny=2\n");
  // A line break cannot smuggle other keys or sections into the file.
  ASSERT_TRUE(WritePrivateProfileStringA("B", "y", "2\r\n[Evil]\r\nk=v", ini));
  EXPECT_EQ(Get("Evil", "k", "none", ini), "none");
  // The value is cut at its first line break, so only the "2" is stored.
  EXPECT_EQ(Get("B", "y", "", ini), "2");
  // A read-only file is not written.
  chmod((d() / "w.ini").c_str(), 0444);
  EXPECT_FALSE(WritePrivateProfileStringA("B", "y", "3", ini));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // The refused write must leave the old value readable.
  EXPECT_EQ(Get("B", "y", "", ini), "2");
}

TEST_F(kernelProfile, BareNamesLiveInTheWindowsFolder) {
  // The name has no folder, so the file goes to the Windows folder and not to the current one; the
  // read below must resolve the same way, even in upper case.
  ASSERT_TRUE(WritePrivateProfileStringA("Web Site Directory", "Short Dir0", "D:\\SITE", "harbor.ini"));
  EXPECT_TRUE(fs::exists(root / "windows" / "harbor.ini"));
  EXPECT_EQ(Get("Web Site Directory", "Short Dir0", "", "HARBOR.INI"), "D:\\SITE");
}

// Two processes write different keys of one file at once; no key is lost and a reader
// never sees a partly written file.
TEST_F(kernelProfile, WritersInSeveralProcesses) {
  const char* ini = "D:\\shared.ini";
  // Written before the fork, so the file and this key exist from the first read on. A reader that
  // misses the key has therefore seen an incomplete file.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "sentinel", "1", ini));
  const int kKeys = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      bool ok = true;
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "p" + std::to_string(c) + "k" + std::to_string(i);
        // The call stands before "&& ok" so that one failed write does not skip the ones after it.
        ok = WritePrivateProfileStringA(c ? "Two" : "One", key.c_str(), std::to_string(i).c_str(), ini) && ok;
      }
      // The child leaves with _exit so that it neither returns into the test runner nor runs the
      // fixture's clean-up on the folder the parent still uses.
      _exit(ok ? 0 : 1);
    }
  }
  int torn = 0;
  // These reads run while the children write; waiting for the children first would leave nothing
  // to race with.
  for (int reads = 0; reads < 2000; ++reads) {
    if (Get("S", "sentinel", "missing", ini) != "1") ++torn;
  }
  // Both children must have ended before the keys are checked, or late writes would look lost.
  for (pid_t p : children) {
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(torn, 0);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "p" + std::to_string(c) + "k" + std::to_string(i);
      EXPECT_EQ(Get(c ? "Two" : "One", key.c_str(), "lost", ini), std::to_string(i)) << key;
    }
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(d())) files += e.is_regular_file();
  // The one file is shared.ini itself.
  EXPECT_EQ(files, 1);
}

// Junk in a profile file gives defaults and values, never a crash; writing still works.
TEST_F(kernelProfile, Junk) {
  std::string junk;
  // A fixed seed and simple arithmetic give the same junk on every run, so a failure can be
  // repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    junk += char(x >> 24);
  }
  // The explicit length is needed because the text contains a NUL. The leading line end makes sure
  // that [Real] starts a line whatever the junk ended with.
  junk += std::string("\n[Real]\nkey=value\n\0[x]\n=\n[\n]]]\n", 24);
  kt::WriteText(d() / "junk.ini", junk);
  EXPECT_EQ(Get("Real", "key", "", "D:\\junk.ini"), "value");
  EXPECT_EQ(Get("Nope", "key", "dflt", "D:\\junk.ini"), "dflt");
  char buf[16];
  // The result is ignored: listing the sections of junk into a 16-byte buffer only has to end
  // normally.
  GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "D:\\junk.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("Real", "key", "new", "D:\\junk.ini"));
  EXPECT_EQ(Get("Real", "key", "", "D:\\junk.ini"), "new");
  // "new" is two characters shorter than "value", and every other byte, junk included, must still
  // be there.
  EXPECT_EQ(kt::ReadText(d() / "junk.ini").size(), junk.size() - 2);
}
