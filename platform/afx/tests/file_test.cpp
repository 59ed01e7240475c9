// CFile on Windows paths, and its errors as CFileException causes.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <tw/twpath.h>
#include <tw_testing/corpus.h>

#include <fstream>

namespace {

// Exercises CFile, its exceptions and a CArchive on top of it against real files. The fixture
// makes a scratch directory named after the running test and keeps it in two forms. The Windows
// form is what Path builds names from for CFile, while the host form lets std::filesystem and raw
// byte reads check the results independently. Errors are checked by both routes: filled into an
// object handed to Open, and thrown as a pointer that the catcher has to Delete.
class afxFile : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = tw_testing::ScratchDir(std::string("afx_file_") +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = TwWindowsPath(host_.c_str());
  }
  CString Path(const char* name) const { return CString(dir_.c_str()) + "\\" + name; }

  std::filesystem::path host_;
  std::string dir_;
};

TEST_F(afxFile, WriteReadSeekLengthStatus) {
  CFile f;
  CFileException e;
  ASSERT_TRUE(f.Open(Path("a.bin"), CFile::modeCreate | CFile::modeWrite, &e)) << e.m_lOsError;
  f.Write("hello world", 11);
  EXPECT_EQ(f.GetLength(), 11u);
  f.Close();

  CFile r(Path("A.BIN"), CFile::modeRead | CFile::shareDenyWrite);  // any case
  char buf[32] = {};
  EXPECT_EQ(r.Read(buf, 5), 5u);
  EXPECT_STREQ(buf, "hello");
  // Seek returns the new position counted from the start: 11 - 5 = 6, which leaves 5 bytes for the
  // 32-byte read below.
  EXPECT_EQ(r.Seek(-5, CFile::end), 6);
  EXPECT_EQ(r.Read(buf, 32), 5u);
  EXPECT_EQ(r.Read(buf, 32), 0u);  // the end is not an error
  CFileStatus st;
  ASSERT_TRUE(r.GetStatus(st));
  EXPECT_EQ(st.m_size, 11);
  r.Close();
  ASSERT_TRUE(CFile::GetStatus(Path("a.bin"), st));
  EXPECT_EQ(st.m_size, 11);
  EXPECT_FALSE(CFile::GetStatus(Path("none.bin"), st));
}

TEST_F(afxFile, ErrorsAreCauses) {
  struct Case {
    const char* what;
    CString path;
    UINT flags;
    int cause;
    LONG os;
  };
  // The system error tells a missing last component (2) from a missing folder on the way to it
  // (3); modeCreate makes the file but not its folder.
  const Case cases[] = {
      {"missing file", Path("missing.txt"), CFile::modeRead, CFileException::fileNotFound, 2},
      {"missing folder", Path("nofolder\\x.txt"), CFile::modeCreate | CFile::modeWrite,
       CFileException::badPath, 3},
  };
  for (const Case& c : cases) {
    CFile f;
    CFileException e;
    EXPECT_FALSE(f.Open(c.path, c.flags, &e)) << c.what;
    EXPECT_EQ(e.m_cause, c.cause) << c.what;
    EXPECT_EQ(e.m_lOsError, c.os) << c.what;
    EXPECT_STREQ(e.m_strFileName, c.path) << c.what;
  }
  // The constructor has no exception argument to fill in, so it reports the same failure by
  // throwing.
  try {
    CFile f(Path("missing.txt"), CFile::modeRead);
    ADD_FAILURE() << "no exception";
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    e->Delete();
  }
  try {
    CFile::Remove(Path("missing.txt"));
    ADD_FAILURE() << "no exception";
  } catch (CException* e) {  // caught through the base class
    ASSERT_TRUE(e->IsKindOf(RUNTIME_CLASS(CFileException)));
    EXPECT_EQ(((CFileException*)e)->m_cause, CFileException::fileNotFound);
    e->Delete();
  }
}

TEST_F(afxFile, SharingAndRename) {
  {
    CFile w(Path("s.txt"), CFile::modeCreate | CFile::modeWrite);
    w.Write("x", 1);
  }
  CFile held(Path("s.txt"), CFile::modeRead | CFile::shareDenyWrite);
  CFile other;
  CFileException e;
  // The refusal comes from the share mode of the handle already open: held denies writers,
  // whatever the newcomer itself allows. Reading, tried next, is still granted.
  EXPECT_FALSE(other.Open(Path("s.txt"), CFile::modeWrite | CFile::shareDenyNone, &e));
  EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
  EXPECT_EQ(e.m_lOsError, 32);
  EXPECT_TRUE(other.Open(Path("s.txt"), CFile::modeRead | CFile::shareDenyNone, &e));
  other.Close();
  held.Close();

  { CFile w(Path("t.txt"), CFile::modeCreate | CFile::modeWrite); }
  try {
    // An existing target is never overwritten. System error 183 (already exists) is reported under
    // the broader cause accessDenied; once t.txt is removed, the same call succeeds.
    CFile::Rename(Path("s.txt"), Path("t.txt"));
    ADD_FAILURE() << "no exception";
  } catch (CFileException* ex) {
    EXPECT_EQ(ex->m_cause, CFileException::accessDenied);
    EXPECT_EQ(ex->m_lOsError, 183);
    ex->Delete();
  }
  CFile::Remove(Path("t.txt"));
  CFile::Rename(Path("s.txt"), Path("t.txt"));
  EXPECT_TRUE(std::filesystem::exists(host_ / "t.txt"));
  EXPECT_FALSE(std::filesystem::exists(host_ / "s.txt"));
}

TEST_F(afxFile, ArchiveOnADiskFile) {
  {
    CFile f(Path("list.dat"), CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&f, CArchive::store);
    ar << (LONG)1 << CString("key");
    // 0x10000 does not fit in 16 bits, so the count goes out as the marker FF FF followed by the
    // 32-bit value 00 00 01 00.
    ar.WriteCount(0x10000);
    ar.Close();
  }
  auto bytes = tw_testing::ReadFileBytes(host_ / "list.dat");
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 0, 0, 0, 3, 'k', 'e', 'y', 0xFF, 0xFF, 0, 0, 1, 0}));
  CFile f(Path("list.dat"), CFile::modeRead);
  CArchive ar(&f, CArchive::load);
  LONG v;
  CString k;
  ar >> v >> k;
  EXPECT_EQ(ar.ReadCount(), 0x10000u);
  try {
    // The 4 bytes of the number, 4 of the string and 6 of the count use up all 14 bytes, so one
    // more read meets the end.
    ar >> v;
    ADD_FAILURE() << "no exception";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
    e->Delete();
  }
}

}  // namespace
