// CString behaviours the libraries rely on.
#include <afxwin.h>
#include <gtest/gtest.h>

namespace {

// Pins down what CString returns for ordinary and for borderline input. The tests build strings by
// formatting and concatenation, then check case changes, slicing, searching and direct buffer
// access. Out-of-range positions and counts are expected to give clipped or empty strings, and
// failed searches -1, rather than errors.
TEST(afxString, FormatAndConcatenation) {
  CString s;
  s.Format("%s %d. %u", "code", 2003, 2u);
  EXPECT_STREQ(s, "code 2003. 2");
  CString big;
  // A result of 5000 characters shows that the output is not cut to a small fixed buffer.
  big.Format("%s", CString('x', 5000));
  EXPECT_EQ(big.GetLength(), 5000);
  s.Format("%%");
  EXPECT_STREQ(s, "%");
  // A CString argument goes in as its text.
  CString name("site"), out;
  out.Format("%s/%s:%d", name, (LPCSTR)name, 7);
  EXPECT_STREQ(out, "site/site:7");
  out.Format("no arguments");
  EXPECT_STREQ(out, "no arguments");
  CString t = CString("a") + "b" + 'c' + CString("d");
  t += "e";
  t += 'f';
  EXPECT_STREQ(t, "abcdef");
  EXPECT_STREQ("x" + t, "xabcdef");
}

TEST(afxString, CaseChangesTouchAsciiOnly) {
  CString s("AbC\xC9\xE9-Z\x80");
  s.MakeLower();
  EXPECT_STREQ(s, "abc\xC9\xE9-z\x80");
  s.MakeUpper();
  EXPECT_STREQ(s, "ABC\xC9\xE9-Z\x80");
  EXPECT_EQ(CString("ABC").CompareNoCase("abc"), 0);
  // Ignoring case, c sorts before D; a plain byte comparison would give the opposite sign, since
  // 'a' is 0x61 and 'A' is 0x41.
  EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
  EXPECT_NE(CString("\xC9").CompareNoCase("\xE9"), 0);
  EXPECT_GT(CString("b").Compare("a"), 0);
  EXPECT_TRUE(CString("a") == "a");
  EXPECT_TRUE(CString("a") != CString("A"));
}

TEST(afxString, MidLeftRightAtTheEdges) {
  CString s("hello");
  // A count past the end is cut to what is left, a negative start counts as 0 with the count
  // unchanged ({-3, 2} gives "he"), and a negative count gives nothing.
  struct {
    int first, count;
    const char* want;
  } mids[] = {
      {0, 5, "hello"}, {1, 2, "el"}, {4, 10, "o"}, {5, 1, ""}, {9, 1, ""}, {-3, 2, "he"}, {2, -1, ""},
  };
  for (auto& m : mids) EXPECT_STREQ(s.Mid(m.first, m.count), m.want) << m.first << "," << m.count;
  EXPECT_STREQ(s.Mid(2), "llo");
  EXPECT_STREQ(s.Mid(7), "");
  EXPECT_STREQ(s.Left(2), "he");
  EXPECT_STREQ(s.Left(-1), "");
  EXPECT_STREQ(s.Left(99), "hello");
  EXPECT_STREQ(s.Right(3), "llo");
  EXPECT_STREQ(s.Right(99), "hello");
  EXPECT_STREQ(s.Right(-2), "");
}

TEST(afxString, FindAndReverseFind) {
  CString s("a\\b\\c.txt");
  EXPECT_EQ(s.Find('\\'), 1);
  EXPECT_EQ(s.Find('\\', 2), 3);
  EXPECT_EQ(s.Find('q'), -1);
  EXPECT_EQ(s.Find("c.t"), 4);
  EXPECT_EQ(s.Find(""), 0);
  // The last "txt" begins at index 6, so a search from 7 misses it.
  EXPECT_EQ(s.Find("txt", 7), -1);
  EXPECT_EQ(s.Find('a', 99), -1);
  EXPECT_EQ(s.ReverseFind('\\'), 3);
  EXPECT_EQ(s.ReverseFind('z'), -1);
  EXPECT_EQ(CString().Find('a'), -1);
  EXPECT_EQ(s.FindOneOf(".\\"), 1);
}

TEST(afxString, BuffersTrimAndElements) {
  CString s;
  char* p = s.GetBuffer(10);
  strcpy(p, "abc");
  // Without an argument the length is taken from the terminating null that strcpy wrote; the call
  // with 2 below cuts "aXc" to "aX" instead.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 3);
  p = s.GetBuffer(0);
  p[1] = 'X';
  s.ReleaseBuffer(2);
  EXPECT_STREQ(s, "aX");

  CString t("  \t mid dle \r\n");
  t.TrimLeft();
  EXPECT_STREQ(t, "mid dle \r\n");
  t.TrimRight();
  EXPECT_STREQ(t, "mid dle");
  EXPECT_EQ(t[0], 'm');
  EXPECT_EQ(t.GetAt(3), ' ');
  t.SetAt(3, '_');
  EXPECT_STREQ(t, "mid_dle");
  EXPECT_FALSE(t.IsEmpty());
  t.Empty();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_STREQ(CString((LPCSTR) nullptr), "");
}

}  // namespace
