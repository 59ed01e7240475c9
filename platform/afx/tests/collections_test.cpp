// CStringArray and CMapStringToOb: order of iteration, and the file list written through them.
#include <afxwin.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// A mark of the file list: size and byte sum.
class CListMark : public CObject {
  // The body is two LONGs, eight bytes; the list sizes computed in the tests rest on that.
  DECLARE_SERIAL(CListMark)
 public:
  CListMark() {}
  CListMark(LONG size, LONG sum) : m_nSize(size), m_nChecksum(sum) {}
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << m_nSize << m_nChecksum;
    else
      ar >> m_nSize >> m_nChecksum;
  }
  LONG m_nSize = 0, m_nChecksum = 0;
};
IMPLEMENT_SERIAL(CListMark, CObject, 1)

std::vector<std::string> Keys(const CMapStringToOb& m) {
  std::vector<std::string> out;
  POSITION pos = m.GetStartPosition();
  while (pos) {
    CString k;
    CObject* v;
    // Moves pos on to the next entry and sets it to null after the last, which ends the loop; an
    // empty map starts with null.
    m.GetNextAssoc(pos, k, v);
    out.push_back((LPCSTR)k);
  }
  return out;
}

TEST(afxMapStringToOb, HashOfSignedBytes) {
  CMapStringToOb m;
  EXPECT_EQ(m.GetHashTableSize(), 17u);
  EXPECT_EQ(m.HashKey(""), 0u);
  EXPECT_EQ(m.HashKey("a"), 97u);
  // The hash starts at 0 and, for each character, is multiplied by 33 before the character is
  // added: 97 * 33 + 98 = 3299.
  EXPECT_EQ(m.HashKey("ab"), 97u * 33 + 98);
  EXPECT_EQ(m.HashKey("\x80"), 0xFFFFFF80u);     // -128
  EXPECT_EQ(m.HashKey("x\xff"), 120u * 33 - 1);  // 'x' then -1
}

TEST(afxMapStringToOb, IterationGoesByBucketThenNewestFirst) {
  // Buckets of 17: "ab" 3299 -> 1, "beta" 3635740 -> 1, "gamma" 125758147 -> 1,
  // "eps" 113800 -> 2, "delta" 122343274 -> 3, "alpha" 119041030 -> 9, "a" 97 -> 12,
  // "r" 114 -> 12, "b" 98 -> 13.
  CMapStringToOb m;
  CListMark v;
  // Bucket 1 receives beta, ab and gamma in that order and is listed as gamma, ab, beta; in bucket
  // 12, r comes before the older a.
  for (const char* k : {"a", "alpha", "beta", "b", "ab", "delta", "r", "eps", "gamma"}) m.SetAt(k, &v);
  EXPECT_EQ(m.GetCount(), 9);
  EXPECT_EQ(Keys(m),
            (std::vector<std::string>{"gamma", "ab", "beta", "eps", "delta", "alpha", "r", "a", "b"}));

  // Setting a present key keeps its place.
  CListMark w;
  m.SetAt("beta", &w);
  EXPECT_EQ(Keys(m)[2], "beta");
  CObject* got = nullptr;
  EXPECT_TRUE(m.Lookup("beta", got));
  EXPECT_EQ(got, &w);
  EXPECT_FALSE(m.Lookup("BETA", got));

  EXPECT_TRUE(m.RemoveKey("ab"));
  EXPECT_FALSE(m.RemoveKey("ab"));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"gamma", "beta", "eps", "delta", "alpha", "r", "a", "b"}));
  // The map does not own its values: v and w are locals, so removing entries must not delete them.
  m.RemoveAll();
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.GetStartPosition(), nullptr);
  EXPECT_FALSE(m.Lookup("a", got));
}

TEST(afxMapStringToOb, OtherTableSizesShowTheSignedBytes) {
  // With 11 buckets: "\x80" -> 4294967168 % 11 = 8 (unsigned bytes would give 7),
  // "x\xff" -> 3959 % 11 = 10 (unsigned: 2), "a" -> 9, "b" -> 10.
  CMapStringToOb m;
  // The table size has to be set before the first key goes in, because a key's bucket depends on
  // it.
  m.InitHashTable(11);
  CListMark v;
  for (const char* k : {"b", "\x80", "a", "x\xff"}) m.SetAt(k, &v);
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"\x80", "a", "x\xff", "b"}));
}

TEST(afxMapStringToOb, ManyKeysAcrossBlocks) {
  // Entries are allocated three at a time, so 100 keys spread over many blocks, and removing the
  // even ones frees entries between live ones.
  CMapStringToOb m(3);
  std::vector<CListMark> marks(100);
  for (int i = 0; i < 100; ++i) m.SetAt(std::to_string(i).c_str(), &marks[(size_t)i]);
  EXPECT_EQ(m.GetCount(), 100);
  for (int i = 0; i < 100; i += 2) EXPECT_TRUE(m.RemoveKey(std::to_string(i).c_str()));
  EXPECT_EQ(m.GetCount(), 50);
  for (int i = 0; i < 100; ++i) {
    CObject* p = nullptr;
    EXPECT_EQ(m.Lookup(std::to_string(i).c_str(), p), i % 2 == 1) << i;
    if (i % 2) {
      EXPECT_EQ(p, &marks[(size_t)i]);
    }
  }
  EXPECT_EQ(Keys(m).size(), 50u);
}

// The file list: a version word, then the map as the class library serialises it.
Bytes SaveList(CMapStringToOb& m) {
  CMemFile f;
  CArchive ar(&f, CArchive::store);
  // The LONG takes four bytes, which puts the map's count word at offset 4 and the first key's
  // length at offset 6.
  ar << (LONG)1;
  m.Serialize(ar);
  ar.Close();
  return f.Data();
}

TEST(afxMapStringToOb, FileListBytes) {
  CMapStringToOb empty;
  EXPECT_EQ(SaveList(empty), (Bytes{1, 0, 0, 0, 0, 0}));
}

TEST(afxMapStringToOb, FileListLayoutAndRoundTrip) {
  CMapStringToOb m;
  CListMark a(10, 20), b(30, 40);
  m.SetAt("c:\\site\\abcd.htm", &a);  // 16 characters
  Bytes one = SaveList(m);
  // Version 4, count 2, key length 1, key 16, class record 15 (tag, schema and name length at two
  // bytes each, then nine of name) and body 8: 46 bytes.
  EXPECT_EQ(one.size(), 4u + 2 + 1 + 16 + 15 + 8);
  Bytes want = {1, 0, 0, 0, 1, 0, 16};
  for (char c : std::string("c:\\site\\abcd.htm")) want.push_back((BYTE)c);
  for (int x : {0xFF, 0xFF, 1, 0, 9, 0}) want.push_back((BYTE)x);
  for (char c : std::string("CListMark")) want.push_back((BYTE)c);
  for (int x : {10, 0, 0, 0, 20, 0, 0, 0}) want.push_back((BYTE)x);
  EXPECT_EQ(one, want);

  m.SetAt("x", &b);  // a further entry: 1 + L + 2 + 8 bytes, class tag 0x8001
  Bytes two = SaveList(m);
  // The growth is 12 bytes whichever entry comes first, since the first one written carries the
  // class record and the other the short tag.
  ASSERT_EQ(two.size(), one.size() + 1 + 1 + 2 + 8);

  CMemFile f(two.data(), (UINT)two.size());
  CArchive ar(&f, CArchive::load);
  LONG version;
  ar >> version;
  CMapStringToOb back;
  back.Serialize(ar);
  EXPECT_EQ(version, 1);
  ASSERT_EQ(back.GetCount(), 2);
  CObject* p = nullptr;
  ASSERT_TRUE(back.Lookup("x", p));
  EXPECT_EQ(((CListMark*)p)->m_nSize, 30);
  // Loading created the objects on the heap and the map does not free them, so the test has to.
  delete p;
  ASSERT_TRUE(back.Lookup("c:\\site\\abcd.htm", p));
  EXPECT_EQ(((CListMark*)p)->m_nChecksum, 20);
  delete p;
}

TEST(afxMapStringToOb, KeyOf255BytesTakesTheThreeByteForm) {
  CMapStringToOb m;
  CListMark a;
  CString k254('k', 254), k255('k', 255);
  m.SetAt(k254, &a);
  Bytes b254 = SaveList(m);
  EXPECT_EQ(b254[6], 254);
  // The old key has to go first, so that the new one is the sole entry and its length stands at
  // offset 6.
  m.RemoveAll();
  m.SetAt(k255, &a);
  Bytes b255 = SaveList(m);
  EXPECT_EQ(Bytes(b255.begin() + 6, b255.begin() + 9), (Bytes{0xFF, 0xFF, 0x00}));
}

TEST(afxStringArray, EditingAndSerialising) {
  CStringArray a;
  EXPECT_EQ(a.Add("one"), 0);
  EXPECT_EQ(a.Add(CString("two")), 1);
  a.Add("three");
  EXPECT_EQ(a.GetSize(), 3);
  EXPECT_STREQ(a[1], "two");
  a.SetAt(1, "TWO");
  EXPECT_STREQ(a.GetAt(1), "TWO");
  a[2] = "3";
  EXPECT_STREQ(a.GetAt(2), "3");
  // Later elements move down by one, so "TWO" goes from index 1 to 0.
  a.RemoveAt(0);
  EXPECT_EQ(a.GetSize(), 2);
  EXPECT_STREQ(a[0], "TWO");
  EXPECT_STREQ(a.GetAt(5), "");  // outside: empty

  CMemFile f;
  {
    // No Close here: the archive's destructor at the end of the scope writes out the buffer before
    // the bytes are compared.
    CArchive ar(&f, CArchive::store);
    a.Serialize(ar);
  }
  EXPECT_EQ(f.Data(), (Bytes{2, 0, 3, 'T', 'W', 'O', 1, '3'}));
  // Storing left the file position at the end; without this the loading archive would find nothing
  // to read.
  f.SeekToBegin();
  CArchive ar(&f, CArchive::load);
  CStringArray b;
  b.Serialize(ar);
  ASSERT_EQ(b.GetSize(), 2);
  EXPECT_STREQ(b[1], "3");
  b.RemoveAll();
  EXPECT_EQ(b.GetSize(), 0);
}

}  // namespace
