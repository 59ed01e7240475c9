// CArchive against known bytes, and loading of damaged archives.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The stored body is six bytes, a LONG and then a short, read back in the same order; the expected
// bytes in the tests count on that size and on schema 1.
class CTestPt : public CObject {
  DECLARE_SERIAL(CTestPt)
 public:
  CTestPt() {}
  CTestPt(int x, short y) : m_x(x), m_y(y) {}
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << (LONG)m_x << m_y;
    else
      ar >> m_x >> m_y;
  }
  LONG m_x = 0;
  short m_y = 0;
};
IMPLEMENT_SERIAL(CTestPt, CObject, 1)

// Holds another object, so that loading nests.
class CHolder : public CObject {
  DECLARE_SERIAL(CHolder)
 public:
  ~CHolder() override { delete m_pInner; }
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_name << (CObject*)m_pInner;
    } else {
      ar >> m_name;
      // Reads into a local first: if the nested read throws, m_pInner is still null and the
      // destructor has nothing to free.
      CObject* p;
      ar >> p;
      m_pInner = p;
    }
  }
  CString m_name;
  CObject* m_pInner = nullptr;
};
IMPLEMENT_SERIAL(CHolder, CObject, 2)

class CNotSerial : public CObject {
  // DYNCREATE lets the class be created at run time but gives it no schema, so an archive refuses
  // to store it.
  DECLARE_DYNCREATE(CNotSerial)
};
IMPLEMENT_DYNCREATE(CNotSerial, CObject)

template <typename F>
Bytes Store(F write) {
  CMemFile f;
  {
    // The archive buffers its output, so it has to be closed before the bytes are taken from the
    // file.
    CArchive ar(&f, CArchive::store);
    write(ar);
    ar.Close();
  }
  return f.Data();
}

void Append(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back((BYTE)x);
}
void AppendText(Bytes& b, const char* s) {
  while (*s) b.push_back((BYTE)*s++);
}

// Classes and objects are numbered from one shared counter that starts at 1, and null takes no
// number: CTestPt 1, a 2, b 3, CHolder 4, h 5.
TEST(afxArchive, ObjectsClassReuseNullAndReferences) {
  CTestPt a(1, 2), b(-1, 3);
  CHolder h;
  h.m_name = "hi";
  Bytes got = Store([&](CArchive& ar) {
    ar << (CObject*)&a;       // new class (1), object 2
    ar << (CObject*)&b;       // class reused: 0x8001, object 3
    ar << (CObject*)nullptr;  // null
    ar << (CObject*)&a;       // object 2 again
    ar << (CObject*)&h;       // new class (4), object 5, holding null
  });
  Bytes want;
  // 0xFFFF announces a class not met before; its schema 1 and the name length 7 follow as words.
  Append(want, {0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00});
  AppendText(want, "CTestPt");
  Append(want, {1, 0, 0, 0, 2, 0});
  Append(want, {0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0});
  Append(want, {0x00, 0x00});
  Append(want, {0x02, 0x00});
  Append(want, {0xFF, 0xFF, 0x02, 0x00, 0x07, 0x00});
  AppendText(want, "CHolder");
  Append(want, {2, 'h', 'i', 0x00, 0x00});
  EXPECT_EQ(got, want);

  CMemFile f(got.data(), (UINT)got.size());
  CArchive ar(&f, CArchive::load);
  CObject *p1, *p2, *p3, *p4, *p5;
  ar >> p1 >> p2 >> p3 >> p4 >> p5;
  ASSERT_TRUE(p1 && p2 && p5);
  EXPECT_TRUE(p1->IsKindOf(RUNTIME_CLASS(CTestPt)));
  EXPECT_EQ(((CTestPt*)p1)->m_x, 1);
  EXPECT_EQ(((CTestPt*)p1)->m_y, 2);
  EXPECT_EQ(((CTestPt*)p2)->m_x, -1);
  EXPECT_EQ(p3, nullptr);
  EXPECT_EQ(p4, p1);  // a reference gives the object read before
  ASSERT_TRUE(p5->IsKindOf(RUNTIME_CLASS(CHolder)));
  EXPECT_STREQ(((CHolder*)p5)->m_name, "hi");
  EXPECT_EQ(f.GetPosition(), f.GetLength());
  // p4 is the same object as p1 and p3 is null, so three deletes free all that was loaded.
  delete p1;
  delete p2;
  delete p5;
}

TEST(afxArchive, IntegersAreLittleEndianOfEachWidth) {
  Bytes got = Store([](CArchive& ar) {
    ar << (BYTE)0x81 << (WORD)0x1234 << (short)-2 << (LONG)-3 << (DWORD)0xA1B2C3D4 << (char)'z'
       << (LONGLONG)0x0102030405060708LL;
  });
  // The widths 1, 2, 2, 4, 4, 1 and 8 add up to 22 bytes with no padding or type marks between
  // them, so a reader has to ask for the same types in the same order.
  Bytes want = {0x81, 0x34, 0x12, 0xFE, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3,
                0xB2, 0xA1, 'z',  8,    7,    6,    5,    4,    3,    2,    1};
  EXPECT_EQ(got, want);
  CMemFile f(got.data(), (UINT)got.size());
  CArchive ar(&f, CArchive::load);
  BYTE by;
  WORD w;
  short s;
  LONG l;
  DWORD d;
  char c;
  LONGLONG ll;
  ar >> by >> w >> s >> l >> d >> c >> ll;
  EXPECT_EQ(by, 0x81);
  EXPECT_EQ(w, 0x1234);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(l, -3);
  EXPECT_EQ(d, 0xA1B2C3D4u);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(ll, 0x0102030405060708LL);
}

struct LengthCase {
  int length;
  Bytes prefix;
};

TEST(afxArchive, StringLengthForms) {
  // Up to 254 the length is one byte. 0xFF leads to a word, used up to 65533, and 0xFF 0xFF 0xFF
  // to a DWORD. 65534 already needs the DWORD, since FF FE FF marks a Unicode string in this
  // format. 70000 is 0x11170, hence 70 11 01 00.
  const LengthCase cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.length);
    CString s('q', c.length);
    Bytes got = Store([&](CArchive& ar) { ar << s; });
    // Has to stop the test on a short result, as the next line would build a range past the end of
    // got.
    ASSERT_EQ(got.size(), c.prefix.size() + (size_t)c.length);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + (ptrdiff_t)c.prefix.size()), c.prefix);
    CMemFile f(got.data(), (UINT)got.size());
    CArchive ar(&f, CArchive::load);
    CString back;
    ar >> back;
    EXPECT_EQ(back.GetLength(), c.length);
    EXPECT_TRUE(back == s);
  }
}

TEST(afxArchive, CountForms) {
  // Counts give up a single word value: 0xFFFF is the escape to a DWORD, so 0xFFFE still fits in
  // two bytes while 0xFFFF itself takes six.
  const std::pair<DWORD, Bytes> cases[] = {
      {0, {0x00, 0x00}},
      {0xFFFE, {0xFE, 0xFF}},
      {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {0x12345678, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& [count, bytes] : cases) {
    const DWORD n = count;  // a lambda may not capture a structured binding before C++20's fix
    Bytes got = Store([n](CArchive& ar) { ar.WriteCount(n); });
    EXPECT_EQ(got, bytes) << count;
    CMemFile f(got.data(), (UINT)got.size());
    CArchive ar(&f, CArchive::load);
    EXPECT_EQ(ar.ReadCount(), count);
  }
}

TEST(afxArchive, IndexesAbove0x7FFEUseTheLongForm) {
  // Object i (from 0) gets index i + 2; object 0x7FFD gets 0x7FFF, written as 0x7FFF + DWORD.
  std::vector<CTestPt> pts(0x7FFE);
  Bytes got = Store([&](CArchive& ar) {
    for (auto& p : pts) ar << (CObject*)&p;
    ar << (CObject*)&pts[0x7FFC];  // index 0x7FFE: short form
    ar << (CObject*)&pts[0x7FFD];  // index 0x7FFF: long form
  });
  // Two bytes of short reference, then the escape word 0x7FFF and a four-byte index. An index
  // equal to the escape cannot be written short, or a reader would take it for the start of a long
  // one.
  Bytes tail(got.end() - 8, got.end());
  EXPECT_EQ(tail, (Bytes{0xFE, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00}));
  CMemFile f(got.data(), (UINT)got.size());
  CArchive ar(&f, CArchive::load);
  std::vector<CObject*> objs(0x7FFE);
  for (auto& p : objs) ar >> p;
  CObject *r1, *r2;
  ar >> r1 >> r2;
  EXPECT_EQ(r1, objs[0x7FFC]);
  EXPECT_EQ(r2, objs[0x7FFD]);
  for (auto* p : objs) delete p;
}

TEST(afxArchive, StoringAClassThatCannotBeSerialisedThrows) {
  CNotSerial n;
  CMemFile f;
  CArchive ar(&f, CArchive::store);
  try {
    ar << (CObject*)&n;
    ADD_FAILURE() << "no exception";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::badClass);
    // Class library exceptions are thrown as pointers, so the handler that ends one has to free
    // it.
    e->Delete();
  }
}

TEST(afxArchive, ClassesAreCreatedByName) {
  CObject* p = CRuntimeClass::CreateObject("CTestPt");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CTestPt)));
  EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_FALSE(p->IsKindOf(RUNTIME_CLASS(CHolder)));
  EXPECT_TRUE(p->IsSerializable());
  delete p;
  EXPECT_EQ(CRuntimeClass::FromName("CNoSuchClass"), nullptr);
  EXPECT_EQ(CRuntimeClass::FromName("ctestpt"), nullptr);  // exact spelling
  EXPECT_STREQ(RUNTIME_CLASS(CFileException)->m_lpszClassName, "CFileException");
  EXPECT_TRUE(RUNTIME_CLASS(CFileException)->IsDerivedFrom(RUNTIME_CLASS(CException)));
}

// ---------------------------------------------------------------------------------------
// Damaged input

// Loads objects until the end; returns the cause of the exception, or -1 when none.
int LoadAll(const Bytes& data, const CRuntimeClass* want = nullptr) {
  CMemFile f(data.data(), (UINT)data.size());
  CArchive ar(&f, CArchive::load);
  std::vector<CObject*> got;
  int cause = -1;
  try {
    while (ar.GetBytesLeft() > 0) {
      CObject* p = ar.ReadObject(want);
      // A reference tag returns a pointer already read, so repeats are dropped and no object is
      // deleted twice. An object whose own load threw was never returned and is not in the list.
      if (p && std::find(got.begin(), got.end(), p) == got.end()) got.push_back(p);
    }
  } catch (CArchiveException* e) {
    cause = e->m_cause;
    e->Delete();
  } catch (CFileException* e) {
    // The offset keeps file causes apart from archive causes, whose numbers overlap.
    cause = 100 + e->m_cause;
    e->Delete();
  }
  for (CObject* p : got) delete p;
  return cause;
}

Bytes GoodArchive() {
  static CTestPt a(5, 6), b(7, 8);
  static CHolder h;
  // 300 is past the one-byte limit, so the archive also holds a three-byte length, FF 2C 01.
  h.m_name = CString('n', 300);
  h.m_pInner = nullptr;
  return Store([&](CArchive& ar) { ar << (CObject*)&a << (CObject*)&b << (CObject*)&a << (CObject*)&h; });
}

TEST(afxArchiveDamage, EveryTruncationThrowsEndOfFile) {
  Bytes good = GoodArchive();
  ASSERT_EQ(LoadAll(good), -1);
  // By layout a takes 19 bytes (class record 13, body 6), b 8, the reference 2 and h 318, 347 in
  // all; the cuts at 19, 27 and 29 fall between objects and give -1.
  for (size_t n = 1; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + (ptrdiff_t)n);
    int cause = LoadAll(cut);
    // Cuts at an object boundary load cleanly; every other cut is the end of the file or,
    // inside a class name, a class that cannot be read.
    EXPECT_TRUE(cause == -1 || cause == CArchiveException::endOfFile || cause == CArchiveException::badClass)
        << "cut at " << n << " gave " << cause;
  }
}

TEST(afxArchiveDamage, EveryByteFlipIsSafe) {
  Bytes good = GoodArchive();
  for (size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and the whole byte. On the reference to a,
    // 0x01 turns index 2 into 3, which is b and loads without error; 0x80 in the high byte of a
    // tag switches between object and class. Results differ by position, so no cause is checked.
    for (BYTE x : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] ^= x;
      LoadAll(bad);  // any outcome but a crash, a hang or a leak
    }
  }
}

TEST(afxArchiveDamage, CausesOfBadArchives) {
  struct Case {
    const char* what;
    Bytes data;
    int cause;
  };
  Bytes unknown = {0xFF, 0xFF, 0x01, 0x00, 0x04, 0x00, 'C', 'X', 'Y', 'Z'};
  Bytes longName = {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01};
  // The 256 name bytes are really present, so the load has to fail on the length 0x0100 and not on
  // the end of the data.
  longName.resize(longName.size() + 256, 'C');
  // Schema 9 against the 1 that CTestPt declares; the six zero bytes form a full body, so only the
  // schema is wrong.
  Bytes schema = {0xFF, 0xFF, 0x09, 0x00, 0x07, 0x00, 'C', 'T', 'e', 's', 't', 'P', 't', 0, 0, 0, 0, 0, 0};
  // The index cases differ in what the tag points at. 0x8001 names class 1 while nothing has been
  // read; the long tags carry 0x00010000 and, with the class bit now at the top of the DWORD,
  // 0x80000001. In the reference case CTestPt is number 1 and its object number 2, so the final
  // tag 0x0001 finds a class where an object is needed.
  const Case cases[] = {
      {"unknown class", unknown, CArchiveException::badClass},
      {"class name of 256 bytes", longName, CArchiveException::badClass},
      {"wrong schema", schema, CArchiveException::badSchema},
      {"class tag with no class", {0x01, 0x80}, CArchiveException::badIndex},
      {"object index never read", {0x05, 0x00}, CArchiveException::badIndex},
      {"long object tag past the end", {0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}, CArchiveException::badIndex},
      {"long class tag with no class", {0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80}, CArchiveException::badIndex},
      {"object reference to a class",
       {0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00, 'C', 'T', 'e', 's', 't', 'P', 't', 1, 0, 0, 0, 2, 0, 0x01, 0x00},
       CArchiveException::badIndex},
      {"tag cut in half", {0xFF}, CArchiveException::endOfFile},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadAll(c.data), c.cause) << c.what;
}

TEST(afxArchiveDamage, WrongClassForTheRequestThrows) {
  CTestPt a(1, 1);
  Bytes data = Store([&](CArchive& ar) { ar << (CObject*)&a; });
  EXPECT_EQ(LoadAll(data, RUNTIME_CLASS(CHolder)), CArchiveException::badClass);
}

TEST(afxArchiveDamage, HugeStringLengthIsRefusedWithoutAllocating) {
  // One case for each length form: 0x7FFFFFFF with one byte left, 0xFFFD with two and 254 with
  // one. The handler takes archive exceptions alone, so an error of another type from a huge
  // allocation would fail the test.
  for (Bytes data : {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, Bytes{0xFF, 0xFD, 0xFF, 'a', 'b'},
                     Bytes{0xFE, 'a'}}) {
    CMemFile f(data.data(), (UINT)data.size());
    CArchive ar(&f, CArchive::load);
    CString s;
    try {
      ar >> s;
      ADD_FAILURE() << "no exception";
    } catch (CArchiveException* e) {
      EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
      e->Delete();
    }
  }
}

TEST(afxArchiveDamage, HugeStringArrayCountIsRefused) {
  // The escape word, then the count 0xFFFFFFFF with two bytes left to read. The array has to stay
  // empty after the exception, not keep the announced size.
  Bytes data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  CMemFile f(data.data(), (UINT)data.size());
  CArchive ar(&f, CArchive::load);
  CStringArray a;
  try {
    a.Serialize(ar);
    ADD_FAILURE() << "no exception";
  } catch (CArchiveException* e) {
    e->Delete();
  }
  EXPECT_EQ(a.GetSize(), 0);
}

TEST(afxArchive, ClosingALoadingArchiveLeavesTheFileAfterWhatWasRead) {
  Bytes data = {1, 0, 2, 0, 3, 0, 4, 0};
  CMemFile f(data.data(), (UINT)data.size());
  {
    CArchive ar(&f, CArchive::load);
    WORD w;
    ar >> w;
    ar.Close();
  }
  // The archive reads ahead into its buffer; Close moves the file back over the unread part, here
  // to just after the one WORD.
  EXPECT_EQ(f.GetPosition(), 2u);
}

TEST(afxArchive, StoringIntoALoadingArchiveThrows) {
  Bytes data = {0, 0};
  CMemFile f(data.data(), 2);
  CArchive ar(&f, CArchive::load);
  try {
    ar << (WORD)1;
    ADD_FAILURE();
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::readOnly);
    e->Delete();
  }
}

}  // namespace
